/* NIP-01 protocol messages, the JSON arrays that clients and relays exchange
 * over a WebSocket: parsed from their text into a typed form, and built back
 * into text from it.
 *
 *   from a client                       from a relay
 *   ["EVENT", event]                    ["EVENT", sub, event]
 *   ["REQ", sub, filter, ...]           ["OK", event_id, true|false, reason]
 *   ["CLOSE", sub]                      ["EOSE", sub]
 *   ["COUNT", sub, filter, ...]         ["CLOSED", sub, reason]
 *   ["AUTH", event]                     ["NOTICE", message]
 *                                       ["AUTH", challenge]
 *                                       ["COUNT", sub, {"count": n, "approximate": b}]
 *
 * COUNT is NIP-45 and AUTH NIP-42. A subscription ID (sub) is a string of 1
 * to 64 characters (counted as UTF-8 code points). A REQ or COUNT holds at
 * least one filter, each of which nostr_filter_validate accepts. Events are
 * only required to be objects: validate them with nostr_validate_event. cJSON
 * cuts a string at an escaped \u0000, which no tree shows, so a relay runs
 * nostr_check_event_text over the whole message text before parsing it. */
#ifndef NOSTR_NIP001_MESSAGE_H
#define NOSTR_NIP001_MESSAGE_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Who sent a message: the same verb means another message in each direction. */
#define NOSTR_FROM_CLIENT 1
#define NOSTR_FROM_RELAY 2

/* Message types. */
#define NOSTR_MESSAGE_EVENT 1
#define NOSTR_MESSAGE_REQ 2   /* client */
#define NOSTR_MESSAGE_CLOSE 3 /* client */
#define NOSTR_MESSAGE_COUNT 4
#define NOSTR_MESSAGE_AUTH 5
#define NOSTR_MESSAGE_OK 6     /* relay */
#define NOSTR_MESSAGE_EOSE 7   /* relay */
#define NOSTR_MESSAGE_CLOSED 8 /* relay */
#define NOSTR_MESSAGE_NOTICE 9 /* relay */

/* The machine-readable prefixes of OK and CLOSED reasons ("<prefix>: text"). */
#define NOSTR_REASON_NONE 0 /* no prefix, or one of no standard meaning */
#define NOSTR_REASON_DUPLICATE 1
#define NOSTR_REASON_POW 2
#define NOSTR_REASON_BLOCKED 3
#define NOSTR_REASON_RATE_LIMITED 4
#define NOSTR_REASON_INVALID 5
#define NOSTR_REASON_RESTRICTED 6
#define NOSTR_REASON_AUTH_REQUIRED 7
#define NOSTR_REASON_MUTE 8
#define NOSTR_REASON_ERROR 9

/* A message in typed form. Which members are used depends on type and from:
 *   subscription_id  REQ, CLOSE, COUNT, relay EVENT, EOSE, CLOSED
 *   event            client EVENT and AUTH, relay EVENT (an object)
 *   filters          REQ and client COUNT: an array of one or more filters
 *   event_id         OK
 *   accepted         OK: 1 for true, 0 for false
 *   reason, message  OK and CLOSED: the prefix and the text after "<prefix>:"
 *                    and one space; with NOSTR_REASON_NONE the whole text
 *   message          NOTICE: the text; relay AUTH: the challenge
 *   count, approximate  relay COUNT (count at most 999999999999999, the
 *                    largest that cJSON prints exactly)
 * Unused members are NULL or 0. After nostr_message_parse every pointer points
 * into tree, which the message owns until nostr_message_release. To build a
 * message, fill the members (tree NULL) and call nostr_message_build; the
 * pointers are then only read. */
typedef struct {
    int type;
    int from;
    const char *subscription_id;
    const cJSON *event;
    const cJSON *filters;
    const char *event_id;
    int accepted;
    int reason;
    const char *message;
    unsigned long long count;
    int approximate;
    cJSON *tree; /* owned by a parsed message; internal layout */
} nostr_message;

/* Parses a message sent by from (NOSTR_FROM_CLIENT or NOSTR_FROM_RELAY).
 * Returns NOSTR_SUCCESS and fills *out (release it with nostr_message_release);
 * on failure *out is not written and the code says why:
 *   NOSTR_ERROR_INVALID_INPUT              NULL text or out, unknown from
 *   NOSTR_ERROR_MESSAGE_NOT_ARRAY          not JSON (or memory ran out while
 *                                          parsing), or not an array
 *   NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE       empty array, first element not a
 *                                          string, or no such verb from this sender
 *   NOSTR_ERROR_MESSAGE_BAD_ELEMENTS       wrong number or types of elements
 *   NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID  empty, or over 64 characters
 *   NOSTR_ERROR_MESSAGE_BAD_FILTER         REQ or COUNT without a filter, or
 *                                          with one nostr_filter_validate refuses
 *   NOSTR_ERROR_MEMORY_FAILED
 * In: text: length bytes of JSON; the text need not end in NUL, and only white
 *     space may follow the array. */
int nostr_message_parse(const char *text, size_t length, int from, nostr_message *out);

/* Releases what a parsed message owns and clears it. Harmless for NULL and
 * for a message that was filled by hand (tree NULL). */
void nostr_message_release(nostr_message *message);

/* Builds the compact JSON text of a message, one that nostr_message_parse
 * gives back as the same typed form.
 * Returns NOSTR_SUCCESS and sets *text_out to a new text (release it with
 * cJSON_free); on failure *text_out is not written and the code is one of
 * nostr_message_parse's: NOSTR_ERROR_INVALID_INPUT for NULL arguments or an
 * unknown from, NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE, _BAD_ELEMENTS for a missing
 * member (a NULL event, event_id or message; an event that is not an object;
 * accepted or approximate not 0 or 1; an unknown reason),
 * _BAD_SUBSCRIPTION_ID, _BAD_FILTER, NOSTR_ERROR_MEMORY_FAILED. */
int nostr_message_build(const nostr_message *message, char **text_out);

/* The text of a reason prefix ("duplicate", "rate-limited", ...), or NULL for
 * NOSTR_REASON_NONE and unknown values. */
const char *nostr_reason_prefix(int reason);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP001_MESSAGE_H */
