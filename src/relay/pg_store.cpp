/*
 * Keeps events and settings in PostgreSQL through one writer connection, guarded by write_lock_,
 * and pools for reading. put_all turns events into parameters, and write_group stores them in one
 * transaction: it takes the authors' locks in order, send_puts pipelines the nostr_put calls, and
 * the results reach the caller's items only after COMMIT. writer_ready must come before each use
 * of the writer, as it replaces a broken connection and keeps the text that unavailable() returns.
 * Reads take a pooled connection and give it back once their query has succeeded. open prepares
 * the schema and the starting serial before the listener thread begins, and the destructor stops
 * that thread.
 */
#if NOSTR_WITH_RELAY

#include "relay/pg_store.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/hex.hpp"
#include "nostr/nip001_kinds.h"
#include "relay/deletion_address.hpp"
#include "relay/pg_query.hpp"
#include "relay/pg_schema.hpp"
#include "relay/store_keys.hpp"

namespace nostr::detail::relay {

namespace {

// The same number that nostr_put tests as p_kind = 5; only for this kind are the two lists of
// targets filled.
constexpr unsigned deletion_kind = 5;

// The address text (kind:pubkey:d) of an event of a replaceable or
// addressable kind; empty for any other.
std::string address_of(const cJSON *event) {
    // The address comes as a C string from cJSON's allocator, so cJSON_free releases it once it is
    // copied. A null pointer becomes the empty string, which put_all stores as a NULL address.
    const std::unique_ptr<char, decltype(&cJSON_free)> text(nostr_event_address(event),
                                                            &cJSON_free);
    return text ? std::string(text.get()) : std::string();
}

// NIP-09, as the LMDB store reads a request: its e tags' ids (as hex), and
// its a tags' addresses of its own author's replaceable or addressable
// kinds, each as the hex of its text, comma-separated.
void deletion_targets(const cJSON *request, const std::string &pubkey, std::string &ids,
                      std::string &addresses) {
    // 64 hex digits and a terminator. The conversion reads 32 bytes from pubkey without looking at
    // its length, so the caller must pass a raw 32-byte key.
    char pubkey_hex[65];
    to_hex(byte_view(reinterpret_cast<const unsigned char *>(pubkey.data()), 32), pubkey_hex);
    const cJSON *tag = nullptr;
    // cJSON's loop does nothing when there is no tags array. A tag such as ["e"], with no second
    // item, yields a null value, which cJSON_IsString rejects below.
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(request, "tags")) {
        const cJSON *name = cJSON_GetArrayItem(tag, 0), *value = cJSON_GetArrayItem(tag, 1);
        if (!cJSON_IsString(name) || !cJSON_IsString(value)) continue;
        const std::string_view letter = name->valuestring;
        if (letter == "e") {
            // The id is decoded and encoded again instead of being copied, so what enters the list
            // is plain hex without commas, as nostr_put splits the list at commas and decodes each
            // piece.
            const keys::key_t id = keys::hex32(value->valuestring);
            if (id.empty()) continue;
            if (!ids.empty()) ids.push_back(',');
            ids += pg::hex(id);
        } else if (letter == "a") {
            const std::string_view address = value->valuestring;
            // Leaves out addresses of other authors. Those kept are sent as hex because a d value
            // is free text: one containing a comma would otherwise be split into two addresses.
            if (!own_deletable_address(address, pubkey_hex)) continue;
            if (!addresses.empty()) addresses.push_back(',');
            addresses += pg::hex(address);
        }
    }
}

// The advisory lock of an author: the first 8 bytes of the pubkey.
std::int64_t lock_of(const std::string &pubkey) {
    // PostgreSQL's lock keys are signed, so a pubkey starting with eight ff bytes gives -1. Two
    // authors who share their first 8 bytes share a lock, which costs them waiting but doesn't mix
    // up their events.
    return static_cast<std::int64_t>(
        load_be64(reinterpret_cast<const unsigned char *>(pubkey.data())));
}

// pg_total_relation_size includes a table's indexes and its out-of-line storage. The tables are
// named one by one, so a table added to the schema counts only once it is added here too.
constexpr const char *size_sql = "SELECT (pg_total_relation_size('nostr_events') + "
                                 "pg_total_relation_size('nostr_tags') + "
                                 "pg_total_relation_size('nostr_deleted_ids') + "
                                 "pg_total_relation_size('nostr_deleted_addresses') + "
                                 "pg_total_relation_size('nostr_settings'))::bigint";

// Returns 0 when the query fails; callers take 0 to mean that no figure is known, not that the
// store is empty.
std::uint64_t size_on(PGconn *c) {
    const pg::result r = pg::exec(c, size_sql);
    return pg::ok(r) && PQntuples(r.get()) == 1
               ? static_cast<std::uint64_t>(pg::int8_at(r.get(), 0, 0))
               : 0;
}

// The twelve parameters follow the order of nostr_put's arguments, and put_all must append them to
// args in that same order. The casts fix the type of each, as numbers are passed as decimal text.
constexpr const char *put_sql =
    "SELECT outcome, stored_serial, removed FROM nostr_put($1::bytea, $2::bytea, $3::integer, "
    "$4::bigint, $5::text, $6::bigint, $7::bytea, $8::text, $9::text, $10::text, $11::text, "
    "$12::text)";

} // namespace

// One item of a group: its statement's parameters, and what the database
// said of it (applied to the item only once the transaction commits).
struct pg_store::pending {
    // Points into the span given to put_all, so it is valid only during that call.
    put_item *item = nullptr;
    std::int64_t lock = 0;
    // Kept after sending, since the same statement may be sent again on a new connection or alone.
    pg::params args;
    put_result result = put_result::failed;
    std::uint64_t serial = 0;
    std::vector<std::string> removed;
    // What listeners are told: the id in hex, joined with commas and split again in SQL.
    std::string id_hex;
};

// Without a separate read address both pools connect to the primary.
pg_store::pg_store(const std::string &uri, const std::string &read_uri)
    : writers_(uri), readers_(read_uri.empty() ? uri : read_uri) {}

// The thread must be joined here, before the members it uses are destroyed; destroying a
// std::thread that is still joinable would end the program. A store opened without listening has
// no thread to join.
pg_store::~pg_store() {
    {
        // The flag is set under the mutex so that a waiter that has tested it but isn't asleep yet
        // can't miss the notification below.
        const std::lock_guard<std::mutex> g(stop_lock_);
        stopping_ = true;
    }
    stop_changed_.notify_all();
    if (listener_.joinable()) listener_.join();
}

// Returns null with why set if an address is malformed, a server can't be reached or the schema
// can't be prepared. The connection that ran the migration goes on as the writer.
std::unique_ptr<pg_store> pg_store::open(const std::string &uri, const std::string &read_uri,
                                         bool listen, std::string &why) {
    if (!pg::check_uri(uri, why) || (!read_uri.empty() && !pg::check_uri(read_uri, why)))
        return nullptr;
    std::unique_ptr<pg_store> s(new pg_store(uri, read_uri));
    pg::conn c = pg::connect(uri, why);
    // The migration has to come first, because in a new database nostr_events, read below, doesn't
    // exist before it.
    if (!c || !pg::migrate(c.get(), why)) return nullptr;
    if (!read_uri.empty()) {
        // The standby's schema is the primary's, once replayed: only its
        // reachability is checked here.
        pg::conn r = s->readers_.take(why);
        if (!r) return nullptr;
        s->readers_.give(std::move(r));
    }
    // Taken from the primary, where an empty table gives 0; serials are generated from 1 upwards,
    // so 0 lies below them all.
    const pg::result last = pg::exec(c.get(), "SELECT coalesce(max(serial), 0) FROM nostr_events");
    if (!pg::ok(last)) {
        why = "cannot read the events table";
        return nullptr;
    }
    s->watermark_ = static_cast<std::uint64_t>(pg::int8_at(last.get(), 0, 0));
    s->own_backends_.insert(PQbackendPID(c.get()));
    s->writer_ = std::move(c);
    pg_store *self = s.get();
    // Started last, when the watermark, the backend's PID and the writer are set, so these were
    // written without locks. The thread holds the plain pointer because s is a local that is moved
    // out on return, while the object stays where it is.
    if (listen) s->listener_ = std::thread([self] { self->listen_loop(); });
    return s;
}

// Returns a copy made under the lock, as the writer may change the text at the same time. Empty
// means that the last attempt to connect worked.
std::string pg_store::unavailable() const {
    const std::lock_guard<std::mutex> g(state_lock_);
    return unavailable_;
}

// A writer connection, made again (with the pool's back-off) when the last
// one broke.
bool pg_store::writer_ready() {
    // PQstatus tells what libpq last saw and doesn't ask the server. A connection cut since then
    // still passes here, and the loss shows only when the next command fails.
    if (writer_ && PQstatus(writer_.get()) == CONNECTION_OK) return true;
    writer_.reset();
    std::string why;
    writer_ = writers_.take(why);
    const std::lock_guard<std::mutex> g(state_lock_);
    if (!writer_) {
        unavailable_ = why.empty() ? "the database cannot be reached" : why;
        return false;
    }
    unavailable_.clear();
    // A new connection has a new server process, so its PID joins the set. foreign_lock_ is taken
    // while state_lock_ is held; code that needs both must keep this order or risk a deadlock.
    const std::lock_guard<std::mutex> f(foreign_lock_);
    own_backends_.insert(PQbackendPID(writer_.get()));
    return true;
}

// The puts of a group in pipeline mode: a chunk of statements sent without
// waiting for each answer, then their answers read in order, so that a group
// costs a few round trips to the server instead of one per event.
bool pg_store::send_puts(PGconn *c, std::span<pending> group) {
    // Bounds how many answers can pile up unread: if everything were sent first, the server could
    // block on writing answers while this side blocks on sending. A group of 600 goes out as 256,
    // 256 and 88.
    constexpr std::size_t chunk = 256;
    if (PQenterPipelineMode(c) != 1) return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < group.size(); at += chunk) {
        const std::size_t end = std::min(group.size(), at + chunk);
        for (std::size_t i = at; ok && i < end; ++i)
            ok = pg::send(c, put_sql, group[i].args);
        // In pipeline mode the server may hold its answers back until a sync; the flush request
        // makes it send them now, without which the reads below could wait forever.
        ok = ok && PQsendFlushRequest(c) == 1 && PQflush(c) == 0;
        for (std::size_t i = at; ok && i < end; ++i) {
            const pg::result r(PQgetResult(c));
            // nostr_put returns its outcome row in each case, so a result without rows counts as a
            // failure.
            ok = r && PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) >= 1;
            if (ok) {
                pending &p = group[i];
                const int outcome = pg::int4_at(r.get(), 0, 0);
                // The item may be on its second attempt, and texts from the first must not be
                // reported twice.
                p.removed.clear();
                // Row 0 carries the outcome and the serial; the rows after it carry one removed
                // text each, in the third column.
                for (int row = 1; row < PQntuples(r.get()); ++row)
                    p.removed.emplace_back(pg::bytes_at(r.get(), row, 2));
                // Mirrors the codes of nostr_put, where 3, deleted, falls to the last branch. A
                // code added there needs its own branch here.
                p.result = outcome == 0   ? put_result::stored
                           : outcome == 1 ? put_result::duplicate
                           : outcome == 2 ? put_result::older
                                          : put_result::deleted;
                p.serial = static_cast<std::uint64_t>(pg::int8_at(r.get(), 0, 1));
            }
            // Each statement's results end with a null.
            const pg::result end_of(PQgetResult(c));
            ok = ok && !end_of;
        }
    }
    // Out of the pipeline: what is left of it (after a failure, the
    // statements the server skipped) is read up to the sync.
    if (PQpipelineSync(c) != 1) return false;
    for (;;) {
        const pg::result r(PQgetResult(c));
        if (!r) {
            // In a pipeline a null result merely separates two statements, so the loop reads on
            // until the sync. On a lost connection nulls would come without end, hence the check.
            if (PQstatus(c) != CONNECTION_OK) return false;
            continue;
        }
        if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
    }
    // Leaving the pipeline is tried even when a statement failed, because the caller's ROLLBACK
    // needs the connection back in its normal mode.
    return PQexitPipelineMode(c) == 1 && ok;
}

// Stores a group whole or not at all, with write_lock_ held by the caller. On false the items keep
// put_result::failed, and broken tells a lost connection, where another attempt makes sense, from
// a refusal by the database. It stays false when no connection could be made at all.
bool pg_store::write_group(std::span<pending> group, bool &broken) {
    broken = false;
    if (!writer_ready()) return false;
    PGconn *c = writer_.get();
    const auto fail = [&] {
        // A live connection is rolled back and kept, which also releases the authors' locks; a
        // dead one is dropped, and the server ends its transaction by itself.
        broken = PQstatus(c) != CONNECTION_OK;
        if (broken) {
            writer_.reset();
        } else {
            pg::exec(c, "ROLLBACK");
        }
        return false;
    };
    if (!pg::ok(pg::exec(c, "BEGIN"))) return fail();
    std::vector<std::int64_t> locks;
    for (const pending &p : group)
        locks.push_back(p.lock);
    // Taking locks in one fixed order prevents deadlock: if one relay held author 3 and wanted 7
    // while another held 7 and wanted 3, neither could go on. Repeats are dropped, as a group
    // often has several events of one author.
    std::sort(locks.begin(), locks.end());
    locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
    std::string list = "{";
    for (const std::int64_t k : locks) {
        // The list already holds its opening brace, so a size above 1 means that a key precedes
        // this one. Keys -5, 3 and 12 give {-5,3,12}, PostgreSQL's array form.
        if (list.size() > 1) list.push_back(',');
        list += std::to_string(k);
    }
    list.push_back('}');
    if (!pg::ok(pg::exec(c,
                         "SELECT pg_advisory_xact_lock(k) FROM unnest($1::bigint[]) k ORDER BY k",
                         pg::params().text(list))))
        return fail();
    if (!send_puts(c, group)) return fail();
    std::string stored_ids;
    for (pending &p : group) {
        // Duplicates, older versions and deleted events changed nothing in the tables, so
        // listeners aren't told of them.
        if (p.result != put_result::stored) continue;
        if (!stored_ids.empty()) stored_ids.push_back(',');
        stored_ids += p.id_hex;
    }
    // Delivered to the listeners when, and only if, the transaction commits.
    if (!stored_ids.empty() && !pg::ok(pg::exec(c,
                                                "SELECT pg_notify('nostr_events', x) FROM "
                                                "unnest(string_to_array($1::text, ',')) x",
                                                pg::params().text(stored_ids))))
        return fail();
    if (!pg::ok(pg::exec(c, "COMMIT"))) return fail();
    ++commits_;
    // Results are copied out only after the commit, so an item is not marked stored on the
    // strength of a transaction that was undone. The loop runs under the lock that guards the set
    // of own backends.
    const std::lock_guard<std::mutex> g(foreign_lock_);
    for (pending &p : group) {
        p.item->result = p.result;
        p.item->serial = p.serial;
        p.item->removed = std::move(p.removed);
        if (p.result == put_result::stored) remember(p.serial);
    }
    return true;
}

// Tries the whole group in one transaction, then, if that fails, each event in its own. The
// outcome is read from each item's result.
void pg_store::put_all(std::span<put_item> items) {
    // Set first, so that an early return leaves each item marked as failed and not with a result
    // from before.
    for (put_item &item : items)
        item.result = put_result::failed;
    if (items.empty()) return;
    std::vector<pending> group;
    group.reserve(items.size());
    for (put_item &item : items) {
        // Declared inside the loop body because p may refer to it until the item's parameters are
        // complete.
        prepared_event local;
        if (item.prepared == nullptr) local = prepare_event(item.event);
        const prepared_event &p = item.prepared != nullptr ? *item.prepared : local;
        if (!p.ok) return; // never so for a validated event
        pending &q = group.emplace_back();
        q.item = &item;
        q.lock = lock_of(p.pubkey);
        q.id_hex = pg::hex(p.id);
        std::string names, values;
        for (const auto &[index, prefix] : p.entries) {
            // A tag entry is the letter, the value and one closing byte. For t and nostr that is 7
            // bytes, from which substr(1, 5) takes the value.
            if (index != keys::by_tag || prefix.size() < 2) continue;
            names.push_back(prefix[0]);
            if (!values.empty()) values.push_back(',');
            // The x keeps an empty value visible. A single empty value is sent as x, whereas an
            // empty list would tell nostr_put that there are no tags; an empty value beside ab
            // gives x,x6162. The n-th letter in names belongs to the n-th value.
            values.push_back('x');
            values += pg::hex(std::string_view(prefix).substr(1, prefix.size() - 2));
        }
        std::string del_ids, del_addresses;
        if (p.kind == deletion_kind) deletion_targets(item.event, p.pubkey, del_ids, del_addresses);
        q.args.bytes(p.id)
            .bytes(p.pubkey)
            .text(std::to_string(p.kind))
            .text(std::to_string(p.created_at));
        // NULL and not an empty text: nostr_put checks for versions only when the address isn't
        // NULL, and the unique index on addresses leaves NULLs out, so ordinary events don't
        // collide.
        if (std::string address = address_of(item.event); !address.empty())
            q.args.text(std::move(address));
        else
            q.args.null();
        // A time past INT64_MAX doesn't fit the bigint column and would fail the statement, and
        // with it the group, so it is stored as no expiration.
        if (const std::optional<std::uint64_t> at = expiration_of(item.event);
            at && *at <= static_cast<std::uint64_t>(INT64_MAX))
            q.args.text(std::to_string(*at));
        else
            q.args.null();
        q.args.bytes(p.record)
            .text(std::string(item.text))
            .text(std::move(names))
            .text(std::move(values))
            .text(std::move(del_ids))
            .text(std::move(del_addresses));
    }
    // Taken only after the parameters are built, so that hashing out the tags and targets doesn't
    // hold up other writers.
    const std::lock_guard<std::mutex> g(write_lock_);
    bool broken = false;
    if (write_group(group, broken)) return;
    // A connection lost mid-group is made again once: the group may have
    // been committed before the loss, and then its events are duplicates.
    if (broken && write_group(group, broken)) return;
    // A lone event has no group to be separated from, so sending it again would only repeat the
    // failure.
    if (group.size() == 1) return;
    // One statement the server rejects undoes the whole transaction. Sent singly, the other events
    // are stored and just the rejected one stays failed; each gets one more attempt if the
    // connection breaks under it.
    for (std::size_t i = 0; i < group.size(); ++i)
        if (!write_group(std::span<pending>(group).subspan(i, 1), broken) && broken)
            write_group(std::span<pending>(group).subspan(i, 1), broken);
}

// Deletes at most max_events expired events, the earliest expiration first, and appends their
// texts to removed. True also when nothing had expired; the rows in nostr_tags go with their
// events by the cascade.
bool pg_store::remove_expired(std::uint64_t now, std::size_t max_events,
                              std::vector<std::string> &removed) {
    const std::lock_guard<std::mutex> g(write_lock_);
    if (!writer_ready()) return false;
    // PostgreSQL's DELETE has no LIMIT, hence the inner SELECT. Both numbers are capped at
    // INT64_MAX, beyond which the cast to bigint would fail.
    const pg::result r =
        pg::exec(writer_.get(),
                 "DELETE FROM nostr_events WHERE serial IN (SELECT serial FROM nostr_events "
                 "WHERE expires_at <= $1::bigint ORDER BY expires_at LIMIT $2::bigint) "
                 "RETURNING text",
                 pg::params()
                     .text(std::to_string(std::min<std::uint64_t>(now, INT64_MAX)))
                     .text(std::to_string(std::min<std::size_t>(max_events, INT64_MAX))));
    if (!pg::ok(r)) {
        if (PQstatus(writer_.get()) != CONNECTION_OK) writer_.reset();
        return false;
    }
    if (PQntuples(r.get()) > 0) ++commits_;
    for (int row = 0; row < PQntuples(r.get()); ++row)
        removed.emplace_back(pg::bytes_at(r.get(), row, 0));
    // The writer's turn every second also keeps the size for the metrics.
    const auto at = std::chrono::steady_clock::now();
    // Measuring the tables is spread out to once in 10 seconds at most. A failed measurement gives
    // 0 and leaves the last figure in place.
    if (at >= next_size_) {
        next_size_ = at + std::chrono::seconds(10);
        if (const std::uint64_t bytes = size_on(writer_.get()); bytes != 0) size_ = bytes;
    }
    return true;
}

// Appends the time and id of each serial found, in no set order. Serials without a row are left
// out, so the output may be shorter than the input and doesn't line up with it; an empty input
// becomes {} and matches nothing.
bool pg_store::records_of(
    std::span<const std::uint64_t> serials,
    std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>> &out) {
    std::string list = "{";
    for (const std::uint64_t s : serials) {
        if (list.size() > 1) list.push_back(',');
        list += std::to_string(s);
    }
    list.push_back('}');
    std::string why;
    pg::conn c = readers_.take(why);
    if (!c) return false;
    const pg::result r = pg::exec(
        c.get(), "SELECT created_at, id FROM nostr_events WHERE serial = ANY($1::bigint[])",
        pg::params().text(std::move(list)));
    // On failure the connection isn't given back, so a later reader doesn't get it from the pool.
    if (!pg::ok(r)) return false;
    readers_.give(std::move(c));
    out.reserve(out.size() + static_cast<std::size_t>(PQntuples(r.get())));
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        const std::string_view id = pg::bytes_at(r.get(), row, 1);
        if (id.size() != 32) continue;
        auto &[created_at, bytes] = out.emplace_back();
        created_at = static_cast<std::uint64_t>(pg::int8_at(r.get(), row, 0));
        std::memcpy(bytes.data(), id.data(), 32);
    }
    return true;
}

// id must point to 32 bytes. False covers both an unknown id and a failed query, and text is left
// as it was in either case.
bool pg_store::text_by_id(const std::uint8_t *id, std::string &text) {
    std::string why;
    pg::conn c = readers_.take(why);
    if (!c) return false;
    const pg::result r =
        pg::exec(c.get(), "SELECT text FROM nostr_events WHERE id = $1::bytea",
                 pg::params().bytes(std::string(reinterpret_cast<const char *>(id), 32)));
    if (!pg::ok(r)) return false;
    readers_.give(std::move(c));
    if (PQntuples(r.get()) != 1) return false;
    text.assign(pg::bytes_at(r.get(), 0, 0));
    return true;
}

// A relay's metrics read the figure the writer keeps (see remove_expired),
// so that the service thread never waits on the database; the operator's
// tools, whose store has no writer turning, ask the database.
std::uint64_t pg_store::size_bytes() const {
    if (const std::uint64_t kept = size_.load(); kept != 0) return kept;
    std::string why;
    // Taking a connection changes the pool, which a const method couldn't do otherwise.
    auto &self = const_cast<pg_store &>(*this);
    pg::conn c = self.readers_.take(why);
    if (!c) return 0;
    const std::uint64_t bytes = size_on(c.get());
    self.readers_.give(std::move(c));
    return bytes;
}

// Pages by serial and not by offset, so events deleted between pages don't shift the ones that
// follow. True when f stops the walk, too; false means a query failed, perhaps after f has seen
// some texts.
bool pg_store::each_text(const std::function<bool(std::string_view)> &f) {
    std::string why;
    pg::conn c = readers_.take(why);
    if (!c) return false;
    // A thousand at a time, in the order stored.
    std::uint64_t after = 0;
    for (;;) {
        const pg::result r = pg::exec(c.get(),
                                      "SELECT serial, text FROM nostr_events WHERE serial > "
                                      "$1::bigint ORDER BY serial LIMIT 1000",
                                      pg::params().text(std::to_string(after)));
        if (!pg::ok(r)) return false;
        const int n = PQntuples(r.get());
        for (int row = 0; row < n; ++row) {
            // Advanced before f runs; the last row's serial is where the next page starts.
            after = static_cast<std::uint64_t>(pg::int8_at(r.get(), row, 0));
            if (!f(pg::bytes_at(r.get(), row, 1))) {
                readers_.give(std::move(c));
                return true;
            }
        }
        // A short page is the last one: 2500 events come as 1000, 1000 and 500. With exactly 2000
        // a third query returns no rows and ends the loop.
        if (n < 1000) break;
    }
    readers_.give(std::move(c));
    return true;
}

bool pg_store::count_kinds(std::vector<std::pair<unsigned, std::uint64_t>> &out) {
    out.clear();
    std::string why;
    pg::conn c = readers_.take(why);
    if (!c) return false;
    const pg::result r = pg::exec(
        c.get(), "SELECT kind, count(*)::bigint FROM nostr_events GROUP BY kind ORDER BY kind");
    if (!pg::ok(r)) return false;
    readers_.give(std::move(c));
    for (int row = 0; row < PQntuples(r.get()); ++row)
        out.emplace_back(static_cast<unsigned>(pg::int4_at(r.get(), row, 0)),
                         static_cast<std::uint64_t>(pg::int8_at(r.get(), row, 1)));
    return true;
}

// Inserts or overwrites in one statement, so a key has one value at a time. The empty key is
// refused here, though an empty value is allowed.
bool pg_store::put_setting(std::string_view key, std::string_view value) {
    if (key.empty()) return false;
    const std::lock_guard<std::mutex> g(write_lock_);
    if (!writer_ready()) return false;
    return pg::ok(pg::exec(writer_.get(),
                           "INSERT INTO nostr_settings (key, value) VALUES ($1::bytea, $2::bytea) "
                           "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                           pg::params().bytes(std::string(key)).bytes(std::string(value))));
}

// Erasing a key that isn't there succeeds, since a DELETE that matches no row is no error.
bool pg_store::erase_setting(std::string_view key) {
    if (key.empty()) return false;
    const std::lock_guard<std::mutex> g(write_lock_);
    if (!writer_ready()) return false;
    return pg::ok(pg::exec(writer_.get(), "DELETE FROM nostr_settings WHERE key = $1::bytea",
                           pg::params().bytes(std::string(key))));
}

bool pg_store::each_setting(const std::function<void(std::string_view, std::string_view)> &f) {
    std::string why;
    // Read through the writers' pool, that is from the primary, so a setting just saved is seen
    // even when a standby lags behind.
    pg::conn c = writers_.take(why);
    if (!c) return false;
    const pg::result r = pg::exec(c.get(), "SELECT key, value FROM nostr_settings ORDER BY key");
    if (!pg::ok(r)) return false;
    // The rows live in the result and not in the connection, which can therefore go back before f
    // is called.
    writers_.give(std::move(c));
    for (int row = 0; row < PQntuples(r.get()); ++row)
        f(pg::bytes_at(r.get(), row, 0), pg::bytes_at(r.get(), row, 1));
    return true;
}

// As the LMDB store: the matches found a query's budget at a time (on the
// primary), and removed in one statement each, until none are left.
bool pg_store::remove_matching(std::span<const cJSON *const> filters,
                               std::vector<std::string> &removed) {
    for (int round = 0; round < 10000; ++round) {
        // Searching the primary matters for the rounds: a standby that hasn't replayed the last
        // DELETE would return the same serials again.
        pg_query q(*this, filters, event_query::mode::serials, SIZE_MAX, count_budget, true);
        if (q.scan(std::chrono::steady_clock::time_point::max()) != event_query::status::done)
            return false;
        const std::vector<std::uint64_t> serials = q.take_serials();
        if (serials.empty()) return true;
        std::string list = "{";
        for (const std::uint64_t s : serials) {
            if (list.size() > 1) list.push_back(',');
            list += std::to_string(s);
        }
        list.push_back('}');
        // Taken anew in each round and released at its end, so other writers get their turn during
        // a long removal. RETURNING gives only rows this statement deleted, so an event that
        // vanished since the scan isn't reported.
        const std::lock_guard<std::mutex> g(write_lock_);
        if (!writer_ready()) return false;
        const pg::result r =
            pg::exec(writer_.get(),
                     "DELETE FROM nostr_events WHERE serial = ANY($1::bigint[]) RETURNING text",
                     pg::params().text(std::move(list)));
        if (!pg::ok(r)) return false;
        ++commits_;
        for (int row = 0; row < PQntuples(r.get()); ++row)
            removed.emplace_back(pg::bytes_at(r.get(), row, 0));
        // An exact scan found all the matches, and they are gone now. An approximate one may have
        // left some, so another round looks again.
        if (!q.approximate()) return true;
    }
    return true;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
