/* NIP-77 negentropy: range-based set reconciliation, protocol version 1.
 *
 * Each side fills a storage with its records, (created_at, 32-byte id)
 * pairs, and seals it; a session over a sealed storage then plays one role.
 * The initiator sends the message of nostr_negentropy_initiate, and answers
 * each reply with nostr_negentropy_reconcile_ids, which reports the ids it has
 * and the other side lacks ("have") and those it lacks ("need"), until it
 * reports completion. The responder answers each message with
 * nostr_negentropy_reconcile. Messages are raw bytes (NIP-77 carries them in
 * hex). The messages are those of the protocol's reference implementation for
 * the same records, byte for byte.
 *
 * Threads: a sealed storage is only read, so sessions on many threads may
 * share it; a session belongs to one thread at a time. */
#ifndef NOSTR_NIP077_H
#define NOSTR_NIP077_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOSTR_NEGENTROPY_ID_BYTES 32
/* The smallest frame size limit a session accepts (0 means no limit). */
#define NOSTR_NEGENTROPY_MIN_FRAME_BYTES 4096
/* The protocol version byte every message starts with. */
#define NOSTR_NEGENTROPY_PROTOCOL_VERSION 0x61

typedef struct nostr_negentropy_storage nostr_negentropy_storage;
typedef struct nostr_negentropy nostr_negentropy;

/* A new, empty, unsealed storage, or NULL when memory runs out. */
nostr_negentropy_storage *nostr_negentropy_storage_create(void);

/* Destroys a storage. NULL is harmless. No session may still use it. */
void nostr_negentropy_storage_destroy(nostr_negentropy_storage *storage);

/* Adds a record to an unsealed storage.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL pointers, a
 * sealed storage or created_at == UINT64_MAX (reserved by the protocol);
 * NOSTR_ERROR_MEMORY_FAILED. On failure the storage is unchanged. */
int nostr_negentropy_storage_add(nostr_negentropy_storage *storage, uint64_t created_at,
                                 const unsigned char *id32);

/* Sorts the records by created_at, then id, and makes the storage read-only.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL, a storage already
 * sealed, or two equal records (the storage then stays unsealed). */
int nostr_negentropy_storage_seal(nostr_negentropy_storage *storage);

/* The number of records (0 for NULL). */
size_t nostr_negentropy_storage_size(const nostr_negentropy_storage *storage);

/* Creates a session over a sealed storage, which must outlive it.
 * frame_size_limit: 0 for none, else the largest message in bytes the
 * session writes (messages stop short of it and leave the rest to later
 * rounds); at least NOSTR_NEGENTROPY_MIN_FRAME_BYTES.
 * Returns NOSTR_SUCCESS and *session; NOSTR_ERROR_INVALID_INPUT for NULL
 * pointers, an unsealed storage or a limit from 1 to 4095;
 * NOSTR_ERROR_MEMORY_FAILED. *session is written only on success. */
int nostr_negentropy_create(const nostr_negentropy_storage *storage, uint64_t frame_size_limit,
                            nostr_negentropy **session);

/* Destroys a session. NULL is harmless. */
void nostr_negentropy_destroy(nostr_negentropy *session);

/* Makes the session the initiator and writes its first message.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL pointers or a
 * session that has already initiated or responded; NOSTR_ERROR_MEMORY_FAILED.
 * Out: *message (released by the caller with free()) and *message_len,
 * written only on success. */
int nostr_negentropy_initiate(nostr_negentropy *session, unsigned char **message,
                              size_t *message_len);

/* The responder's answer to a message from the initiator. A message of
 * another protocol version (first byte 0x60..0x6f other than 0x61) is
 * answered with the single byte 0x61, so that the initiator may fall back.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL pointers (query
 * may be NULL only with query_len 0) or an initiating session;
 * NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE for a malformed message;
 * NOSTR_ERROR_MEMORY_FAILED. The session may go on after any failure.
 * Out: *reply (free()) and *reply_len, written only on success. */
int nostr_negentropy_reconcile(nostr_negentropy *session, const unsigned char *query,
                               size_t query_len, unsigned char **reply, size_t *reply_len);

/* The initiator's step on a reply from the responder.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL pointers or a
 * session that has not initiated; NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE;
 * NOSTR_ERROR_NEGENTROPY_VERSION when the reply is of another protocol
 * version; NOSTR_ERROR_MEMORY_FAILED.
 * Out, written only on success: *next and *next_len, the message to send
 * (free()), or NULL and 0 when reconciliation is complete; *have and
 * *have_count, the ids (32 bytes each, concatenated) this side has and the
 * other lacks; *need and *need_count, those the other has and this side
 * lacks. An empty list is NULL with count 0; lists are released with free().
 * Each id comes once in a step; under a frame size limit, a later step may
 * report an id again (a cut message leaves ranges to be listed once more), so
 * a caller that acts on ids keeps the set of those it has seen. */
int nostr_negentropy_reconcile_ids(nostr_negentropy *session, const unsigned char *query,
                                   size_t query_len, unsigned char **next, size_t *next_len,
                                   unsigned char **have, size_t *have_count, unsigned char **need,
                                   size_t *need_count);

/* Former names of sizes above, kept as aliases (nostr_sizes.h says how size
 * names end). */
#define NOSTR_NEGENTROPY_MIN_FRAME_SIZE NOSTR_NEGENTROPY_MIN_FRAME_BYTES

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP077_H */
