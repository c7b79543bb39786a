/*
 * Answers whole-store questions by reading LMDB directly: walking the texts, tallying kinds,
 * reporting sizes and making a compacted copy. Each method returns false when the environment is
 * not open or LMDB reports an error. The methods that read tables open their own read-only
 * transaction, so each sees one consistent snapshot, and the guards release it on every return
 * path.
 */
#if NOSTR_WITH_RELAY

#include <map>

#include "relay/packed_record.hpp"
#include "relay/store.hpp"
#include "relay/store_keys.hpp"

namespace nostr::detail::relay {

using namespace keys;

bool store::each_text(const std::function<bool(std::string_view)> &f) {
    if (env_ == nullptr) return false;
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t.txn) != 0) return false;
    cursor_guard c;
    if (mdb_cursor_open(t.txn, events_, &c.cursor) != 0) return false;
    MDB_val key{}, text{};
    int rc = mdb_cursor_get(c.cursor, &key, &text, MDB_FIRST);
    // Keys are big-endian serials, so texts come in ascending serial order. The view passed to f
    // points into the store and must not be kept after the call. Stopping early at f's request
    // still counts as success.
    for (; rc == 0; rc = mdb_cursor_get(c.cursor, &key, &text, MDB_NEXT))
        if (!f({static_cast<const char *>(text.mv_data), text.mv_size})) return true;
    return rc == MDB_NOTFOUND;
}

bool store::count_kinds(std::vector<std::pair<unsigned, std::uint64_t>> &out) {
    out.clear();
    if (env_ == nullptr) return false;
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t.txn) != 0) return false;
    cursor_guard c;
    if (mdb_cursor_open(t.txn, records_, &c.cursor) != 0) return false;
    std::map<unsigned, std::uint64_t> counts;
    MDB_val key{}, rv{};
    int rc = mdb_cursor_get(c.cursor, &key, &rv, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(c.cursor, &key, &rv, MDB_NEXT)) {
        const std::string_view bytes(static_cast<const char *>(rv.mv_data), rv.mv_size);
        // One record that does not fit fails the whole count, leaving out empty.
        if (!packed_record::fits(bytes)) return false;
        ++counts[packed_record(bytes).kind()];
    }
    // The map hands over its pairs in ascending order of kind.
    out.assign(counts.begin(), counts.end());
    return rc == MDB_NOTFOUND;
}

bool store::database_stats(std::vector<std::pair<std::string, MDB_stat>> &out) {
    out.clear();
    if (env_ == nullptr) return false;
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t.txn) != 0) return false;
    const std::pair<const char *, MDB_dbi> dbs[] = {
        {"events", events_}, {"records", records_}, {"ids", ids_},
        {"times", times_},   {"authors", authors_}, {"author_kinds", author_kinds_},
        {"kinds", kinds_},   {"tags", tags_},       {"deleted", deleted_},
        {"meta", meta_}};
    for (const auto &[name, dbi] : dbs) {
        MDB_stat st{};
        // On failure, out keeps the tables already read.
        if (mdb_stat(t.txn, dbi, &st) != 0) return false;
        out.emplace_back(name, st);
    }
    return true;
}

bool store::used_bytes(std::string &path, std::uint64_t &bytes) {
    MDB_envinfo info{};
    MDB_stat st{};
    const char *p = nullptr;
    if (env_ == nullptr || mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &st) != 0 ||
        mdb_env_get_path(env_, &p) != 0 || p == nullptr)
        return false;
    path = p;
    // Page numbers start at zero, hence the added one: a last page of 99 with 4096-byte pages
    // gives 409600. Freed pages below the last one are counted too.
    bytes = (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * st.ms_psize;
    return true;
}

bool store::copy_compact(const std::string &dir) {
    // The compacting copy leaves out free pages, so it can be smaller than used_bytes reports.
    return env_ != nullptr && mdb_env_copy2(env_, dir.c_str(), MDB_CP_COMPACT) == 0;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
