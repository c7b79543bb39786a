/*
 * Events are written and read through LMDB, with each index key built as prefix, created_at and
 * serial, so that plain byte order is also time order. A write takes the keys from prepare_event,
 * and put_in checks for a repeated id, removes the versions the event replaces and adds the text
 * with its index entries, all in the caller's transaction. A query picks one index from the
 * filter, walks its ranges backwards with scan, and matches each candidate's parsed text before
 * sorting and trimming the results. The store must be opened first, since open fills the table
 * handles that the other methods use.
 */
#if NOSTR_WITH_RELAY

#include "relay/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "nostr/nip001_filter.h"
#include "nostr/nip001_kinds.h"

namespace nostr::detail::relay {

namespace {

// Tag values longer than this are indexed by their first bytes; matching
// the filter afterwards tells them apart.
constexpr std::size_t max_indexed_value = 400;
// A filter stops after reading this many index entries, so that a REQ whose
// filter matches almost nothing cannot walk the whole store.
constexpr std::size_t max_scanned = 200000;

using key_t = std::string;

// The indexes, as prepared_event::entries number them.
enum index_number { by_time, by_author, by_author_kind, by_kind, by_tag };

// Appends the low bytes of v, highest first, because LMDB compares keys byte by byte by default
// and only this order sorts them as numbers. With v = 300 and bytes = 2 it appends 0x01 and then
// 0x2c.
void put_be(key_t &k, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        k.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The inverse of put_be: the bytes 0x01 0x2c give 1 * 256 + 44 = 300. The caller must make sure
// that bytes of them are readable at p.
std::uint64_t get_be(const unsigned char *p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// 64 lowercase hex digits as 32 bytes; empty for anything else.
key_t hex32(const char *text) {
    // Every byte that is not a digit or a to f maps to -1, including the terminating zero. A text
    // that is too short therefore ends the loop below at its terminator, before anything past it
    // is read.
    static constexpr auto digits = [] {
        std::array<signed char, 256> d{};
        d.fill(-1);
        for (int i = 0; i < 10; ++i)
            d['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i)
            d['a' + i] = static_cast<signed char>(10 + i);
        return d;
    }();
    if (text == nullptr) return {};
    key_t out(32, '\0');
    for (int i = 0; i < 32; ++i) {
        const int hi = digits[static_cast<unsigned char>(text[2 * i])];
        if (hi < 0) return {};
        const int lo = digits[static_cast<unsigned char>(text[2 * i + 1])];
        if (lo < 0) return {};
        out[static_cast<std::size_t>(i)] = static_cast<char>(hi * 16 + lo);
    }
    // The first 64 characters are known to be digits here, so index 64 is at most the terminator;
    // a longer text is refused.
    return text[64] == '\0' ? out : key_t{};
}

// The zero byte ends the value, so that the prefix for "ab" is not also a prefix of the keys for
// "abc". The longest full key is 1 + 400 + 1 + 16 = 418 bytes, which fits LMDB's default limit of
// 511.
key_t tag_prefix(char letter, std::string_view value) {
    key_t k(1, letter);
    k.append(value.substr(0, max_indexed_value));
    k.push_back('\0');
    return k;
}

// The result points into k and owns nothing, so k must outlive it and stay unchanged while it is
// in use. The cast is needed because MDB_val has no const form.
MDB_val val_of(const key_t &k) {
    return MDB_val{k.size(), const_cast<char *>(k.data())};
}

// Aborts the transaction on every path that leaves without a commit, which is what lets the
// callers simply return on an error.
struct txn_guard {
    MDB_txn *txn = nullptr;
    ~txn_guard() {
        if (txn != nullptr) mdb_txn_abort(txn);
    }
    int commit() {
        const int rc = mdb_txn_commit(txn);
        // mdb_txn_commit frees the handle even when it fails, so it is cleared either way;
        // otherwise the destructor would abort a freed transaction.
        txn = nullptr;
        return rc;
    }
};

// Declare it inside the lifetime of its transaction, as scan and next_serial do, so that the
// cursor is closed before the transaction ends.
struct cursor_guard {
    MDB_cursor *cursor = nullptr;
    ~cursor_guard() {
        if (cursor != nullptr) mdb_cursor_close(cursor);
    }
};

// A match held by query until all ranges are read. The text is a copy, and created_at with serial
// gives the output order.
struct found {
    std::uint64_t created_at;
    std::uint64_t serial;
    std::string text;
};

} // namespace

prepared_event prepare_event(const cJSON *event) {
    prepared_event p;
    const cJSON *created = nullptr, *kind = nullptr, *tags = nullptr;
    const char *id = nullptr, *pubkey = nullptr;
    // One pass over the members; the first of a name counts, as for
    // cJSON_GetObjectItemCaseSensitive.
    for (const cJSON *m = cJSON_IsObject(event) ? event->child : nullptr; m != nullptr;
         m = m->next) {
        const std::string_view name = m->string != nullptr ? m->string : "";
        if (name == "id" && id == nullptr)
            id = cJSON_GetStringValue(m);
        else if (name == "pubkey" && pubkey == nullptr)
            pubkey = cJSON_GetStringValue(m);
        else if (name == "created_at" && created == nullptr)
            created = m;
        else if (name == "kind" && kind == nullptr)
            kind = m;
        else if (name == "tags" && tags == nullptr)
            tags = m;
    }
    p.id = hex32(id);
    p.pubkey = hex32(pubkey);
    // Checking the kind against 65535 keeps it within the two bytes the keys give it. A missing
    // member is still null here and fails cJSON_IsNumber, so the early return leaves ok false and
    // entries empty.
    if (p.id.empty() || p.pubkey.empty() || !cJSON_IsNumber(created) || !cJSON_IsNumber(kind) ||
        created->valuedouble < 0 || kind->valuedouble < 0 || kind->valuedouble > 65535)
        return p;
    p.created_at = static_cast<std::uint64_t>(created->valuedouble);
    p.kind = static_cast<unsigned>(kind->valuedouble);
    // The time index has no prefix of its own: its keys are just created_at and serial.
    p.entries.emplace_back(by_time, key_t{});
    p.entries.emplace_back(by_author, p.pubkey);
    key_t k;
    put_be(k, p.kind, 2);
    p.entries.emplace_back(by_author_kind, p.pubkey + k);
    p.entries.emplace_back(by_kind, k);
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, tags) {
        const cJSON *first = tag->child;
        const char *name = cJSON_GetStringValue(first);
        const char *value = first != nullptr ? cJSON_GetStringValue(first->next) : nullptr;
        // Only tags with a one-character name and a string value are indexed: ["t","x"] gets an
        // entry, ["title","x"] and ["t"] do not.
        if (name == nullptr || value == nullptr || name[0] == '\0' || name[1] != '\0') continue;
        p.entries.emplace_back(by_tag, tag_prefix(name[0], value));
    }
    p.ok = true;
    return p;
}

// Turns the index number of a prepared entry into the handle opened for it; by_tag takes the
// default branch.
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
    // The table count and map size have to be set before mdb_env_open. Seven named tables are
    // opened below, so a new one beyond the eighth needs a higher limit here.
    if (mdb_env_set_maxdbs(env_, 8) != 0 || mdb_env_set_mapsize(env_, map_size_bytes) != 0 ||
        mdb_env_open(env_, dir.c_str(), MDB_NOTLS, 0600) != 0) {
        // An environment from mdb_env_create must be closed even when opening it failed. Clearing
        // env_ keeps the destructor from closing it again and makes later calls see a closed
        // store.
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
                                                      {"tags", &tags_}};
    for (const auto &[name, dbi] : dbs)
        if (mdb_dbi_open(t.txn, name, MDB_CREATE, dbi) != 0) return false;
    // The table handles become usable by other transactions only once the transaction that opened
    // them has committed.
    return t.commit() == 0;
}

namespace {

// Calls f(dbi, key) for each index entry of an event stored as serial.
template <class F>
bool each_entry(const prepared_event &p, std::uint64_t serial, const store &s, F &&f,
                MDB_dbi (store::*dbi_of)(int) const) {
    key_t key;
    // Each stored prefix is completed with the event's time and serial, 16 bytes in all, the
    // layout that scan takes apart again. dbi_of is passed in because index_dbi is private and
    // only the members of store can name it.
    for (const auto &[index, prefix] : p.entries) {
        key.assign(prefix);
        put_be(key, p.created_at, 8);
        put_be(key, serial, 8);
        if (!f((s.*dbi_of)(index), key)) return false;
    }
    return true;
}

std::string read_text(MDB_txn *txn, MDB_dbi events, std::uint64_t serial, bool &ok) {
    key_t k;
    put_be(k, serial, 8);
    MDB_val key = val_of(k), data{};
    ok = mdb_get(txn, events, &key, &data) == 0;
    if (!ok) return {};
    // The text is copied because LMDB's memory is valid only until the transaction ends or writes
    // again.
    return std::string(static_cast<const char *>(data.mv_data), data.mv_size);
}

// Walks the entries prefix + created_at + serial from until down to since,
// calling f(created_at, serial) until it returns false.
template <class F>
bool scan(MDB_txn *txn, MDB_dbi dbi, const key_t &prefix, std::uint64_t since, std::uint64_t until,
          std::size_t &budget, F &&f) {
    // A false result means an LMDB error only. Reaching since, leaving the prefix, running out of
    // budget and f asking to stop all count as a normal end, so a caller whose f can fail must
    // record that itself.
    cursor_guard c;
    if (mdb_cursor_open(txn, dbi, &c.cursor) != 0) return false;
    key_t target = prefix;
    // The target is the largest possible key for until: its time followed by eight 0xff bytes,
    // above any serial in use. MDB_SET_RANGE finds the first key at or after it, so the entry just
    // before is the newest one wanted. When nothing lies after the target, the walk starts at the
    // table's last entry.
    put_be(target, until, 8);
    target.append(8, '\xff');
    MDB_val key = val_of(target), data{};
    int rc = mdb_cursor_get(c.cursor, &key, &data, MDB_SET_RANGE);
    if (rc == MDB_NOTFOUND)
        rc = mdb_cursor_get(c.cursor, &key, &data, MDB_LAST);
    else if (rc == 0)
        rc = mdb_cursor_get(c.cursor, &key, &data, MDB_PREV);
    while (rc == 0) {
        // The budget belongs to the caller and is passed by reference, so several scans can draw
        // on the same allowance.
        if (budget == 0) return true;
        --budget;
        const auto *p = static_cast<const unsigned char *>(key.mv_data);
        // The length is tested first, so that the prefix comparison and both get_be calls stay
        // inside the key. A key of another length or prefix belongs to a different range and ends
        // the walk.
        if (key.mv_size != prefix.size() + 16 ||
            std::string_view(reinterpret_cast<const char *>(p), prefix.size()) != prefix)
            return true;
        const std::uint64_t created = get_be(p + prefix.size(), 8);
        if (created < since) return true;
        if (!f(created, get_be(p + prefix.size() + 8, 8))) return true;
        rc = mdb_cursor_get(c.cursor, &key, &data, MDB_PREV);
    }
    return rc == MDB_NOTFOUND;
}

// The returned pointer owns the tree and is null when the text does not parse.
std::unique_ptr<cJSON, decltype(&cJSON_Delete)> parse(const std::string &text) {
    return {cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete};
}

// The serial number the next event gets: one more than the last stored.
bool next_serial(MDB_txn *txn, MDB_dbi events, std::uint64_t &serial) {
    cursor_guard c;
    if (mdb_cursor_open(txn, events, &c.cursor) != 0) return false;
    MDB_val last{}, data{};
    const int rc = mdb_cursor_get(c.cursor, &last, &data, MDB_LAST);
    // An empty table gives MDB_NOTFOUND, which is no error, and numbering starts at 1. If the last
    // key is 41, the next serial is 42.
    serial = 1;
    if (rc == 0 && last.mv_size == 8)
        serial = get_be(static_cast<const unsigned char *>(last.mv_data), 8) + 1;
    return rc == 0 || rc == MDB_NOTFOUND;
}

} // namespace

// Writes one event into txn. On failed, txn may hold part of the event and
// must be aborted.
put_result store::put_in(MDB_txn *txn, const put_item &item, std::uint64_t &serial) {
    prepared_event local;
    if (item.prepared == nullptr) local = prepare_event(item.event);
    const prepared_event &p = item.prepared != nullptr ? *item.prepared : local;
    if (!p.ok) return put_result::failed;
    MDB_val idk = val_of(p.id), data{};
    const int have = mdb_get(txn, ids_, &idk, &data);
    // Nothing has been written yet at this point or when older is returned below, so put_all can
    // go on with the same transaction after either result.
    if (have == 0) return put_result::duplicate;
    if (have != MDB_NOTFOUND) return put_result::failed;

    const int cls = nostr_kind_class(static_cast<long>(p.kind));
    if (cls == NOSTR_KIND_REPLACEABLE || cls == NOSTR_KIND_ADDRESSABLE) {
        key_t prefix = p.pubkey;
        put_be(prefix, p.kind, 2);
        std::vector<std::uint64_t> replaced;
        bool older = false, ok = true;
        std::size_t budget = max_scanned;
        // Goes through the stored events of this author and kind. Those to be replaced are only
        // collected here and deleted after the scan, so the cursor never walks a table that is
        // being changed.
        if (!scan(txn, author_kinds_, prefix, 0, UINT64_MAX, budget,
                  [&](std::uint64_t, std::uint64_t old_serial) {
                      const std::string old_text = read_text(txn, events_, old_serial, ok);
                      if (!ok) return false;
                      auto old = parse(old_text);
                      const int keep = nostr_replaceable_keep(old.get(), item.event);
                      // On 0 the stored event wins and the scan stops. On 1 it is marked for
                      // removal, and any other answer leaves it in place.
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
            // The index keys are not stored with the event, so they are worked out again from its
            // text; prepare_event must keep producing the keys that were written, or old entries
            // would stay behind.
            const prepared_event op = prepare_event(old.get());
            if (!op.ok || !each_entry(
                              op, old_serial, *this,
                              [&](MDB_dbi dbi, const key_t &k) {
                                  MDB_val kv = val_of(k);
                                  const int rc = mdb_del(txn, dbi, &kv, nullptr);
                                  // A missing entry is accepted because an event that repeats a
                                  // tag, such as ["t","x"] twice, lists the same key twice but has
                                  // one entry, which the first deletion removes.
                                  return rc == 0 || rc == MDB_NOTFOUND;
                              },
                              &store::index_dbi))
                return put_result::failed;
            key_t sk;
            put_be(sk, old_serial, 8);
            MDB_val skv = val_of(sk), oid = val_of(op.id);
            if (mdb_del(txn, events_, &skv, nullptr) != 0 || mdb_del(txn, ids_, &oid, nullptr) != 0)
                return put_result::failed;
        }
    }

    key_t sk;
    // The same eight bytes serve as the key in events_ and as the value in ids_, which leads from
    // an id to its text.
    put_be(sk, serial, 8);
    MDB_val skv = val_of(sk);
    MDB_val textv{item.text.size(), const_cast<char *>(item.text.data())};
    // Serials only grow, so each event goes at the end of the table.
    if (mdb_put(txn, events_, &skv, &textv, MDB_APPEND) != 0) return put_result::failed;
    if (mdb_put(txn, ids_, &idk, &skv, 0) != 0) return put_result::failed;
    // Index entries carry no data, since the key already holds the time and the serial.
    MDB_val empty{0, nullptr};
    if (!each_entry(
            p, serial, *this,
            [&](MDB_dbi dbi, const key_t &k) {
                MDB_val kv = val_of(k);
                return mdb_put(txn, dbi, &kv, &empty, 0) == 0;
            },
            &store::index_dbi))
        return put_result::failed;
    // Moves on only after a stored event, so duplicates and older versions use up no number.
    ++serial;
    return put_result::stored;
}

put_result store::put(const cJSON *event, std::string_view text) {
    // prepared stays unset, so put_in works out the index entries itself inside the write
    // transaction.
    put_item item{event, text};
    put_all(std::span<put_item>(&item, 1));
    return item.result;
}

void store::put_all(std::span<put_item> items) {
    for (put_item &item : items)
        item.result = put_result::failed;
    if (env_ == nullptr || items.empty()) return;
    // Returns true only after a commit; on any false the guard aborts and the whole group is
    // undone. The serial is read inside the write transaction, and as LMDB allows one writer at a
    // time, no other writer can take the same number.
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
    // Items before the refused one may already say stored although their writes were rolled back,
    // so all results are reset. A group of one is not tried again.
    for (put_item &item : items)
        item.result = put_result::failed;
    if (items.size() == 1) return;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!write(items.subspan(i, 1))) items[i].result = put_result::failed;
}

// Reads LMDB's id of the last committed transaction. A closed store or a failed call gives 0.
std::uint64_t store::commits() const {
    MDB_envinfo info{};
    if (env_ == nullptr || mdb_env_info(env_, &info) != 0) return 0;
    return info.me_last_txnid;
}

bool store::query(const cJSON *filter, std::size_t limit,
                  const std::function<void(std::string_view)> &f) {
    if (env_ == nullptr || nostr_filter_validate(filter) != 0) return false;
    const cJSON *l = cJSON_GetObjectItemCaseSensitive(filter, "limit");
    // The filter can lower the caller's limit but not raise it: with 500 allowed, a filter asking
    // for 20 gets 20 and one asking for 1000 gets 500.
    if (cJSON_IsNumber(l) && l->valuedouble < static_cast<double>(limit))
        limit = static_cast<std::size_t>(l->valuedouble);
    if (limit == 0) return true;
    const cJSON *since_v = cJSON_GetObjectItemCaseSensitive(filter, "since");
    const cJSON *until_v = cJSON_GetObjectItemCaseSensitive(filter, "until");
    const std::uint64_t since =
        cJSON_IsNumber(since_v) ? static_cast<std::uint64_t>(since_v->valuedouble) : 0;
    std::uint64_t until = UINT64_MAX;
    // Converting a double beyond the 64-bit range is undefined, and that range ends near 1.845e19,
    // so larger values leave until at its maximum.
    if (cJSON_IsNumber(until_v) && until_v->valuedouble < 1.8e19)
        until = static_cast<std::uint64_t>(until_v->valuedouble);
    if (since > until) return true;

    txn_guard t;
    // One read transaction covers every range and text, so the whole query sees a single state of
    // the store even while events are being written.
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t.txn) != 0) return false;
    std::vector<found> results;
    // One budget for all ranges of the filter together, so naming more authors or tags does not
    // allow more reading.
    std::size_t budget = max_scanned;
    bool ok = true;

    // One candidate: read, match, keep. False stops its range once it holds
    // limit matches (the newest limit of the union lie within those).
    std::size_t in_range = 0;
    auto consider = [&](std::uint64_t created, std::uint64_t serial) {
        std::string text = read_text(t.txn, events_, serial, ok);
        if (!ok) return false;
        auto ev = parse(text);
        if (ev && nostr_filter_matches(filter, ev.get()) == 1) {
            results.push_back({created, serial, std::move(text)});
            if (++in_range >= limit) return false;
        }
        return true;
    };
    auto range = [&](MDB_dbi dbi, const key_t &prefix) {
        in_range = 0;
        // scan returns true when consider stops it, even if the cause was a failed read, so ok has
        // to be checked as well.
        return scan(t.txn, dbi, prefix, since, until, budget, consider) && ok;
    };

    // One index is chosen, in the order ids, authors, a one-letter tag, kinds, time. The filter's
    // other conditions are left to the match in consider, so the choice affects how much is read
    // and not whether a candidate matches.
    const cJSON *ids = cJSON_GetObjectItemCaseSensitive(filter, "ids");
    const cJSON *authors = cJSON_GetObjectItemCaseSensitive(filter, "authors");
    const cJSON *kinds = cJSON_GetObjectItemCaseSensitive(filter, "kinds");
    const cJSON *tag_list = nullptr;
    char tag_letter = 0;
    for (const cJSON *m = filter->child; m != nullptr; m = m->next) {
        if (m->string != nullptr && m->string[0] == '#' && m->string[1] != '\0' &&
            m->string[2] == '\0' && cJSON_IsArray(m)) {
            tag_list = m;
            tag_letter = m->string[1];
            break;
        }
    }
    const cJSON *item = nullptr;
    if (ids != nullptr) {
        cJSON_ArrayForEach(item, ids) {
            const key_t id = hex32(cJSON_GetStringValue(item));
            MDB_val k = val_of(id), data{};
            if (mdb_get(t.txn, ids_, &k, &data) != 0 || data.mv_size != 8) continue;
            const std::uint64_t serial =
                get_be(static_cast<const unsigned char *>(data.mv_data), 8);
            in_range = 0;
            // The time is not known yet, so 0 stands in until the loop below reads it from the
            // text. No scan runs here, which leaves since and until to the filter match.
            consider(0, serial);
            if (!ok) return false;
        }
        // An id query is ordered by time like the others.
        for (found &r : results) {
            auto ev = parse(r.text);
            const cJSON *c = cJSON_GetObjectItemCaseSensitive(ev.get(), "created_at");
            r.created_at = cJSON_IsNumber(c) ? static_cast<std::uint64_t>(c->valuedouble) : 0;
        }
    } else if (authors != nullptr) {
        cJSON_ArrayForEach(item, authors) {
            const key_t pk = hex32(cJSON_GetStringValue(item));
            // With up to 20 kinds each pair gets its own range, so 3 authors and 2 kinds make 6.
            // Beyond that the author's whole range is read once and the match sorts out the kinds.
            if (kinds != nullptr && cJSON_GetArraySize(kinds) <= 20) {
                const cJSON *kind = nullptr;
                cJSON_ArrayForEach(kind, kinds) {
                    key_t prefix = pk;
                    put_be(prefix, static_cast<std::uint64_t>(kind->valuedouble), 2);
                    if (!range(author_kinds_, prefix)) return false;
                }
            } else if (!range(authors_, pk)) {
                return false;
            }
        }
    } else if (tag_list != nullptr) {
        cJSON_ArrayForEach(item, tag_list) {
            const char *value = cJSON_GetStringValue(item);
            if (value != nullptr && !range(tags_, tag_prefix(tag_letter, value))) return false;
        }
    } else if (kinds != nullptr) {
        cJSON_ArrayForEach(item, kinds) {
            key_t prefix;
            put_be(prefix, static_cast<std::uint64_t>(item->valuedouble), 2);
            if (!range(kinds_, prefix)) return false;
        }
    } else if (!range(times_, key_t{})) {
        return false;
    }

    // Newest first, with the later stored event first among equal times. This also puts copies of
    // one event next to each other, as std::unique requires; an event tagged both a and b is found
    // twice by a filter naming both.
    std::sort(results.begin(), results.end(), [](const found &a, const found &b) {
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.serial > b.serial;
    });
    results.erase(std::unique(results.begin(), results.end(),
                              [](const found &a, const found &b) { return a.serial == b.serial; }),
                  results.end());
    // Each range may have added up to limit matches, so three ranges with a limit of 10 can leave
    // 30 to cut down.
    if (results.size() > limit) results.resize(limit);
    // All reading is done by now, so a query that returns false has not called f at all. The view
    // passed to f is valid only during that call, and the read transaction stays open until the
    // last one returns.
    for (const found &r : results)
        f(r.text);
    return true;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
