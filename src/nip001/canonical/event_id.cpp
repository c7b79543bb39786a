/*
 * Computes an event's ID from its cJSON tree: the members are gathered, refused if repeated or
 * incomplete, then digested, with each failure returned as an error code.
 */
#include "nostr/nostr_event_id.h"

#include <cstring>

#include "nip001/canonical/canonical.hpp"
#include "nip001/events.hpp"
#include "nostr/nostr_common.h"

namespace nostr::detail {

int event_id(const all_members &members, event_digest &digest) noexcept {
    // This must come before hashed(), so that a digest is only computed from a complete set of
    // members.
    if (members.repeated || !members.hashed_present()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return digest_error_code(compute_event_digest(members.hashed(), digest));
}

} // namespace nostr::detail

extern "C" int nostr_event_compute_id(const cJSON *event, char *id_hex65) {
    if (event == nullptr || id_hex65 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    nostr::detail::all_members members;
    if (!nostr::detail::members_of(event, members)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    nostr::detail::event_digest digest;
    const int code = nostr::detail::event_id(members, digest);
    // On an error the caller's buffer keeps its old contents.
    if (code == NOSTR_SUCCESS) std::memcpy(id_hex65, digest.id.data(), digest.id.size());
    return code;
}
