/* NIP-13 proof of work: the difficulty of an event ID (its leading zero
 * bits), mining an event to a difficulty with a ["nonce", "<n>", "<target>"]
 * tag, and the check a relay or client applies to incoming events. */
#ifndef NOSTR_NIP013_H
#define NOSTR_NIP013_H

#include <stdint.h>
#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the number of leading zero bits of a 32-byte ID, 0..256, or
 * NOSTR_ERROR_INVALID_INPUT for NULL. */
int nostr_pow_difficulty(const unsigned char *id32);

/* The same for an ID written as 64 hex digits (either case).
 * Returns 0..256, or NOSTR_ERROR_INVALID_INPUT for NULL or any other text. */
int nostr_pow_difficulty_hex(const char *id_hex);

/* Flag for nostr_pow_check: refuse events without a committed target. */
#define NOSTR_POW_REQUIRE_COMMITMENT 1u

/* Whether an event carries at least min_difficulty bits of work. The ID is
 * read as it stands, not recomputed: validate the event (nostr_validate_event)
 * to know that the ID is its own. The committed target is the third element
 * of the first tag named "nonce"; an honest miner commits to the difficulty it
 * aimed for, so an event whose committed target is below min_difficulty is
 * refused even when its ID happens to have enough zero bits.
 * Returns NOSTR_SUCCESS (always for min_difficulty <= 0 and a non-NULL
 * event); NOSTR_ERROR_INVALID_INPUT for a NULL event or unknown flags;
 * NOSTR_ERROR_EVENT_INVALID_ID when the event has no string "id" of 64
 * lowercase hex digits; NOSTR_ERROR_POW_TOO_LOW when the ID has fewer zero
 * bits; NOSTR_ERROR_POW_TARGET_TOO_LOW when the committed target is not a
 * decimal number of at least min_difficulty, or, with
 * NOSTR_POW_REQUIRE_COMMITMENT, when there is no committed target.
 * Members are found by their exact names. */
int nostr_pow_check(const cJSON *event, int min_difficulty, unsigned flags);

/* Creates a signed event whose ID has at least difficulty leading zero bits,
 * as nostr_create_and_sign_event does, with the tag
 * ["nonce", "<n>", "<difficulty>"] appended to the tags (any "nonce" tag of
 * the caller's is left out). The nonce is searched on threads threads (0: one
 * per processor; more than 1024 count as 1024); each candidate is hashed from
 * a saved SHA-256 state of the event text before the nonce. created_at stays
 * as given (0: now, read once). The expected work doubles with each bit: 20
 * bits are about a million candidates, and the call returns only when a nonce
 * is found.
 * Returns a new object owned by the caller (cJSON_Delete), or NULL for a NULL
 * or invalid key, difficulty outside 0..256, tags that are not NULL or an
 * array, a library that is not started, or when memory or threads run out.
 * Needs nostr_init(). */
cJSON *nostr_pow_create_and_sign_event(int kind, const char *content, const cJSON *tags,
                                       const unsigned char *private_key32, time_t timestamp,
                                       int difficulty, unsigned threads);

/* Called with the number of candidates hashed so far (by all threads, counted
 * in steps of 1024) and the caller's user pointer. */
typedef void (*nostr_pow_progress_fn)(uint64_t tried, void *user);

/* nostr_pow_create_and_sign_event that reports its progress: progress (when
 * not NULL) is called on the calling thread when the search starts and about
 * every 100 ms after, until a nonce is found; it must return quickly and must
 * not call back into the search. Same results and refusals. */
cJSON *nostr_pow_create_and_sign_event_progress(int kind, const char *content, const cJSON *tags,
                                                const unsigned char *private_key32,
                                                time_t timestamp, int difficulty, unsigned threads,
                                                nostr_pow_progress_fn progress, void *user);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP013_H */
