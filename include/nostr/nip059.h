/* NIP-59 gift wraps: an event hidden in two layers of NIP-44 encryption.
 *
 * rumor  the event itself, unsigned: id, pubkey, created_at, kind, tags,
 *        content, and no sig, so that it proves nothing if it leaks
 * seal   kind 13, signed by the rumor's author, content NIP-44 of the rumor
 *        to the recipient, no tags, created_at up to two days in the past
 * wrap   kind 1059 (or 21059, ephemeral), signed by a one-time key made for
 *        this wrap alone, content NIP-44 of the seal to the recipient, a
 *        ["p", recipient] tag, created_at up to two days in the past
 *
 * The times of seal and wrap are drawn at random, each on its own, from the
 * two days before now, so that they tell nothing about when the rumor was
 * written. One-time keys, conversation keys and decrypted texts are wiped on
 * every path; the one-time key never leaves the library.
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, writes its
 * outputs only on success, and needs nostr_init(). Events are cJSON objects;
 * those handed out are the caller's, released with cJSON_Delete. */
#ifndef NOSTR_NIP059_H
#define NOSTR_NIP059_H

#include <stddef.h>
#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOSTR_NIP59_SEAL_KIND 13
#define NOSTR_NIP59_WRAP_KIND 1059
#define NOSTR_NIP59_EPHEMERAL_WRAP_KIND 21059
/* The span of the random times of seals and wraps: two days, in seconds. */
#define NOSTR_NIP59_TIME_SPREAD 172800

/* Makes a rumor of author_public_key32 (x-only): the members id, pubkey,
 * created_at, kind, tags, content, with id computed as for any event.
 * In: kind: 0 to 65535; content: NULL means ""; tags: deep-copied, NULL means
 *     []; created_at: seconds since the epoch, 0 meaning now.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL pointer, a kind out of
 * range, a time that cJSON would not print as its integer, content or a tag
 * string that is not UTF-8, or tags that are not an array of arrays of
 * strings; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip59_rumor(const unsigned char *author_public_key32, int kind, const char *content,
                      const cJSON *tags, time_t created_at, cJSON **rumor);

/* Seals and wraps rumor for recipient_public_key32: the seal is signed by
 * sender_private_key32, whose public key must be the rumor's pubkey; the wrap
 * by a fresh one-time key.
 * In: rumor: a rumor as nostr_nip59_rumor makes them (a sig member is
 *     refused); wrap_kind: NOSTR_NIP59_WRAP_KIND or
 *     NOSTR_NIP59_EPHEMERAL_WRAP_KIND; relay_hint: NULL, or a relay URL that
 *     becomes the third item of the wrap's p tag; extra_tags: NULL, or an
 *     array of tags added to the wrap after the p tag (an expiration, say).
 * Out: *wrap: the signed wrap.
 * Returns 0; NOSTR_ERROR_NIP59_INVALID_RUMOR for a rumor that is not one
 * (see nostr_nip59_unwrap); NOSTR_ERROR_NIP59_SENDER_MISMATCH when the
 * rumor's pubkey is not the sender's; NOSTR_ERROR_INVALID_INPUT for a NULL
 * pointer, an invalid key, another kind, a hint or extra tag that is not
 * UTF-8 or not strings; NOSTR_ERROR_MEMORY_FAILED; NOSTR_ERROR_CRYPTO_FAILED
 * when the random source or a primitive fails. */
int nostr_nip59_gift_wrap(const cJSON *rumor, const unsigned char *sender_private_key32,
                          const unsigned char *recipient_public_key32, int wrap_kind,
                          const char *relay_hint, const cJSON *extra_tags, cJSON **wrap);

/* Opens a wrap meant for recipient_private_key32. In order:
 *   NOSTR_ERROR_NIP59_INVALID_WRAP: wrap is not a valid event (structure,
 *     ID, signature), not of kind 1059 or 21059, or its content does not
 *     decrypt (NIP-44) to one event's text;
 *   NOSTR_ERROR_NIP59_INVALID_SEAL: the seal is not a valid event, not of
 *     kind 13, has tags, or its content does not decrypt to one event's text;
 *   NOSTR_ERROR_NIP59_INVALID_RUMOR: the rumor is not an unsigned event
 *     (the structure of an event without sig, and an id that is its ID);
 *   NOSTR_ERROR_NIP59_SENDER_MISMATCH: the rumor's pubkey is not the key
 *     that signed the seal (anyone could otherwise speak for anyone).
 * The wrap's p tag is not looked at: a wrap that decrypts is for this key.
 * Out: *rumor: the rumor; sender_public_key32 (NULL when not wanted): the
 *      seal's signer, who is the rumor's author.
 * Returns 0, one of the codes above, NOSTR_ERROR_INVALID_INPUT for a NULL
 * pointer or an invalid key, or NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip59_unwrap(const cJSON *wrap, const unsigned char *recipient_private_key32,
                       cJSON **rumor, unsigned char *sender_public_key32);

/* The steps of the two functions above, for a caller whose key signs and
 * decrypts elsewhere (a remote signer, NIP-46), which seals and opens the
 * layers it holds the key of:
 *   nostr_nip59_check_rumor: 0, or -56 for what is not a rumor (as above).
 *   nostr_nip59_random_time: *created_at = a time drawn evenly from the two
 *     days before now, for the seal; -2 when the random source fails.
 *   nostr_nip59_wrap_seal: wraps a seal (a valid kind-13 event without tags,
 *     else -55) as nostr_nip59_gift_wrap does, under a fresh one-time key.
 *   nostr_nip59_check_wrap: 0, or -54 for a wrap that is not a valid event
 *     of kind 1059 or 21059.
 *   nostr_nip59_open_seal: text_len bytes of text, the decrypted content of
 *     a wrap: *seal, or -54 when it is not one event's text, -55 when it is
 *     no valid seal.
 *   nostr_nip59_open_rumor: text_len bytes of text, the decrypted content of
 *     seal: *rumor (and sender_public_key32, may be NULL), or -56, -57.
 * Each also gives -1 for a NULL pointer, -3 when memory runs out. */
int nostr_nip59_check_rumor(const cJSON *rumor);
int nostr_nip59_random_time(time_t *created_at);
int nostr_nip59_wrap_seal(const cJSON *seal, const unsigned char *recipient_public_key32,
                          int wrap_kind, const char *relay_hint, const cJSON *extra_tags,
                          cJSON **wrap);
int nostr_nip59_check_wrap(const cJSON *wrap);
int nostr_nip59_open_seal(const char *text, size_t text_len, cJSON **seal);
int nostr_nip59_open_rumor(const char *text, size_t text_len, const cJSON *seal, cJSON **rumor,
                           unsigned char *sender_public_key32);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP059_H */
