/*
 * Keeps events in an LMDB environment: the JSON text and a packed record under a serial number,
 * and beside them an id table and several indexes that lead to that serial. put_all runs a write
 * transaction in which put_in prepares each event, turns away duplicates, deleted and outdated
 * ones, and writes the tables; replaced and deleted events leave through remove_stored. records_of
 * and text_by_id hold a reading around their transaction, and grow waits for those to end before
 * it enlarges the map. open has to succeed first, since without an environment the puts, removals
 * and lookups fail.
 */
#if NOSTR_WITH_RELAY

#include "relay/store.hpp"
#include "relay/deletion_address.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/hex.hpp"
#include "nip001/event_record.hpp"
#include "nip001_filter/filter.hpp"
#include "nip001_kinds/kinds.hpp"
#include "nostr/nip001_filter.h"
#include "nostr/nip001_kinds.h"
#include "relay/packed_record.hpp"
#include "relay/store_keys.hpp"
#include "relay/store_query.hpp"

namespace nostr::detail::relay {

using namespace keys;

namespace {

// Set when a write of the writer's thread found the map full, as the
// writes below tell (the store's writes all go through them).
thread_local bool map_was_full = false;

// Passes the code through unchanged and only notes a full map, so that put_all can tell that case
// from other failures and repeat the write after growing. The flag stays set until put_all clears
// it before its next try.
int noted(int rc) {
    if (rc == MDB_MAP_FULL) map_was_full = true;
    return rc;
}

int noted_put(MDB_txn *txn, MDB_dbi dbi, MDB_val *key, MDB_val *data, unsigned flags) {
    return noted(mdb_put(txn, dbi, key, data, flags));
}

int noted_del(MDB_txn *txn, MDB_dbi dbi, MDB_val *key, MDB_val *data) {
    return noted(mdb_del(txn, dbi, key, data));
}

// The most versions of one address read when an event replaces them.
constexpr std::size_t max_scanned = 200000;
constexpr unsigned deletion_kind = 5;

} // namespace

// Works out, without touching the store, everything a write needs: the raw id and pubkey, the
// packed record and the index prefixes. An event that record_of refuses comes back with ok unset,
// and callers must test it before using the rest.
prepared_event prepare_event(const cJSON *event) {
    prepared_event p;
    event_record r;
    if (!record_of(event, {}, r)) return p;
    p.id.assign(reinterpret_cast<const char *>(r.id.data()), r.id.size());
    p.pubkey.assign(reinterpret_cast<const char *>(r.pubkey.data()), r.pubkey.size());
    p.created_at = r.created_at;
    p.kind = r.kind;
    // These are prefixes only; each_entry appends created_at and serial, 16 bytes. The full keys
    // are thus 16 bytes by time, 48 by author (32 + 16), 50 by author and kind and 18 by kind. The
    // scans in put_in and apply_deletion build the author and kind prefix in this same form, so
    // both sides must change together.
    p.entries.emplace_back(by_time, key_t{});
    p.entries.emplace_back(by_author, p.pubkey);
    key_t k;
    put_be(k, p.kind, 2);
    p.entries.emplace_back(by_author_kind, p.pubkey + k);
    p.entries.emplace_back(by_kind, k);
    // Tags with a one-byte name and a value get an index entry. Two equal tags give the same key
    // twice, which the writes and remove_stored both tolerate.
    for (const tag_span &t : r.tags)
        if (t.has_value && t.name.size() == 1)
            p.entries.emplace_back(by_tag, tag_prefix(t.name[0], t.value));
    p.record = pack_record(r);
    p.ok = true;
    return p;
}

// The default branch serves by_tag, so a new index needs a case of its own or its entries would
// land in the tag table.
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

// Creates the directory if needed, opens the environment and its tables, and brings the layout up
// to date. The tables and the upgrade share one write transaction, so a failure before the commit
// keeps none of it.
bool store::open(const std::string &dir, std::size_t map_size_bytes, std::size_t max_map_bytes) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (mdb_env_create(&env_) != 0) return false;
    // The table limit and map size are set before mdb_env_open, as LMDB wants for the limit; 12 of
    // the 16 tables are used. MDB_NOTLS ties a reader slot to its transaction and not to the
    // thread, so one thread may hold several read transactions.
    if (mdb_env_set_maxdbs(env_, 16) != 0 || mdb_env_set_mapsize(env_, map_size_bytes) != 0 ||
        mdb_env_open(env_, dir.c_str(), MDB_NOTLS, 0600) != 0) {
        // A handle whose open failed must still be closed. The null tells the other methods and
        // the destructor that there is no environment.
        mdb_env_close(env_);
        env_ = nullptr;
        return false;
    }
    // An existing file may already have a larger map than the configured most; grow then finds no
    // room and leaves it as it is.
    max_map_ = std::max(max_map_bytes, map_size());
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
                                                      {"meta", &meta_},
                                                      {"deleted", &deleted_},
                                                      {"expires", &expires_},
                                                      {"operator", &settings_}};
    // Handles opened in a transaction become usable by others once it commits, so no other
    // transaction may use them before open returns.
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
    // A marked store is accepted only with exactly this layout. A missing mark leads on to the
    // conversion, which for a new store finds no texts and just writes the mark.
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
        // The cursor walks the texts in key order, so each record belongs at the end of its table,
        // which MDB_APPEND requires. The key is the text's own, which keeps both under the same
        // serial.
        if (noted_put(txn, records_, &key, &rv, MDB_APPEND) != 0) return false;
    }
    // The loop must have ended by running out of texts; any other code is a read error, and
    // marking the store then would hide the missing records.
    if (at != MDB_NOTFOUND) return false;
    MDB_val mark{1, const_cast<std::uint8_t *>(&layout)};
    // The mark is written last and in the same transaction as the records, so a marked store has
    // been converted completely.
    return noted_put(txn, meta_, &k, &mark, 0) == 0;
}

namespace {

// Calls f(dbi, key) for each index entry of an event stored as serial.
template <class F>
bool each_entry(const prepared_event &p, std::uint64_t serial, const store &s, F &&f,
                MDB_dbi (store::*dbi_of)(int) const) {
    // One buffer serves all keys, as assign drops the previous one; f must not keep a reference to
    // it after it returns. The walk stops at the first entry for which f returns false.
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
    // Reads the last key of the table: with 41 stored last the result is 42, and an empty table
    // gives 1. put_in counts on from there within the transaction, so this is needed once per
    // transaction.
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

// Removes the event stored as serial from the texts, the records and every
// index, and adds its text to removed.
bool store::remove_stored(MDB_txn *txn, std::uint64_t serial, std::vector<std::string> &removed) {
    // The index keys are not stored with the event but made again from its text. prepare_event
    // must therefore give the same entries as when the event was put in; a change to them would
    // leave old entries behind unless the store is converted.
    bool ok = true;
    std::string text = read_text(txn, events_, serial, ok);
    auto tree = parse(text);
    if (!ok || !tree) return false;
    const prepared_event p = prepare_event(tree.get());
    if (!p.ok || !each_entry(
                     p, serial, *this,
                     [&](MDB_dbi dbi, const key_t &k) {
                         MDB_val kv = val_of(k);
                         const int rc = noted_del(txn, dbi, &kv, nullptr);
                         // A key that is already gone is no error: an event with the same tag
                         // twice has one entry for both, and the second delete finds nothing.
                         return rc == 0 || rc == MDB_NOTFOUND;
                     },
                     &store::index_dbi))
        return false;
    key_t sk;
    put_be(sk, serial, 8);
    MDB_val skv = val_of(sk), id = val_of(p.id);
    // Unlike the index entries these three must exist, each exactly once per event, so a missing
    // one fails the removal. The entry in expires_ stays and is dropped by remove_expired when its
    // time comes.
    if (noted_del(txn, events_, &skv, nullptr) != 0 ||
        noted_del(txn, records_, &skv, nullptr) != 0 || noted_del(txn, ids_, &id, nullptr) != 0)
        return false;
    removed.push_back(std::move(text));
    return true;
}

namespace {} // namespace

// The first expiration tag decides, even when its value is unusable; later ones are not looked at.
std::optional<std::uint64_t> expiration_of(const cJSON *event) {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        if (name == nullptr || std::strcmp(name, "expiration") != 0) continue;
        const char *value = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        if (value == nullptr) return std::nullopt;
        std::uint64_t at = 0;
        const char *end = value + std::strlen(value);
        const auto [stop, ec] = std::from_chars(value, end, at);
        // The whole value must be a decimal number that fits 64 bits. "1700000000" is taken, while
        // "12x" stops before the end and "-5" is no unsigned number, so neither of them expires.
        if (ec != std::errc{} || stop != end) return std::nullopt;
        return at;
    }
    return std::nullopt;
}

namespace {

// The asking author's pubkey is part of the key. A request for somebody else's event leaves a mark
// that is_deleted does not find for that event, since it looks with the event's own pubkey. The
// leading 'i' keeps these keys apart from the 'a' keys of addresses in the same table.
key_t deleted_id_key(const std::string &id, const std::string &pubkey) {
    key_t k(1, 'i');
    k.append(id);
    k.append(pubkey);
    return k;
}

key_t deleted_address_key(std::string_view address) {
    key_t k(1, 'a');
    k.append(address);
    return k;
}

// The address text (kind:pubkey:d) of an event of a replaceable or
// addressable kind; empty for any other.
std::string address_of(const cJSON *event) {
    // event_address hands over the text, which is released here with cJSON_free; a null becomes
    // the empty string that callers test for.
    const std::unique_ptr<char, decltype(&cJSON_free)> text(event_address(event), &cJSON_free);
    return text ? std::string(text.get()) : std::string();
}

} // namespace

// An event is deleted when its author asked for its id, or, for a version of
// an address, when the author asked for that address at or after its
// created_at.
bool store::is_deleted(MDB_txn *txn, const prepared_event &p, const cJSON *event, bool &deleted) {
    // The return value tells whether the lookups worked and deleted carries the answer, so a
    // caller must check the return value first.
    deleted = false;
    const key_t by_id = deleted_id_key(p.id, p.pubkey);
    MDB_val k = val_of(by_id), v{};
    int rc = mdb_get(txn, deleted_, &k, &v);
    if (rc == 0) deleted = true;
    if (rc != 0 && rc != MDB_NOTFOUND) return false;
    if (deleted) return true;
    const std::string address = address_of(event);
    if (address.empty()) return true;
    const key_t by_address = deleted_address_key(address);
    k = val_of(by_address);
    rc = mdb_get(txn, deleted_, &k, &v);
    if (rc == MDB_NOTFOUND) return true;
    if (rc != 0 || v.mv_size != 8) return false;
    // With a mark of 1000, a version created at 1000 is deleted and one of 1001 is not, so the
    // author can publish at the address again after the request.
    deleted = p.created_at <= get_be(static_cast<const unsigned char *>(v.mv_data), 8);
    return true;
}

// NIP-09: the request's e tags delete its author's events of those ids, its a
// tags its author's versions of those addresses up to its created_at. Each
// is remembered, so that what it deleted is refused when sent again (also an
// event not stored yet). Other authors' events, and deletion requests, stay.
bool store::apply_deletion(MDB_txn *txn, const prepared_event &p, const cJSON *request,
                           std::vector<std::string> &removed) {
    // 64 hex digits and the closing zero.
    char pubkey_hex[65];
    to_hex(byte_view(reinterpret_cast<const unsigned char *>(p.pubkey.data()), 32), pubkey_hex);
    const cJSON *tags = cJSON_GetObjectItemCaseSensitive(request, "tags");
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, tags) {
        const cJSON *name = cJSON_GetArrayItem(tag, 0), *value = cJSON_GetArrayItem(tag, 1);
        if (!cJSON_IsString(name) || !cJSON_IsString(value)) continue;
        const std::string_view letter = name->valuestring;
        // A mark for an id needs no value, since its key says everything; a mark for an address
        // holds a time.
        MDB_val none{0, nullptr};
        if (letter == "e") {
            const key_t id = hex32(value->valuestring);
            // A value that is not a 32-byte id in hex is passed over, and the request's other tags
            // still count.
            if (id.empty()) continue;
            const key_t mark = deleted_id_key(id, p.pubkey);
            MDB_val mk = val_of(mark), idk = val_of(id), at{};
            if (noted_put(txn, deleted_, &mk, &none, 0) != 0) return false;
            const int rc = mdb_get(txn, ids_, &idk, &at);
            if (rc == MDB_NOTFOUND) continue;
            if (rc != 0 || at.mv_size != 8) return false;
            const std::uint64_t serial = get_be(static_cast<const unsigned char *>(at.mv_data), 8);
            key_t sk;
            put_be(sk, serial, 8);
            MDB_val skv = val_of(sk), rv{};
            // Every stored event has a record under its serial, so a missing one here means a
            // broken store and fails the whole write.
            if (mdb_get(txn, records_, &skv, &rv) != 0) return false;
            const packed_record r({static_cast<const char *>(rv.mv_data), rv.mv_size});
            if (!packed_record::fits({static_cast<const char *>(rv.mv_data), rv.mv_size}))
                return false;
            const bool own = std::memcmp(r.pubkey(), p.pubkey.data(), 32) == 0;
            if (own && r.kind() != deletion_kind && !remove_stored(txn, serial, removed))
                return false;
        } else if (letter == "a") {
            // kind:pubkey:d, the pubkey the request's own.
            const std::string_view address = value->valuestring;
            const std::optional<unsigned> kind = own_deletable_address(address, pubkey_hex);
            if (!kind) continue;
            const key_t mark = deleted_address_key(address);
            MDB_val mk = val_of(mark), old{};
            const int had = mdb_get(txn, deleted_, &mk, &old);
            if (had != 0 && had != MDB_NOTFOUND) return false;
            const std::uint64_t before =
                had == 0 && old.mv_size == 8
                    ? get_be(static_cast<const unsigned char *>(old.mv_data), 8)
                    : 0;
            key_t when;
            // The later time wins whatever the order of arrival: with 200 remembered, a request of
            // 150 leaves 200, so that an older request sent late does not bring back what a newer
            // one deleted.
            put_be(when, std::max(before, p.created_at), 8);
            MDB_val wv = val_of(when);
            if (noted_put(txn, deleted_, &mk, &wv, 0) != 0) return false;
            // The versions of that address stored now, up to the request's time.
            key_t prefix = p.pubkey;
            // The prefix takes in all the author's events of that kind, whatever their d value;
            // the callback compares the full address to pick the right ones.
            put_be(prefix, *kind, 2);
            std::vector<std::uint64_t> doomed;
            bool ok = true;
            std::size_t budget = max_scanned;
            if (!scan(txn, author_kinds_, prefix, 0, p.created_at, budget,
                      [&](std::uint64_t, std::uint64_t serial) {
                          const std::string text = read_text(txn, events_, serial, ok);
                          auto tree = parse(text);
                          // Stopping a scan from its callback is not an error for scan itself, so
                          // ok carries the failure out and is tested after it.
                          if (!ok || !tree) return ok = false;
                          if (address_of(tree.get()) == address) doomed.push_back(serial);
                          return true;
                      }) ||
                !ok)
                return false;
            // The serials are gathered first and removed after the scan, as removing deletes
            // entries from the very index being scanned.
            for (const std::uint64_t serial : doomed)
                if (!remove_stored(txn, serial, removed)) return false;
        }
    }
    return true;
}

// Writes one event into txn. On failed, txn may hold part of the event and
// must be aborted.
put_result store::put_in(MDB_txn *txn, put_item &item, std::uint64_t &serial) {
    prepared_event local;
    // The caller may have prepared the event beforehand, which keeps that work out of the write
    // transaction; otherwise it is done here.
    if (item.prepared == nullptr) local = prepare_event(item.event);
    const prepared_event &p = item.prepared != nullptr ? *item.prepared : local;
    if (!p.ok) return put_result::failed;
    MDB_val idk = val_of(p.id), data{};
    const int have = mdb_get(txn, ids_, &idk, &data);
    // Duplicates are answered before the deletion marks and the replaceable rules are looked at,
    // so sending a stored event again changes nothing.
    if (have == 0) return put_result::duplicate;
    if (have != MDB_NOTFOUND) return put_result::failed;
    bool deleted = false;
    if (!is_deleted(txn, p, item.event, deleted)) return put_result::failed;
    if (deleted) return put_result::deleted;

    const int cls = kind_class(static_cast<long>(p.kind));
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
                      // 0 means that the stored event is kept and the new one is too old, 1 that
                      // the new one replaces it. Any other result leaves both, as for two
                      // addressable events with different d values.
                      const int keep = replaceable_keep(old.get(), item.event);
                      if (keep == 0) older = true;
                      if (keep == 1) replaced.push_back(old_serial);
                      return !older;
                  }) ||
            !ok)
            return put_result::failed;
        // Tested before the removals, so an event refused as older has removed nothing.
        if (older) return put_result::older;
        for (const std::uint64_t old_serial : replaced)
            if (!remove_stored(txn, old_serial, item.removed)) return put_result::failed;
    }

    key_t sk;
    put_be(sk, serial, 8);
    MDB_val skv = val_of(sk);
    MDB_val textv{item.text.size(), const_cast<char *>(item.text.data())};
    // Serials only grow, so each event goes at the end of the table.
    MDB_val recordv{p.record.size(), const_cast<char *>(p.record.data())};
    if (noted_put(txn, events_, &skv, &textv, MDB_APPEND) != 0 ||
        noted_put(txn, records_, &skv, &recordv, MDB_APPEND) != 0)
        return put_result::failed;
    // The id table holds the serial in its key form, so that text_by_id can use the value directly
    // as a key of the text table.
    if (noted_put(txn, ids_, &idk, &skv, 0) != 0) return put_result::failed;
    MDB_val empty{0, nullptr};
    if (!each_entry(
            p, serial, *this,
            [&](MDB_dbi dbi, const key_t &k) {
                MDB_val kv = val_of(k);
                return noted_put(txn, dbi, &kv, &empty, 0) == 0;
            },
            &store::index_dbi))
        return put_result::failed;
    if (const std::optional<std::uint64_t> at = expiration_of(item.event)) {
        key_t ek;
        put_be(ek, *at, 8);
        put_be(ek, serial, 8);
        MDB_val ekv = val_of(ek);
        if (mdb_put(txn, expires_, &ekv, &empty, 0) != 0) return put_result::failed;
    }
    // The counter moves on only for an event that was written, so refused ones use up no serial.
    item.serial = serial++;
    // The request itself is stored by now, and its deletions belong to the same transaction:
    // either both last or neither does.
    if (p.kind == deletion_kind && !apply_deletion(txn, p, item.event, item.removed))
        return put_result::failed;
    return put_result::stored;
}

// Removes up to max_events events whose expiry is at or before now: with now at 100, an expiry of
// 100 is due and one of 101 is not. The limit keeps one write transaction short, and what is left
// stays due for the next call.
bool store::remove_expired(std::uint64_t now, std::size_t max_events,
                           std::vector<std::string> &removed) {
    if (env_ == nullptr) return false;
    txn_guard t;
    if (mdb_txn_begin(env_, nullptr, 0, &t.txn) != 0) return false;
    std::vector<std::pair<key_t, std::uint64_t>> due; // expiry key, serial
    {
        // The block ends the cursor before the entries it walked over are deleted below.
        cursor_guard c;
        if (mdb_cursor_open(t.txn, expires_, &c.cursor) != 0) return false;
        MDB_val k{}, v{};
        int rc = mdb_cursor_get(c.cursor, &k, &v, MDB_FIRST);
        for (; rc == 0 && due.size() < max_events;
             rc = mdb_cursor_get(c.cursor, &k, &v, MDB_NEXT)) {
            if (k.mv_size != 16) continue;
            const auto *p = static_cast<const unsigned char *>(k.mv_data);
            // The expiry leads the key, so entries come in the order of time and the first later
            // one ends the search.
            if (get_be(p, 8) > now) break;
            due.emplace_back(key_t(static_cast<const char *>(k.mv_data), k.mv_size),
                             get_be(p + 8, 8));
        }
        if (rc != 0 && rc != MDB_NOTFOUND) return false;
    }
    if (due.empty()) return true;
    const std::size_t before = removed.size();
    for (const auto &[key, serial] : due) {
        key_t sk;
        put_be(sk, serial, 8);
        MDB_val skv = val_of(sk), text{};
        const int have = mdb_get(t.txn, events_, &skv, &text);
        // Replaced or deleted meanwhile: only its expiry entry is left.
        if (have == 0 && !remove_stored(t.txn, serial, removed)) return false;
        if (have != 0 && have != MDB_NOTFOUND) return false;
        MDB_val ek = val_of(key);
        if (mdb_del(t.txn, expires_, &ek, nullptr) != 0) return false;
    }
    if (t.commit() != 0) {
        removed.resize(before);
        return false;
    }
    return true;
}

// Counts a reader in, waiting first while the map is being resized. A thread must not make a
// second one while it holds one: grow could start in between, and each would then wait for the
// other.
store::reading::reading(store &s) : s_(s) {
    std::unique_lock<std::mutex> lock(s_.gate_);
    s_.gate_changed_.wait(lock, [this] { return !s_.resizing_; });
    ++s_.readers_;
}

store::reading::~reading() {
    const std::lock_guard<std::mutex> lock(s_.gate_);
    // The last reader wakes grow. Readers and grow wait on the same condition variable, hence
    // notify_all.
    if (--s_.readers_ == 0) s_.gate_changed_.notify_all();
}

std::size_t store::map_size() const {
    MDB_envinfo info{};
    if (env_ == nullptr || mdb_env_info(env_, &info) != 0) return 0;
    return info.me_mapsize;
}

// Doubles the map, within max_map_, once no read transaction is open (new
// ones wait meanwhile). Called by the writer between its transactions.
bool store::grow() {
    const std::size_t now = map_size();
    if (now == 0 || now >= max_map_) return false;
    // Comparing with half the limit avoids overflow in the doubling. With a limit of 3 GiB, 1 GiB
    // grows to 2 GiB, and 2 GiB, being over 1.5, goes straight to 3.
    const std::size_t next = now > max_map_ / 2 ? max_map_ : 2 * now;
    std::unique_lock<std::mutex> lock(gate_);
    // Set before the wait, so that new readers queue up at the gate and the count can reach zero.
    // LMDB allows the map size to change only while the process has no transaction open.
    resizing_ = true;
    gate_changed_.wait(lock, [this] { return readers_ == 0; });
    const bool grown = mdb_env_set_mapsize(env_, next) == 0;
    resizing_ = false;
    gate_changed_.notify_all();
    return grown;
}

// Tries all items in one transaction, which costs a single commit. If that fails, each item is
// written again in a transaction of its own, so that one bad event does not take the others with
// it.
void store::put_all(std::span<put_item> items) {
    for (put_item &item : items)
        item.result = put_result::failed;
    if (env_ == nullptr || items.empty()) return;
    bool full = false; // the map was full and could not grow
    auto write_once = [this](std::span<put_item> group) {
        // The transaction belongs to this lambda and is over when it returns, which grow relies
        // on.
        txn_guard t;
        std::uint64_t serial = 0;
        if (mdb_txn_begin(env_, nullptr, 0, &t.txn) != 0 || !next_serial(t.txn, events_, serial))
            return false;
        for (put_item &item : group) {
            item.result = put_in(t.txn, item, serial);
            // One failed item gives up the whole group, because the transaction may hold part of
            // that event. Duplicates, older and deleted ones do not count as failures.
            if (item.result == put_result::failed) return false;
        }
        return noted(t.commit()) == 0;
    };
    // A write that finds the map full is done again in a larger one.
    auto write = [&](std::span<put_item> group) {
        for (;;) {
            // Cleared before each try, or a full map from an earlier one would make another
            // failure look like it.
            map_was_full = false;
            if (write_once(group)) return true;
            if (!map_was_full) return false;
            if (!grow()) {
                full = true;
                return false;
            }
        }
    };
    const auto failed = [&] { return full ? put_result::full : put_result::failed; };
    if (write(items)) return;
    // Results set during the failed try are void, since nothing of it was committed.
    for (put_item &item : items)
        item.result = failed();
    // A single item has already been tried alone, and trying again would end the same way.
    if (items.size() == 1) return;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each item is judged by its own try: one that did not fit must not turn the next one's
        // failure into full.
        full = false;
        if (!write(items.subspan(i, 1))) items[i].result = failed();
    }
}

std::uint64_t store::size_bytes() const {
    MDB_envinfo info{};
    MDB_stat stat{};
    if (env_ == nullptr || mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &stat) != 0)
        return 0;
    // Pages count from zero, hence the one added: a last page of 99 with pages of 4096 bytes gives
    // 409600. This is the used part of the map, not map_size().
    return static_cast<std::uint64_t>(info.me_last_pgno + 1) * stat.ms_psize;
}

std::uint64_t store::commits() const {
    MDB_envinfo info{};
    if (env_ == nullptr || mdb_env_info(env_, &info) != 0) return 0;
    // LMDB's number of the last committed transaction, which a caller can compare with an earlier
    // one to see whether something was written in between.
    return info.me_last_txnid;
}

std::unique_ptr<event_query> store::start_query(std::span<const cJSON *const> filters,
                                                event_query::mode m, std::size_t max_limit,
                                                std::size_t budget) {
    return std::make_unique<store_query>(*this, filters, m, max_limit, budget);
}

bool store::records_of(std::span<const std::uint64_t> serials,
                       std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>> &out) {
    // Declared before the transaction so that it is destroyed after it: the reader is counted out
    // only when its transaction has ended. text_by_id keeps the same order.
    const reading r(*this); // no resize under the transaction
    txn_guard t;
    if (env_ == nullptr || mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t.txn) != 0) return false;
    out.reserve(out.size() + serials.size());
    for (const std::uint64_t serial : serials) {
        key_t k;
        put_be(k, serial, 8);
        MDB_val key = val_of(k), data{};
        // The packed record beside the text holds created_at and id.
        const int rc = mdb_get(t.txn, records_, &key, &data);
        // out may thus get fewer entries than there are serials, so the two cannot be matched by
        // position.
        if (rc == MDB_NOTFOUND) continue; // replaced since the scan
        if (rc != 0) return false;
        const std::string_view bytes(static_cast<const char *>(data.mv_data), data.mv_size);
        if (!packed_record::fits(bytes)) continue;
        const packed_record rec(bytes);
        auto &[created_at, id] = out.emplace_back();
        created_at = rec.created_at();
        std::memcpy(id.data(), rec.id(), 32);
    }
    return true;
}

// id must point to 32 raw bytes, not hex. False stands for an unknown id as well as for a failed
// read, and text is then left as it was.
bool store::text_by_id(const std::uint8_t *id, std::string &text) {
    const reading r(*this); // no resize under the transaction
    txn_guard t;
    if (env_ == nullptr || mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t.txn) != 0) return false;
    const key_t k(reinterpret_cast<const char *>(id), 32);
    MDB_val key = val_of(k), serial{};
    if (mdb_get(t.txn, ids_, &key, &serial) != 0 || serial.mv_size != 8) return false;
    MDB_val data{};
    if (mdb_get(t.txn, events_, &serial, &data) != 0) return false;
    // Copied out because LMDB's pointer is good only while the transaction lasts.
    text.assign(static_cast<const char *>(data.mv_data), data.mv_size);
    return true;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
