// The store a relay's --db names: a postgresql:// (or postgres://) URI is a
// PostgreSQL store, anything else a directory for an LMDB store.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "relay/event_store.hpp"

namespace nostr::detail::relay {

struct store_place {
    std::string where;        // the directory or the URI
    std::string read_uri;     // PostgreSQL: a standby for the reads, or empty
    std::size_t map_size = 0; // LMDB: the map to start with, in bytes
    std::size_t max_map = 0;  // LMDB: the most it may grow to (0: no growth)
    bool live = true;         // PostgreSQL: listen for other processes' events
};

// Whether where names a PostgreSQL database.
bool is_database_uri(const std::string &where) noexcept;

// Opens (creating) the store. Null on failure, with why set to one line.
std::unique_ptr<event_store> open_event_store(const store_place &place, std::string &why);

// The last failure's line of open_event_store on this thread, or one noted
// by its caller.
const std::string &last_store_error() noexcept;
void note_store_error(std::string why);

} // namespace nostr::detail::relay
