// The relay's event store on LMDB. One text per event, keyed by a serial
// number, its packed record (relay/packed_record.hpp) under the same
// number, and indexes by id, time, author, author and kind, kind and tag
// value, each ordered by created_at so that a filter reads only the newest
// entries of the ranges it names. Indexes only narrow the search: every
// candidate's record is matched against the filter before it is returned,
// unless the index read answers every condition of the filter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include <lmdb.h>

#include "relay/event_store.hpp"

namespace nostr::detail::relay {

class store final : public event_store {
  public:
    store() = default;
    ~store() override;

    // Opens (creating) the store in dir. A store made before records were
    // kept gets them here, once, in one transaction; one of a later layout
    // than this code knows is refused. The map starts at map_size_bytes (at
    // least what the store already uses) and doubles, up to
    // max_map_bytes (0: no growth), whenever a write finds it full. False on
    // failure.
    bool open(const std::string &dir, std::size_t map_size_bytes, std::size_t max_map_bytes = 0);

    // The map's size now.
    std::size_t map_size() const;

    // Held by every read transaction for as long as it is open, so that the
    // map is never resized under one (LMDB allows that only with no
    // transaction open in the process). Read transactions are short: a
    // query holds none between its slices.
    class reading {
      public:
        explicit reading(store &s);
        ~reading();
        reading(const reading &) = delete;
        reading &operator=(const reading &) = delete;

      private:
        store &s_;
    };

    using event_store::put;

    // Stores the events of items in their order, each with the result put
    // would give it after the ones before it (a repeated id is a duplicate,
    // the later of two versions of an address replaces the earlier), in one
    // transaction: one commit and one sync for the group. Returns after that
    // commit reached the disk. When LMDB refuses any of them, the group is
    // done again one event per transaction, so that only the refused events
    // fail.
    void put_all(std::span<put_item> items) override;

    // Removes the events whose NIP-40 expiration is at or before now (up to
    // max_events of them, oldest expiry first) in one transaction, and adds
    // their texts to removed. False when the store could not be written.
    bool remove_expired(std::uint64_t now, std::size_t max_events,
                        std::vector<std::string> &removed) override;

    // The bytes the store's data file takes (its pages in use).
    std::uint64_t size_bytes() const override;

    // The number of write transactions committed so far in the store's life.
    std::uint64_t commits() const override;

    std::unique_ptr<event_query> start_query(std::span<const cJSON *const> filters,
                                             event_query::mode m, std::size_t max_limit,
                                             std::size_t budget) override;
    bool
    records_of(std::span<const std::uint64_t> serials,
               std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>> &out) override;
    bool text_by_id(const std::uint8_t *id, std::string &text) override;

    // For the operator's tools (relay/store_ops.cpp).
    // Calls f with each stored text in the order stored (oldest serial
    // first) until f returns false. False when the store could not be read.
    bool each_text(const std::function<bool(std::string_view)> &f) override;
    // The number of stored events of each kind, from the records.
    bool count_kinds(std::vector<std::pair<unsigned, std::uint64_t>> &out) override;
    // mdb_stat of each named database, and of the main one as "".
    bool database_stats(std::vector<std::pair<std::string, MDB_stat>> &out);
    // The environment's path, and its used pages times the page size.
    bool used_bytes(std::string &path, std::uint64_t &bytes);
    // A compacting copy (MDB_CP_COMPACT) into dir, which must exist empty.
    bool copy_compact(const std::string &dir);

    // The operator's settings in a database of their own, "operator"
    // (relay/store_settings.cpp).
    bool put_setting(std::string_view key, std::string_view value) override;
    bool erase_setting(std::string_view key) override;
    bool each_setting(const std::function<void(std::string_view, std::string_view)> &f) override;
    bool remove_matching(std::span<const cJSON *const> filters,
                         std::vector<std::string> &removed) override;

  private:
    friend class store_query;
    put_result put_in(MDB_txn *txn, put_item &item, std::uint64_t &serial);
    bool remove_stored(MDB_txn *txn, std::uint64_t serial, std::vector<std::string> &removed);
    bool is_deleted(MDB_txn *txn, const prepared_event &p, const cJSON *event, bool &deleted);
    bool apply_deletion(MDB_txn *txn, const prepared_event &p, const cJSON *request,
                        std::vector<std::string> &removed);
    MDB_dbi index_dbi(int index) const;
    bool upgrade(MDB_txn *txn);

    bool grow();

    MDB_env *env_ = nullptr;
    std::size_t max_map_ = 0;
    // The resize gate: readers open, and a resize waiting (which keeps new
    // readers out until it is done).
    std::mutex gate_;
    std::condition_variable gate_changed_;
    std::size_t readers_ = 0;
    bool resizing_ = false;
    MDB_dbi events_{}, ids_{}, times_{}, authors_{}, author_kinds_{}, kinds_{}, tags_{};
    MDB_dbi records_{}, meta_{}; // the packed record of each text, by serial; the layout
    // What deletion requests asked for: "i" id author (both as bytes), and
    // "a" address text with the newest request's created_at.
    MDB_dbi deleted_{};
    MDB_dbi expires_{}; // NIP-40: expiration time then serial, of events that expire
    MDB_dbi settings_{};
};

} // namespace nostr::detail::relay
