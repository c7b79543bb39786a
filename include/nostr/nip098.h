/* NIP-98: HTTP authorization with a signed event of kind 27235, sent as
 * "Authorization: Nostr <base64 of the event's JSON>".
 *
 * The event carries ["u", <absolute URL>], ["method", <HTTP method>] and, for
 * a request with a body, ["payload", <SHA-256 of the body, hex>]; its content
 * is empty. A server checks, in this order: the event (ID and signature), its
 * kind, its created_at against its own clock, the URL, the method, and the
 * payload hash when it has a body. Each failure has its own code.
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, and writes
 * its outputs only on success. */
#ifndef NOSTR_NIP098_H
#define NOSTR_NIP098_H

#include <stddef.h>
#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOSTR_NIP98_KIND 27235
/* The window the NIP suggests: created_at at most this many seconds from now. */
#define NOSTR_NIP98_DEFAULT_WINDOW 60
/* Longer Authorization values are refused before anything is decoded. */
#define NOSTR_NIP98_MAX_HEADER_LEN ((size_t)65536)

/* The tags of an authorization for method on url: u, method, and payload
 * when body is not NULL (body_len bytes; an empty body is hashed too). Sign
 * them as kind NOSTR_NIP98_KIND with empty content (nostr_keypair_sign_event,
 * or a remote signer).
 * Out: *tags, a new array released with cJSON_Delete.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL url, method or tags, or an
 * empty url or method; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip98_tags(const char *url, const char *method, const unsigned char *body,
                     size_t body_len, cJSON **tags);

/* The value of the Authorization header for a signed event (only read):
 * "Nostr " and the padded base64 of its compact JSON.
 * Out: *header, a new NUL-terminated text released with free().
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL arguments;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip98_header(const cJSON *event, char **header);

/* Checks an authorization event (only read) for a request of method on url,
 * with body_len bytes of body when body is not NULL (NULL: the payload is not
 * checked). now: the server's time, 0 for the clock's; window: the seconds
 * created_at may be before or after now (NOSTR_NIP98_DEFAULT_WINDOW).
 * The URL is compared exactly, query included; the method exactly too (HTTP
 * methods are case-sensitive); the payload hash in either case.
 * Returns 0 when all checks pass, else the first that failed:
 *   the event check's code (-30 .. -37) for an event that is not valid;
 *   NOSTR_ERROR_NIP98_WRONG_KIND (-61);
 *   NOSTR_ERROR_NIP98_OUTSIDE_WINDOW (-62);
 *   NOSTR_ERROR_NIP98_URL_MISMATCH (-63): no u tag, or another URL;
 *   NOSTR_ERROR_NIP98_METHOD_MISMATCH (-64): no method tag, or another method;
 *   NOSTR_ERROR_NIP98_PAYLOAD_MISMATCH (-65): a body, and no payload tag or
 *     another hash;
 *   NOSTR_ERROR_INVALID_INPUT for NULL event, url or method. */
int nostr_nip98_check(const cJSON *event, const char *url, const char *method,
                      const unsigned char *body, size_t body_len, time_t now, long window);

/* nostr_nip98_check on the value of an Authorization header (header_len
 * bytes, no NUL needed): the scheme "Nostr" in any case, spaces, then base64
 * (padded or not) of the event's JSON text.
 * Out: *event (may be NULL when not wanted): on success, the event, a new tree
 *      released with cJSON_Delete, from which the caller takes the pubkey.
 * Returns nostr_nip98_check's codes, and NOSTR_ERROR_NIP98_INVALID_HEADER
 * (-60) for a value longer than NOSTR_NIP98_MAX_HEADER_LEN, another scheme,
 * text that is not base64 or does not decode to a JSON object. */
int nostr_nip98_check_header(const char *header, size_t header_len, const char *url,
                             const char *method, const unsigned char *body, size_t body_len,
                             time_t now, long window, cJSON **event);

/* Former names of sizes above, kept as aliases (nostr_sizes.h says how size
 * names end). */
#define NOSTR_NIP98_MAX_HEADER_SIZE NOSTR_NIP98_MAX_HEADER_LEN

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP098_H */
