#if NOSTR_WITH_RELAY

#include "relay/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "nip001/event_record.hpp"
#include "nostr/nip001_filter.h"
#include "nostr/nip001_kinds.h"
#include "relay/packed_record.hpp"
#include "relay/store_keys.hpp"
#include "relay/store_query.hpp"

namespace nostr::detail::relay {

using namespace keys;

namespace {

// The most versions of one address read when an event replaces them.
constexpr std::size_t max_scanned = 200000;

} // namespace

prepared_event prepare_event(const cJSON *event) {
    prepared_event p;
    event_record r;
    if (!record_of(event, {}, r)) return p;
    p.id.assign(reinterpret_cast<const char *>(r.id.data()), r.id.size());
    p.pubkey.assign(reinterpret_cast<const char *>(r.pubkey.data()), r.pubkey.size());
    p.created_at = r.created_at;
    p.kind = r.kind;
    p.entries.emplace_back(by_time, key_t{});
    p.entries.emplace_back(by_author, p.pubkey);
    key_t k;
    put_be(k, p.kind, 2);
    p.entries.emplace_back(by_author_kind, p.pubkey + k);
    p.entries.emplace_back(by_kind, k);
    for (const tag_span &t : r.tags)
        if (t.has_value && t.name.size() == 1)
            p.entries.emplace_back(by_tag, tag_prefix(t.name[0], t.value));
    p.record = pack_record(r);
    p.ok = true;
    return p;
}

MDB_dbi store::index_dbi(int index) const {
    switch (index) {
    case by_time:
        return times_;
    case by_author:
        return authors_;
    case by_author_kind:
        return author_kinds_;
    case by_kind:
        return kinds_;
    default:
        return tags_;
    }
}

store::~store() {
    if (env_ != nullptr) mdb_env_close(env_);
}

bool store::open(const std::string &dir, std::size_t map_size_bytes) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (mdb_env_create(&env_) != 0) return false;
    if (mdb_env_set_maxdbs(env_, 10) != 0 || mdb_env_set_mapsize(env_, map_size_bytes) != 0 ||
        mdb_env_open(env_, dir.c_str(), MDB_NOTLS, 0600) != 0) {
        mdb_env_close(env_);
        env_ = nullptr;
        return false;
    }
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, 0, &t.txn) != 0) return false;
    const std::pair<const char *, MDB_dbi *> dbs[] = {{"events", &events_},
                                                      {"ids", &ids_},
                                                      {"times", &times_},
                                                      {"authors", &authors_},
                                                      {"author_kinds", &author_kinds_},
                                                      {"kinds", &kinds_},
                                                      {"tags", &tags_},
                                                      {"records", &records_},
                                                      {"meta", &meta_}};
    for (const auto &[name, dbi] : dbs)
        if (mdb_dbi_open(t.txn, name, MDB_CREATE, dbi) != 0) return false;
    if (!upgrade(t.txn)) return false;
    return t.commit() == 0;
}

namespace {

// The store's layout: 2 keeps a packed record beside each text. A store
// without the mark is of layout 1 (texts and indexes only), or new.
constexpr std::uint8_t layout = 2;
const key_t layout_key = "layout";

} // namespace

// Brings a store of layout 1 to layout 2 (a record for every text) and marks
// the layout; refuses a store of a later layout, which this code would
// misread.
bool store::upgrade(MDB_txn *txn) {
    MDB_val k = val_of(layout_key), v{};
    const int rc = mdb_get(txn, meta_, &k, &v);
    if (rc == 0) return v.mv_size == 1 && *static_cast<const std::uint8_t *>(v.mv_data) == layout;
    if (rc != MDB_NOTFOUND) return false;
    cursor_guard c;
    if (mdb_cursor_open(txn, events_, &c.cursor) != 0) return false;
    MDB_val key{}, text{};
    int at = mdb_cursor_get(c.cursor, &key, &text, MDB_FIRST);
    for (; at == 0; at = mdb_cursor_get(c.cursor, &key, &text, MDB_NEXT)) {
        const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(
            cJSON_ParseWithLength(static_cast<const char *>(text.mv_data), text.mv_size),
            &cJSON_Delete);
        const prepared_event p = prepare_event(tree.get());
        if (!p.ok) continue; // never stored: the writer refuses such events
        MDB_val rv{p.record.size(), const_cast<char *>(p.record.data())};
        if (mdb_put(txn, records_, &key, &rv, MDB_APPEND) != 0) return false;
    }
    if (at != MDB_NOTFOUND) return false;
    MDB_val mark{1, const_cast<std::uint8_t *>(&layout)};
    return mdb_put(txn, meta_, &k, &mark, 0) == 0;
}

namespace {

// Calls f(dbi, key) for each index entry of an event stored as serial.
template <class F>
bool each_entry(const prepared_event &p, std::uint64_t serial, const store &s, F &&f,
                MDB_dbi (store::*dbi_of)(int) const) {
    key_t key;
    for (const auto &[index, prefix] : p.entries) {
        key.assign(prefix);
        put_be(key, p.created_at, 8);
        put_be(key, serial, 8);
        if (!f((s.*dbi_of)(index), key)) return false;
    }
    return true;
}

std::unique_ptr<cJSON, decltype(&cJSON_Delete)> parse(const std::string &text) {
    return {cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete};
}

// The serial number the next event gets: one more than the last stored.
bool next_serial(MDB_txn *txn, MDB_dbi events, std::uint64_t &serial) {
    cursor_guard c;
    if (mdb_cursor_open(txn, events, &c.cursor) != 0) return false;
    MDB_val last{}, data{};
    const int rc = mdb_cursor_get(c.cursor, &last, &data, MDB_LAST);
    serial = 1;
    if (rc == 0 && last.mv_size == 8)
        serial = get_be(static_cast<const unsigned char *>(last.mv_data), 8) + 1;
    return rc == 0 || rc == MDB_NOTFOUND;
}

} // namespace

// Writes one event into txn. On failed, txn may hold part of the event and
// must be aborted.
put_result store::put_in(MDB_txn *txn, put_item &item, std::uint64_t &serial) {
    prepared_event local;
    if (item.prepared == nullptr) local = prepare_event(item.event);
    const prepared_event &p = item.prepared != nullptr ? *item.prepared : local;
    if (!p.ok) return put_result::failed;
    MDB_val idk = val_of(p.id), data{};
    const int have = mdb_get(txn, ids_, &idk, &data);
    if (have == 0) return put_result::duplicate;
    if (have != MDB_NOTFOUND) return put_result::failed;

    const int cls = nostr_kind_class(static_cast<long>(p.kind));
    if (cls == NOSTR_KIND_REPLACEABLE || cls == NOSTR_KIND_ADDRESSABLE) {
        key_t prefix = p.pubkey;
        put_be(prefix, p.kind, 2);
        std::vector<std::uint64_t> replaced;
        bool older = false, ok = true;
        std::size_t budget = max_scanned;
        if (!scan(txn, author_kinds_, prefix, 0, UINT64_MAX, budget,
                  [&](std::uint64_t, std::uint64_t old_serial) {
                      const std::string old_text = read_text(txn, events_, old_serial, ok);
                      if (!ok) return false;
                      auto old = parse(old_text);
                      const int keep = nostr_replaceable_keep(old.get(), item.event);
                      if (keep == 0) older = true;
                      if (keep == 1) replaced.push_back(old_serial);
                      return !older;
                  }) ||
            !ok)
            return put_result::failed;
        if (older) return put_result::older;
        for (const std::uint64_t old_serial : replaced) {
            const std::string old_text = read_text(txn, events_, old_serial, ok);
            auto old = parse(old_text);
            if (!ok || !old) return put_result::failed;
            const prepared_event op = prepare_event(old.get());
            if (!op.ok || !each_entry(
                              op, old_serial, *this,
                              [&](MDB_dbi dbi, const key_t &k) {
                                  MDB_val kv = val_of(k);
                                  const int rc = mdb_del(txn, dbi, &kv, nullptr);
                                  return rc == 0 || rc == MDB_NOTFOUND;
                              },
                              &store::index_dbi))
                return put_result::failed;
            key_t sk;
            put_be(sk, old_serial, 8);
            MDB_val skv = val_of(sk), oid = val_of(op.id);
            if (mdb_del(txn, events_, &skv, nullptr) != 0 ||
                mdb_del(txn, records_, &skv, nullptr) != 0 ||
                mdb_del(txn, ids_, &oid, nullptr) != 0)
                return put_result::failed;
        }
    }

    key_t sk;
    put_be(sk, serial, 8);
    MDB_val skv = val_of(sk);
    MDB_val textv{item.text.size(), const_cast<char *>(item.text.data())};
    // Serials only grow, so each event goes at the end of the table.
    MDB_val recordv{p.record.size(), const_cast<char *>(p.record.data())};
    if (mdb_put(txn, events_, &skv, &textv, MDB_APPEND) != 0 ||
        mdb_put(txn, records_, &skv, &recordv, MDB_APPEND) != 0)
        return put_result::failed;
    if (mdb_put(txn, ids_, &idk, &skv, 0) != 0) return put_result::failed;
    MDB_val empty{0, nullptr};
    if (!each_entry(
            p, serial, *this,
            [&](MDB_dbi dbi, const key_t &k) {
                MDB_val kv = val_of(k);
                return mdb_put(txn, dbi, &kv, &empty, 0) == 0;
            },
            &store::index_dbi))
        return put_result::failed;
    item.serial = serial++;
    return put_result::stored;
}

put_result store::put(const cJSON *event, std::string_view text) {
    put_item item{event, text};
    put_all(std::span<put_item>(&item, 1));
    return item.result;
}

void store::put_all(std::span<put_item> items) {
    for (put_item &item : items)
        item.result = put_result::failed;
    if (env_ == nullptr || items.empty()) return;
    auto write = [this](std::span<put_item> group) {
        txn_guard t;
        std::uint64_t serial = 0;
        if (mdb_txn_begin(env_, nullptr, 0, &t.txn) != 0 || !next_serial(t.txn, events_, serial))
            return false;
        for (put_item &item : group) {
            item.result = put_in(t.txn, item, serial);
            if (item.result == put_result::failed) return false;
        }
        return t.commit() == 0;
    };
    if (write(items)) return;
    for (put_item &item : items)
        item.result = put_result::failed;
    if (items.size() == 1) return;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!write(items.subspan(i, 1))) items[i].result = put_result::failed;
}

std::uint64_t store::commits() const {
    MDB_envinfo info{};
    if (env_ == nullptr || mdb_env_info(env_, &info) != 0) return 0;
    return info.me_last_txnid;
}

bool store::query(const cJSON *filter, std::size_t limit,
                  const std::function<void(std::string_view)> &f) {
    if (env_ == nullptr || nostr_filter_validate(filter) != 0) return false;
    const cJSON *const one[] = {filter};
    store_query q(*this, one, store_query::mode::req, limit, req_budget);
    store_query::status st;
    while ((st = q.scan(std::chrono::steady_clock::time_point::max())) ==
           store_query::status::more) {
    }
    while (st == store_query::status::done && q.left() != 0)
        st = q.emit(SIZE_MAX, f);
    return st == store_query::status::done;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
