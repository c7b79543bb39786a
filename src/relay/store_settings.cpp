/*
 * Keeps named settings in an LMDB table and removes stored events that match filters. The settings
 * calls each run in one transaction of their own: a write counts only once its commit succeeds,
 * and each_setting walks the table with a read-only cursor. remove_matching alternates between a
 * query that gathers serials and a write transaction that deletes them. A store with no open
 * environment makes all of them return false.
 */
#if NOSTR_WITH_RELAY

#include <chrono>
#include <cstdint>

#include "relay/store.hpp"
#include "relay/store_keys.hpp"
#include "relay/store_query.hpp"

namespace nostr::detail::relay {

using namespace keys;

namespace {

MDB_val val_of_view(std::string_view v) {
    return MDB_val{v.size(), const_cast<char *>(v.data())};
}

} // namespace

bool store::put_setting(std::string_view key, std::string_view value) {
    if (env_ == nullptr || key.empty()) return false;
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, 0, &t.txn) != 0) return false;
    MDB_val k = val_of_view(key), v = val_of_view(value);
    return mdb_put(t.txn, settings_, &k, &v, 0) == 0 && t.commit() == 0;
}

bool store::erase_setting(std::string_view key) {
    if (env_ == nullptr || key.empty()) return false;
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, 0, &t.txn) != 0) return false;
    MDB_val k = val_of_view(key);
    const int rc = mdb_del(t.txn, settings_, &k, nullptr);
    // Erasing a key that is absent counts as success; nothing changed, so there is nothing to
    // commit.
    if (rc == MDB_NOTFOUND) return true;
    return rc == 0 && t.commit() == 0;
}

bool store::each_setting(const std::function<void(std::string_view, std::string_view)> &f) {
    if (env_ == nullptr) return false;
    const reading gate(*this);
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t.txn) != 0) return false;
    cursor_guard c;
    if (mdb_cursor_open(t.txn, settings_, &c.cursor) != 0) return false;
    MDB_val k{}, v{};
    int rc = mdb_cursor_get(c.cursor, &k, &v, MDB_FIRST);
    // The views point into LMDB's own memory and hold only while this transaction lasts, so f must
    // copy whatever it keeps.
    for (; rc == 0; rc = mdb_cursor_get(c.cursor, &k, &v, MDB_NEXT))
        f({static_cast<const char *>(k.mv_data), k.mv_size},
          {static_cast<const char *>(v.mv_data), v.mv_size});
    // Running off the end gives MDB_NOTFOUND. Another code is a read error, and f may by then have
    // seen part of the table.
    return rc == MDB_NOTFOUND;
}

// The matches are found a query's budget at a time and removed in one
// transaction each, until a query finds none left.
bool store::remove_matching(std::span<const cJSON *const> filters,
                            std::vector<std::string> &removed) {
    if (env_ == nullptr) return false;
    for (int round = 0; round < 10000; ++round) {
        store_query q(*this, filters, store_query::mode::serials, SIZE_MAX, count_budget);
        store_query::status st;
        while ((st = q.scan(std::chrono::steady_clock::time_point::max())) ==
               store_query::status::more) {
        }
        if (st != store_query::status::done) return false;
        const std::vector<std::uint64_t> serials = q.take_serials();
        if (serials.empty()) return true;
        // Marks where this round's texts begin. With 5 texts already in removed and 3 added here,
        // a failed commit cuts it back to 5, because those 3 events are still stored.
        const std::size_t before = removed.size();
        txn_guard t;
        if (mdb_txn_begin(env_, nullptr, 0, &t.txn) != 0) return false;
        for (const std::uint64_t serial : serials) {
            key_t sk;
            put_be(sk, serial, 8);
            MDB_val skv = val_of(sk), text{};
            const int have = mdb_get(t.txn, events_, &skv, &text);
            // The query ended before this write transaction began, so a serial it found may be
            // gone by now.
            if (have == MDB_NOTFOUND) continue;
            if (have != 0 || !remove_stored(t.txn, serial, removed)) {
                removed.resize(before);
                return false;
            }
        }
        if (t.commit() != 0) {
            removed.resize(before);
            return false;
        }
        if (!q.approximate()) return true;
    }
    return true;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
