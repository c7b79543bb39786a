/*
 * Chooses a backend from the form of the place's string, opens it, and hands the caller either the
 * store or one line of reason. That line is also kept per thread, so it can be read after the
 * caller's own string is gone.
 */
#if NOSTR_WITH_RELAY

#include "relay/open_store.hpp"

#include "relay/pg_conn.hpp"
#include "relay/pg_store.hpp"
#include "relay/store.hpp"

namespace nostr::detail::relay {

namespace {

thread_local std::string last_error;

} // namespace

bool is_database_uri(const std::string &where) noexcept {
    return pg::is_uri(where);
}

const std::string &last_store_error() noexcept {
    return last_error;
}

void note_store_error(std::string why) {
    last_error = std::move(why);
}

std::unique_ptr<event_store> open_event_store(const store_place &place, std::string &why) {
    why.clear();
    std::unique_ptr<event_store> opened;
    if (is_database_uri(place.where)) {
        opened = pg_store::open(place.where, place.read_uri, place.live, why);
    } else if (!place.read_uri.empty()) {
        why = "a read URI goes with a postgresql:// database only";
    } else {
        auto lmdb = std::make_unique<store>();
        if (lmdb->open(place.where, place.map_size, place.max_map))
            opened = std::move(lmdb);
        else
            why = "cannot open the store in " + place.where;
    }
    // Runs on success too: why was cleared at the start, so opening an LMDB store wipes an earlier
    // failure's line.
    last_error = why;
    return opened;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
