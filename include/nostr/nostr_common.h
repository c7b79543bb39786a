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
/* Negentropy set reconciliation (nostr/nip077.h). */
#define NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE (-70)
#define NOSTR_ERROR_NEGENTROPY_VERSION (-71)

/* Returns the message of a result code: a static, constant text, never NULL.
 * Codes without a message of their own give "Unknown error". */
const char *nostr_strerror(int code);

/* Starts the library: creates and randomizes the shared secp256k1 context.
 * Returns NOSTR_SUCCESS (also when it is already started) or
 * NOSTR_ERROR_CRYPTO_FAILED. Must not overlap with any other library call. */
int nostr_init(void);

/* Shuts the library down and destroys the shared context. Harmless when the
 * library is not started. Must not overlap with any other library call. */
void nostr_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_COMMON_H */
