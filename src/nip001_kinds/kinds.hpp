// The class of a kind, for the kind rules and the proof-of-work checks.
#pragma once

#include <cjson/cJSON.h>

namespace nostr::detail {

// A NOSTR_KIND_* class, or NOSTR_ERROR_INVALID_INPUT outside 0..65535.
int kind_class(long kind) noexcept;

// Of two replaceable or addressable events in one slot, 0 when a is the one
// kept, 1 when b is; NOSTR_ERROR_INVALID_INPUT when they are not such a pair.
int replaceable_keep(const cJSON *a, const cJSON *b) noexcept;

// The event's address "kind:pubkey:d" (cJSON_malloc'd), or nullptr when it
// has none.
char *event_address(const cJSON *event) noexcept;

} // namespace nostr::detail
