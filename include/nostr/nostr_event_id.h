/* The ID of an event on its own: for tools that show, compare or look up
 * events by ID without validating them. */
#ifndef NOSTR_EVENT_ID_H
#define NOSTR_EVENT_ID_H

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Computes an event's ID: the SHA-256 of the canonical serialization
 * [0,pubkey,created_at,kind,tags,content] as 64 lowercase hex characters,
 * by the same computation as nostr_verify_event_signature and
 * nostr_create_and_sign_event. The five members, found by their exact names,
 * are used as they are, whatever their types; id, sig and other members are
 * not needed. For an event received as text, check it first with
 * nostr_check_event_text: a tree holds a string cut at its first \u0000.
 * Reads the event only; no nostr_init needed.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT (-1) when event or
 * id_hex65 is NULL; NOSTR_ERROR_EVENT_INVALID_STRUCTURE (-30) when one of the
 * five members is missing or one of the seven names occurs more than once
 * (also when event is not an object);
 * NOSTR_ERROR_MEMORY_FAILED (-3) when memory runs out;
 * NOSTR_ERROR_CRYPTO_FAILED (-2) for a hash failure.
 * Out: id_hex65: 64 characters and a NUL, written only on success. */
int nostr_event_compute_id(const cJSON *event, char *id_hex65);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_EVENT_ID_H */
