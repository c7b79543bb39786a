/* Result codes, their messages, and library start-up and shut-down. */
#ifndef NOSTR_COMMON_H
#define NOSTR_COMMON_H

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0 is success, every failure is negative. */
#define NOSTR_SUCCESS 0
#define NOSTR_ERROR_INVALID_INPUT (-1)
#define NOSTR_ERROR_CRYPTO_FAILED (-2)
#define NOSTR_ERROR_MEMORY_FAILED (-3)
#define NOSTR_ERROR_IO_FAILED (-4)
#define NOSTR_ERROR_NETWORK_FAILED (-5)
#define NOSTR_ERROR_NIP04_INVALID_FORMAT (-10)
#define NOSTR_ERROR_NIP04_DECRYPT_FAILED (-11)
#define NOSTR_ERROR_NIP04_BUFFER_TOO_SMALL (-12)
#define NOSTR_ERROR_NIP44_INVALID_FORMAT (-13)
#define NOSTR_ERROR_NIP44_DECRYPT_FAILED (-14)
#define NOSTR_ERROR_NIP44_BUFFER_TOO_SMALL (-15)
#define NOSTR_ERROR_NIP05_INVALID_IDENTIFIER (-16)
#define NOSTR_ERROR_NIP05_HTTP_FAILED (-17)
#define NOSTR_ERROR_NIP05_JSON_PARSE_FAILED (-18)
#define NOSTR_ERROR_NIP05_NAME_NOT_FOUND (-19)
#define NOSTR_ERROR_NIP05_PUBKEY_MISMATCH (-20)
#define NOSTR_ERROR_EVENT_INVALID_STRUCTURE (-30)
#define NOSTR_ERROR_EVENT_INVALID_ID (-31)
#define NOSTR_ERROR_EVENT_INVALID_PUBKEY (-32)
#define NOSTR_ERROR_EVENT_INVALID_SIGNATURE (-33)
#define NOSTR_ERROR_EVENT_INVALID_CREATED_AT (-34)
#define NOSTR_ERROR_EVENT_INVALID_KIND (-35)
#define NOSTR_ERROR_EVENT_INVALID_TAGS (-36)
#define NOSTR_ERROR_EVENT_INVALID_CONTENT (-37)
/* Protocol messages (nostr/nip001_message.h). */
#define NOSTR_ERROR_MESSAGE_NOT_ARRAY (-40)
#define NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE (-41)
#define NOSTR_ERROR_MESSAGE_BAD_ELEMENTS (-42)
#define NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID (-43)
#define NOSTR_ERROR_MESSAGE_BAD_FILTER (-44)
/* Proof of work (nostr/nip013.h). */
#define NOSTR_ERROR_POW_TOO_LOW (-45)
#define NOSTR_ERROR_POW_TARGET_TOO_LOW (-46)
/* Encrypted secret keys (nostr/nip049.h). */
#define NOSTR_ERROR_NIP49_INVALID_FORMAT (-50)
#define NOSTR_ERROR_NIP49_UNKNOWN_VERSION (-51)
#define NOSTR_ERROR_NIP49_WRONG_PASSWORD (-52)
#define NOSTR_ERROR_NIP49_COST_TOO_HIGH (-53)
/* Gift wraps (nostr/nip059.h). */
#define NOSTR_ERROR_NIP59_INVALID_WRAP (-54)
#define NOSTR_ERROR_NIP59_INVALID_SEAL (-55)
#define NOSTR_ERROR_NIP59_INVALID_RUMOR (-56)
#define NOSTR_ERROR_NIP59_SENDER_MISMATCH (-57)
/* HTTP authorization (nostr/nip098.h). */
#define NOSTR_ERROR_NIP98_INVALID_HEADER (-60)
#define NOSTR_ERROR_NIP98_WRONG_KIND (-61)
#define NOSTR_ERROR_NIP98_OUTSIDE_WINDOW (-62)
#define NOSTR_ERROR_NIP98_URL_MISMATCH (-63)
#define NOSTR_ERROR_NIP98_METHOD_MISMATCH (-64)
#define NOSTR_ERROR_NIP98_PAYLOAD_MISMATCH (-65)
/* Remote signing (nostr/nip046.h). */
#define NOSTR_ERROR_NIP46_INVALID_URI (-70)
#define NOSTR_ERROR_NIP46_INVALID_MESSAGE (-71)
#define NOSTR_ERROR_NIP46_UNKNOWN_ID (-72)
#define NOSTR_ERROR_NIP46_REFUSED (-73)
/* Negentropy set reconciliation (nostr/nip077.h). */
#define NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE (-77)
#define NOSTR_ERROR_NEGENTROPY_VERSION (-78)
#define NOSTR_ERROR_NEGENTROPY_UNSUPPORTED (-79)

/* Returns the message of a result code: a static, constant text, never NULL.
 * Codes without a message of their own give "Unknown error". */
const char *nostr_strerror(int code);

/* Starts the library, the one start-up switch: creates and randomizes the
 * shared secp256k1 context, picks the JSON parser's code for this CPU, and runs
 * each secret-handling operation once on a public dummy key, so that every
 * function the shared libraries import on those paths is bound before a real
 * secret passes through them (a lazily bound import saves the vector
 * registers, and the secret bytes they hold, on the stack). Returns
 * NOSTR_SUCCESS (also when it is already started), NOSTR_ERROR_CRYPTO_FAILED or
 * NOSTR_ERROR_MEMORY_FAILED; after a failure the library is not started. Must
 * not overlap with any other library call. */
int nostr_init(void);

/* Shuts the library down and destroys the shared context. Harmless when the
 * library is not started. Must not overlap with any other library call. */
void nostr_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_COMMON_H */
