#if NOSTR_WITH_RELAY

#include "relay/open_store.hpp"

#include "relay/store.hpp"

namespace nostr::detail::relay {

std::unique_ptr<event_store> open_event_store(const std::string &where, std::size_t map_size_bytes,
                                              std::size_t max_map_bytes) {
    auto lmdb = std::make_unique<store>();
    if (!lmdb->open(where, map_size_bytes, max_map_bytes)) return nullptr;
    return lmdb;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
