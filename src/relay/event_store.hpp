// What the relay asks of the database its events live in, whichever it is:
// LMDB in a directory (relay/store.hpp) or a PostgreSQL server that several
// relay processes share (relay/pg_store.hpp). Both give every event the same
// answer under NIP-01's kind rules, NIP-09 deletion and NIP-40 expiration,
// and every REQ, COUNT and NEG-OPEN the same events.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

namespace nostr::detail::relay {

class search_index;

enum class put_result {
    stored,
    duplicate, // the same id is stored
    older,     // a newer event holds its replaceable address
    deleted,   // its author asked for it to be deleted (NIP-09)
    failed,    // the database refused; nothing was written
    full,      // the store is full and may not grow; nothing was written
};

// What storing an event needs of its tree, worked out before the write
// transaction so that the writer only writes: its id and author as bytes,
// and its index entries without their created_at and serial. ok is false
// for a tree that lacks them.
struct prepared_event {
    bool ok = false;
    std::string id, pubkey;
    std::uint64_t created_at = 0;
    unsigned kind = 0;
    std::vector<std::pair<int, std::string>> entries; // index number, key prefix
    std::string record;                               // packed (relay/packed_record.hpp)
};

// Reads the event only; safe on any thread.
prepared_event prepare_event(const cJSON *event);

// NIP-40: the time in the event's first expiration tag, when it is a number.
std::optional<std::uint64_t> expiration_of(const cJSON *event);

// One event of a group to store, and what became of it. prepared, when set,
// is prepare_event(event). serial is the stored event's serial number (one
// more than any before it stored by the same process).
struct put_item {
    const cJSON *event = nullptr;
    std::string_view text;
    put_result result = put_result::failed;
    const prepared_event *prepared = nullptr;
    std::uint64_t serial = 0;
    // The texts of the events that storing this one removed: the versions it
    // replaced, and for a deletion request (kind 5) what it deleted.
    std::vector<std::string> removed{};
};

// Direct messages (4), chat and file messages (14, 15), seals (13) and gift
// wraps (1059): served only to the author and the people they name (NIP-17,
// NIP-42).
constexpr bool is_private_kind(unsigned kind) noexcept {
    return kind == 4 || kind == 13 || kind == 14 || kind == 15 || kind == 1059;
}

// The most index entries one REQ (all its filters together) reads, so that a
// REQ whose filters match almost nothing cannot walk the whole store.
inline constexpr std::size_t req_budget = 200000;
// The same for a COUNT; past it the count is marked approximate.
inline constexpr std::size_t count_budget = 1000000;

// One REQ's or COUNT's reading of the store, done in slices that may run on
// any thread, one slice at a time: scan() until it is done, then, for a REQ,
// emit() the answer a part at a time as the connection takes it.
class event_query {
  public:
    // serials: every match's serial, as a COUNT finds them (NIP-77).
    enum class mode { req, count, serials };
    enum class status { more, done, failed };

    virtual ~event_query() = default;

    // Reads on until the scan is done, or until deadline has passed.
    virtual status scan(std::chrono::steady_clock::time_point deadline) = 0;

    // After scan gave done, for a COUNT: the distinct events that match; when
    // approximate, the budget ran out first and count is those found so far.
    virtual std::uint64_t count() const noexcept = 0;
    virtual bool approximate() const noexcept = 0;

    // After scan gave done, for serials: each distinct match's serial, ascending.
    virtual std::vector<std::uint64_t> take_serials() noexcept = 0;

    // After scan gave done, for a REQ: calls f with the text of each next
    // event of the answer, newest first, until max_bytes of text have gone
    // (at least one event); done once the whole answer has.
    virtual status emit(std::size_t max_bytes, const std::function<void(std::string_view)> &f) = 0;

    // Whether the answer covers the event stored as serial, which reached a
    // live subscription while the query ran: when not, it goes out live.
    virtual bool covers(std::uint64_t serial) const noexcept = 0;

    // Private messages (see is_private_kind) are emitted only to the reader
    // set here when it wrote them or a p tag names it: with no reader, none.
    virtual void set_reader(std::string pubkey_hex) = 0;

    // The answer's events not yet emitted.
    virtual std::size_t left() const noexcept = 0;
};

// An event stored by another relay process on the same database, for this
// one's live subscriptions.
struct foreign_event {
    std::uint64_t serial = 0;
    std::string text;
};

class event_store {
  public:
    event_store() = default;
    virtual ~event_store() = default;
    event_store(const event_store &) = delete;
    event_store &operator=(const event_store &) = delete;

    // Stores the events of items in their order, each with the result a put
    // of it alone would give after the ones before it (a repeated id is a
    // duplicate, the later of two versions of an address replaces the
    // earlier), in one transaction. Returns after that commit is durable.
    // When the database refuses any of them, the group is done again one
    // event per transaction, so that only the refused events fail.
    virtual void put_all(std::span<put_item> items) = 0;

    // put_all of one event.
    put_result put(const cJSON *event, std::string_view text);

    // Removes the events whose NIP-40 expiration is at or before now (up to
    // max_events of them, oldest expiry first) in one transaction, and adds
    // their texts to removed. False when the store could not be written.
    virtual bool remove_expired(std::uint64_t now, std::size_t max_events,
                                std::vector<std::string> &removed) = 0;

    // A REQ's or COUNT's reading (event_query). filters: each one
    // nostr_filter_validate accepts, read here and not kept. max_limit caps
    // each filter's limit (a COUNT counts past it only when the filter has no
    // limit of its own); budget is in index entries. Throws std::bad_alloc.
    virtual std::unique_ptr<event_query> start_query(std::span<const cJSON *const> filters,
                                                     event_query::mode m, std::size_t max_limit,
                                                     std::size_t budget) = 0;

    // Calls f with the text of each stored event that matches filter, newest
    // first, at most limit of them (a query in one go). False when the store
    // could not be read.
    bool query(const cJSON *filter, std::size_t limit,
               const std::function<void(std::string_view)> &f);

    // The created_at and id of each stored event whose serial is in serials
    // (ascending), those gone since left out.
    virtual bool
    records_of(std::span<const std::uint64_t> serials,
               std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>> &out) = 0;
    // The stored text of the event with this id (32 bytes); false when there
    // is none or the store could not be read.
    virtual bool text_by_id(const std::uint8_t *id, std::string &text) = 0;

    // The bytes the store takes.
    virtual std::uint64_t size_bytes() const = 0;
    // The number of write transactions committed so far.
    virtual std::uint64_t commits() const = 0;

    // For the operator's tools: each stored text, oldest first, until f
    // returns false (false when the store could not be read), and the number
    // of stored events of each kind.
    virtual bool each_text(const std::function<bool(std::string_view)> &f) = 0;
    virtual bool count_kinds(std::vector<std::pair<unsigned, std::uint64_t>> &out) = 0;

    // Events that other processes stored since the last call, for a store
    // that several relay processes share; wake is called (from any thread)
    // when there are some. None for a store of one process.
    virtual std::vector<foreign_event> take_foreign() { return {}; }
    virtual void on_foreign(std::function<void()> wake) { (void)wake; }
    // Why an EVENT cannot be stored now (the database is out of reach), or
    // empty.
    virtual std::string unavailable() const { return {}; }

    // What the operator decided while the relay ran (relay/moderation.hpp),
    // kept beside the events so that it outlives a restart; written by the
    // writer's thread only. A store that keeps no settings reads as empty
    // and refuses to write them.
    virtual bool put_setting(std::string_view key, std::string_view value) {
        (void)key;
        (void)value;
        return false;
    }
    virtual bool erase_setting(std::string_view key) {
        (void)key;
        return false;
    }
    // Calls f with each setting, in key order. False when unreadable.
    virtual bool each_setting(const std::function<void(std::string_view, std::string_view)> &f) {
        (void)f;
        return true;
    }
    // Removes every stored event that one of filters matches (private
    // messages included; NIP-62, NIP-86 banevent), adding their texts to
    // removed; on the writer's thread. False when the store could not be
    // read or written.
    virtual bool remove_matching(std::span<const cJSON *const> filters,
                                 std::vector<std::string> &removed) {
        (void)filters;
        (void)removed;
        return false;
    }

    // The NIP-50 index that queries with a "search" take their candidates
    // from; null (the default) leaves such filters matching nothing. Set
    // before any query; it must outlive the store's use.
    void attach_search(const search_index *index) noexcept { search_ = index; }
    const search_index *search() const noexcept { return search_; }

  protected:
    const search_index *search_ = nullptr;
};

} // namespace nostr::detail::relay
