/* A structure validator with two faults, put in place of the real one by linking
 * with -Wl,--wrap=nostr_validate_event_structure: it reports a missing member as a
 * bad id and accepts a bad kind. */
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"

int __real_nostr_validate_event_structure(const cJSON *event);
int __wrap_nostr_validate_event_structure(const cJSON *event);

int __wrap_nostr_validate_event_structure(const cJSON *event) {
    int code = __real_nostr_validate_event_structure(event);
    if (code == NOSTR_ERROR_EVENT_INVALID_STRUCTURE) return NOSTR_ERROR_EVENT_INVALID_ID;
    if (code == NOSTR_ERROR_EVENT_INVALID_KIND) return NOSTR_SUCCESS;
    return code;
}
