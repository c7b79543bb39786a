/*
 * Computes an event's ID from its five hashed members and writes it to the caller's buffer as hex,
 * turning each digest failure into a public error code.
 */
#include "nostr/nostr_event_id.h"

#include <cstring>

#include "nip001/canonical.hpp"
#include "nip001/members.hpp"
#include "nostr/nostr_common.h"

using nostr::detail::digest_status;

extern "C" int nostr_event_compute_id(const cJSON *event, char *id_hex65) {
    if (event == nullptr || id_hex65 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // Only an object has members; an array's items may carry names too.
    if (!cJSON_IsObject(event)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    const nostr::detail::all_members members = nostr::detail::look_up_all_members(event);
    // A missing id or sig passes, so an unsigned event can be given its ID; a repeated one is
    // still refused.
    if (members.repeated || !members.hashed_present()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    nostr::detail::event_digest digest;
    switch (nostr::detail::compute_event_digest(members.hashed(), digest)) {
    case digest_status::ok:
        break;
    case digest_status::memory_failed:
        return NOSTR_ERROR_MEMORY_FAILED;
    case digest_status::hash_failed:
        return NOSTR_ERROR_CRYPTO_FAILED;
    }
    // The buffer is written only here, so every error return leaves it untouched.
    std::memcpy(id_hex65, digest.id.data(), digest.id.size());
    return NOSTR_SUCCESS;
}
