/*
 * Accepts only a JSON object as an event, looks its members up once, and passes that set to the
 * structure rules for a result code.
 */
#include "nip001/events.hpp"
#include "nip001/rules/rules.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"

namespace nostr::detail {

bool members_of(const cJSON *event, all_members &members) noexcept {
    // On false, members is left unassigned, so callers must test the result before using it.
    if (event == nullptr || !cJSON_IsObject(event)) return false;
    members = look_up_all_members(event);
    return true;
}

int check_structure(const all_members &members) noexcept {
    return check_structure_of(members);
}

} // namespace nostr::detail

extern "C" int nostr_validate_event_structure(const cJSON *event) {
    nostr::detail::all_members members;
    if (!nostr::detail::members_of(event, members)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return nostr::detail::check_structure(members);
}
