// One REQ's or COUNT's reading of the PostgreSQL store: each filter becomes
// one statement over the indexes that serve it (by id, author, author and
// kind, kind, tag value, or time, newest first), the statements of several
// filters in one REPEATABLE READ transaction so that they see one state. Every row is matched
// against the filter through its packed record, as the LMDB store does, so
// that both stores give the same answer (a tag value past the indexed
// bytes, or an event under two values of one tag, only costs more rows). The
// scan reads the whole answer at once; emit hands it out in parts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nip001_filter/compiled_filter.hpp"
#include "relay/event_store.hpp"
#include "relay/pg_conn.hpp"

namespace nostr::detail::relay {

class pg_store;

class pg_query final : public event_query {
  public:
    // As event_store::start_query. Throws std::bad_alloc.
    // primary: read the primary even when the store reads a standby.
    pg_query(pg_store &events, std::span<const cJSON *const> filters, mode m, std::size_t max_limit,
             std::size_t budget, bool primary = false);

    status scan(std::chrono::steady_clock::time_point deadline) override;
    std::uint64_t count() const noexcept override { return count_; }
    bool approximate() const noexcept override { return approximate_; }
    std::vector<std::uint64_t> take_serials() noexcept override { return std::move(serials_); }
    status emit(std::size_t max_bytes, const std::function<void(std::string_view)> &f) override;
    bool covers(std::uint64_t serial) const noexcept override;
    void set_reader(std::string pubkey_hex) override { reader_ = std::move(pubkey_hex); }
    std::size_t left() const noexcept override { return answer_.size() - next_; }

    struct plan {
        compiled_filter filter;
        std::size_t limit = SIZE_MAX;
        bool limited = false;
        std::vector<std::string> search_ids; // a NIP-50 search's candidates, best first
        bool ranked = false;
        std::string from;   // FROM and WHERE of its statement
        std::string order;  // the table alias that orders it ("e" or "d")
        bool exact = false; // the statement alone answers the filter (a COUNT may count in SQL)
    };
    struct row {
        std::uint64_t serial = 0, created_at = 0;
        std::int64_t expires_at = -1;
        std::string record, text;
    };

  private:
    bool run(PGconn *c);
    bool fetch(PGconn *c, const plan &p, bool texts, std::size_t wanted, std::vector<row> &out);
    bool readable(const row &r) const;

    pg_store &store_;
    mode mode_;
    bool primary_;
    std::vector<plan> plans_;
    std::size_t budget_;
    bool ranked_ = false;
    std::string reader_;
    std::uint64_t count_ = 0;
    bool approximate_ = false;
    std::vector<std::uint64_t> serials_;
    std::vector<row> answer_;
    std::vector<std::uint64_t> answered_; // the answer's serials, sorted
    std::size_t next_ = 0;
};

} // namespace nostr::detail::relay
