// NIP-62 requests to vanish: a kind-62 event whose relay tag names this relay
// (or ALL_RELAYS) removes every event of its author up to its created_at,
// and the gift wraps p-tagged to the author up to then; those stay refused
// afterwards (relay/moderation.hpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>

namespace nostr::detail::relay {

class moderation;
class event_store;

inline constexpr unsigned vanish_kind = 62;

// Whether the event (valid, of any kind) is a request to vanish from this
// relay: kind 62 with a relay tag that names_relay accepts or ALL_RELAYS.
bool asks_to_vanish(const cJSON *event, const std::function<bool(const char *)> &names_relay);

// Honours a request to vanish (text: the event as received, kept for the
// operator's records), on the writer's thread: the key is refused first, then
// its events are removed, their texts added to removed. False when the store
// failed (what was removed stays removed; the key is refused anyway).
bool honour_vanish(event_store &events, moderation &m, const cJSON *request, std::string_view text,
                   std::vector<std::string> &removed);

} // namespace nostr::detail::relay
