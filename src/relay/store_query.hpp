// One REQ's or COUNT's reading of the relay's store, done in slices that may
// run on any thread, one slice at a time: scan() until it is done, then, for
// a REQ, emit() the answer a part at a time as the connection takes it.
// The answer is what the store held when the first slice began: events
// stored later have higher serials and are passed over (they reach a live
// subscription instead). Between slices a query holds no transaction, only
// where each scan stands and the events found: at most twice each filter's
// limit of them, or for a COUNT that must tell repeats apart (several
// filters, several values of one tag) the serials counted.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>

#include "relay/store.hpp"

namespace nostr::detail::relay {

class store_query final : public event_query {
  public:
    // filters: each one nostr_filter_validate accepts, read here and not kept.
    // max_limit caps each filter's limit (a COUNT counts past it only when
    // the filter has no limit of its own); budget is in index entries.
    // Throws std::bad_alloc.
    store_query(store &events, std::span<const cJSON *const> filters, mode m, std::size_t max_limit,
                std::size_t budget);
    ~store_query() override;
    store_query(const store_query &) = delete;
    store_query &operator=(const store_query &) = delete;

    // Reads on until the scan is done, or until deadline has passed.
    status scan(std::chrono::steady_clock::time_point deadline) override;

    // After scan gave done, for a COUNT: the distinct events that match; when
    // approximate, the budget ran out first and count is those found so far.
    std::uint64_t count() const noexcept override { return count_; }
    bool approximate() const noexcept override { return approximate_; }

    // After scan gave done, for serials: each distinct match's serial, ascending.
    std::vector<std::uint64_t> take_serials() noexcept override { return std::move(counted_); }

    // After scan gave done, for a REQ: calls f with the text of each next
    // event of the answer, newest first, until max_bytes of text have gone
    // (at least one event); done once the whole answer has. Events replaced
    // since the scan are left out.
    status emit(std::size_t max_bytes, const std::function<void(std::string_view)> &f) override;

    // The newest serial the answer may hold: a live event with a higher one
    // is not in it.
    std::uint64_t snapshot() const noexcept { return snapshot_; }
    bool covers(std::uint64_t serial) const noexcept override { return serial <= snapshot_; }

    // Private messages (see is_private_kind) are emitted only to the reader
    // set here when it wrote them or a p tag names it: with no reader, none.
    void set_reader(std::string pubkey_hex) override { reader_ = std::move(pubkey_hex); }

    // The answer's events not yet emitted.
    std::size_t left() const noexcept override { return answer_.size() - next_; }

  private:
    struct plan;
    struct hit {
        std::uint64_t created_at;
        std::uint64_t serial;
        bool id_read = false; // id holds the event's id (read for ties only)
        std::array<std::uint8_t, 32> id{};
    };
    bool consider(MDB_txn *txn, plan &p, std::uint64_t created_at, std::uint64_t serial, bool &ok);
    void finish_filter(MDB_txn *txn, plan &p);
    void sort_unique(MDB_txn *txn, std::vector<hit> &hits);
    bool readable(MDB_txn *txn, MDB_val key) const;

    store &store_;
    mode mode_;
    std::vector<plan> plans_;
    std::size_t budget_;
    bool started_ = false;
    std::uint64_t snapshot_ = 0; // the newest serial when the first slice began
    // Where the scan stands: the filter, its range, the last index key read
    // in that range (empty: none yet) and the matches found in it.
    std::size_t filter_ = 0, range_ = 0, in_range_ = 0;
    // Once the range holds its limit of matches: the second of the last of
    // them, below which the range is not read.
    std::uint64_t boundary_ = 0;
    std::string resume_;
    bool dedupe_ = false; // a COUNT that must tell repeats apart
    bool ranked_ = false; // a filter searches: the answer keeps its order
    std::string reader_;  // hex; empty: not authenticated
    std::vector<std::uint64_t> counted_;
    std::uint64_t count_ = 0;
    bool approximate_ = false;
    std::vector<hit> answer_;
    std::size_t next_ = 0;
};

} // namespace nostr::detail::relay
