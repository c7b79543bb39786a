/* NIP-46: remote signing. A client and a remote signer ("bunker") exchange
 * kind-24133 events, each p-tagged to the other and carrying a NIP-44
 * payload: a request {"id","method","params":[strings]} or a response
 * {"id","result","error"}.
 *
 * A connection starts from one of two texts:
 *   bunker://<remote-signer key>?relay=<url>&relay=...&secret=<s>
 *     made by the signer; the client sends "connect" with the secret;
 *   nostrconnect://<client key>?relay=<url>&secret=<s>&perms=...&name=...
 *     made by the client; the signer answers "connect" with the secret.
 * Query values are percent-encoded ('+' is a space).
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, and writes
 * its outputs only on success. Conversation keys and decrypted texts are
 * wiped on every path. */
#ifndef NOSTR_NIP046_H
#define NOSTR_NIP046_H

#include <stddef.h>
#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOSTR_NIP46_KIND 24133
#define NOSTR_NIP46_BUNKER 1
#define NOSTR_NIP46_NOSTRCONNECT 2
/* Longer connection texts are refused before anything is decoded. */
#define NOSTR_NIP46_MAX_URI_LEN ((size_t)16384)

/* A parsed connection text. Strings are NUL-terminated and owned by it; NULL
 * when the text does not carry them. */
typedef struct nostr_nip46_uri {
    int type;                 /* NOSTR_NIP46_BUNKER or NOSTR_NIP46_NOSTRCONNECT */
    unsigned char pubkey[32]; /* the remote signer's key (bunker) or the client's */
    char **relays;            /* relay_count ws:// or wss:// URLs, at least one */
    size_t relay_count;
    char *secret; /* required by nostrconnect:// */
    char *perms;  /* comma-separated method[:param] */
    char *name;
    char *url;
    char *image;
} nostr_nip46_uri;

/* Parses text_len bytes of text (no NUL needed).
 * Out: *uri, released with nostr_nip46_uri_free.
 * Returns 0; NOSTR_ERROR_NIP46_INVALID_URI (-70) for another scheme, a key
 * that is not 64 hex digits, a bad percent escape, no relay, a relay that is
 * not ws:// or wss://, a repeated single value, a nostrconnect:// text without
 * a secret, or a text longer than NOSTR_NIP46_MAX_URI_LEN;
 * NOSTR_ERROR_INVALID_INPUT for NULL pointers; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip46_uri_parse(const char *text, size_t text_len, nostr_nip46_uri **uri);

/* Wipes the secret and frees everything. NULL is ignored. */
void nostr_nip46_uri_free(nostr_nip46_uri *uri);

/* The text of uri (only read): its type, key, relays and the strings that
 * are not NULL, percent-encoded.
 * Out: *text, released with free().
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL pointers, another type, no
 * relay, or a NULL relay; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip46_uri_format(const nostr_nip46_uri *uri, char **text);

/* A request from private_key32 to the peer's key: a signed kind-24133 event
 * p-tagged to peer_pubkey32, whose content is the NIP-44 payload of
 * {"id":id,"method":method,"params":[params...]}. created_at 0 means now.
 * Out: *event, released with cJSON_Delete.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL pointers (params may be NULL
 * with param_count 0), an empty id or method, or unusable keys;
 * NOSTR_ERROR_MEMORY_FAILED; NOSTR_ERROR_CRYPTO_FAILED. */
int nostr_nip46_request(const unsigned char *private_key32, const unsigned char *peer_pubkey32,
                        const char *id, const char *method, const char *const *params,
                        size_t param_count, time_t created_at, cJSON **event);

/* A response {"id":id,"result":result[,"error":error]} in the same way;
 * error NULL leaves it out. */
int nostr_nip46_response(const unsigned char *private_key32, const unsigned char *peer_pubkey32,
                         const char *id, const char *result, const char *error, time_t created_at,
                         cJSON **event);

/* A request or a response, opened. Strings owned by it; NULL when absent. */
typedef struct nostr_nip46_message {
    unsigned char sender[32]; /* the event's author */
    char *id;
    char *method; /* a request's method; NULL for a response */
    char **params;
    size_t param_count;
    char *result; /* a response's result */
    char *error;  /* a response's error */
} nostr_nip46_message;

/* Opens event (only read), sent to the key private_key32: checks that it is a
 * valid kind-24133 event p-tagged to that key, decrypts it and reads the
 * message. A request has a string "method" and "params" of strings; a
 * response has a string "result" or "error" (or both); both have a
 * non-empty string "id".
 * Out: *message, released with nostr_nip46_message_free.
 * Returns 0; the event check's code (-30 .. -37) for an event that is not
 * valid; NOSTR_ERROR_NIP46_INVALID_MESSAGE (-71) for another kind, no p tag
 * of the key, or a decrypted text that is not such a message; the NIP-44
 * codes (-13, -14) for a payload that does not decrypt;
 * NOSTR_ERROR_INVALID_INPUT for NULL pointers or an unusable key;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip46_open(const unsigned char *private_key32, const cJSON *event,
                     nostr_nip46_message **message);

/* Wipes every string and frees everything. NULL is ignored. */
void nostr_nip46_message_free(nostr_nip46_message *message);

/* Former names of sizes above, kept as aliases (nostr_sizes.h says how size
 * names end). */
#define NOSTR_NIP46_MAX_URI_SIZE NOSTR_NIP46_MAX_URI_LEN

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP046_H */
