/*
 * Collects an event's members with members_of, then runs either the signature check alone or the
 * full validation on that one set. Neither check is reached when the members cannot be collected.
 */
#include "nip001/events.hpp"
#include "nip001/rules/rules.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"

namespace nostr::detail {

int verify_signature(const all_members &members) noexcept {
    return verify_signature_of(members);
}

int validate_event(const cJSON *event, key_cache *keys) noexcept {
    all_members members;
    if (!members_of(event, members)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return validate_members_of(members, keys);
}

} // namespace nostr::detail

extern "C" int nostr_verify_event_signature(const cJSON *event) {
    // A null event gets its own code here, distinct from NOSTR_ERROR_EVENT_INVALID_STRUCTURE for
    // failed collection.
    if (event == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    nostr::detail::all_members members;
    if (!nostr::detail::members_of(event, members)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return nostr::detail::verify_signature(members);
}

extern "C" int nostr_validate_event(const cJSON *event) {
    return nostr::detail::validate_event(event);
}
