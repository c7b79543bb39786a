// The store a relay's --db names: a directory is an LMDB store.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "relay/event_store.hpp"

namespace nostr::detail::relay {

// Opens (creating) the store at where. For LMDB, the map starts at
// map_size_bytes and may double up to max_map_bytes. Null on failure.
std::unique_ptr<event_store> open_event_store(const std::string &where, std::size_t map_size_bytes,
                                              std::size_t max_map_bytes);

} // namespace nostr::detail::relay
