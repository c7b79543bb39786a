/* NIP-01 events: structure rules, signature verification, full validation and
 * creation. Events are cJSON objects; the library never keeps or changes the
 * events passed in. Functions that touch signatures need nostr_init(). */
#ifndef NOSTR_NIP001_H
#define NOSTR_NIP001_H

#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Checks the shape of an event, rule by rule in a fixed order; the first rule
 * broken decides. Reads only; allocates nothing.
 * Returns NOSTR_SUCCESS, or one of -30 (not an object, or a member missing),
 * -31 id, -32 pubkey, -34 created_at, -35 kind, -36 tags, -37 content, -33 sig.
 * In: event: may be NULL (gives -30). */
int nostr_validate_event_structure(const cJSON *event);

/* Recomputes the event ID and verifies the BIP-340 signature over it. The
 * structure rules are not applied; the first failing step decides.
 * Returns NOSTR_SUCCESS, or in this order: -1 for a NULL event; -30 for a
 * value that is not an object or lacks a member; -3 when memory runs out; -2
 * for a hash failure; -31 when id is not exactly the computed lowercase ID
 * (tested before pubkey and sig are decoded); -30 when pubkey or sig is not a
 * string; -2 when pubkey is not 64 or sig not 128 hex digits (either case);
 * -32 when pubkey is not a curve point (also before nostr_init); -33 for a
 * bad signature. */
int nostr_verify_event_signature(const cJSON *event);

/* Full validation: nostr_validate_event_structure, then, when that gives 0,
 * nostr_verify_event_signature. A NULL event gives -30. */
int nostr_validate_event(const cJSON *event);

/* Creates a signed event with the members pubkey, created_at, kind, tags,
 * content, id and sig, in that order.
 * Returns a new object owned by the caller (release with cJSON_Delete), or
 * NULL on any failure (NULL or invalid key, library not started, no memory).
 * In: kind: copied unchanged; content: NULL means ""; tags: deep-copied, NULL
 *     means []; private_key32: 32 bytes; timestamp: seconds since the epoch,
 *     0 meaning now. The caller's tags and content are never kept or changed. */
cJSON *nostr_create_and_sign_event(int kind, const char *content, const cJSON *tags,
                                   const unsigned char *private_key32, time_t timestamp);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP001_H */
