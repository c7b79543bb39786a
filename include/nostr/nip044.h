/* NIP-44 version 2: encrypted payloads between two secp256k1 keys.
 *
 * conversation key = HKDF-extract(salt "nip44-v2", x of ECDH(private, public))
 * message keys     = HKDF-expand(conversation key, info nonce, 76 bytes):
 *                    ChaCha20 key (32), ChaCha20 nonce (12), HMAC key (32)
 * payload          = base64(0x02 || nonce (32) || ChaCha20(padded) || HMAC-SHA256)
 *
 * The plaintext is padded to a size bucket behind a big-endian length prefix:
 * 2 bytes below 65536 bytes, else 2 zero bytes and 4 bytes. The MAC covers the
 * nonce and the ciphertext. Plaintexts are bytes: the library does not check
 * that they are UTF-8.
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, and writes
 * its outputs only on success. Secrets it computes on the way (shared secret,
 * message keys, intermediate plaintext) are wiped on every path. */
#ifndef NOSTR_NIP044_H
#define NOSTR_NIP044_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plaintext sizes that nostr_nip44_encrypt accepts: 1 to 2^32 - 1 bytes. */
#define NOSTR_NIP44_MIN_PLAINTEXT_BYTES ((size_t)1)
#define NOSTR_NIP44_MAX_PLAINTEXT_BYTES ((size_t)4294967295u)

/* nostr_nip44_decrypt refuses, before decoding anything, a payload shorter than
 * 132 characters or longer than NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN: the
 * payload of a plaintext of NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_BYTES bytes
 * (64 MiB). A hostile payload therefore never makes it allocate more than
 * about 64 MiB for the decoded bytes and 64 MiB for the plaintext. */
#define NOSTR_NIP44_MIN_PAYLOAD_LEN ((size_t)132)
#define NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_BYTES ((size_t)67108864)
#define NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN ((size_t)89478580)

/* The conversation key of private_key32 and the x-only public_key32: the same
 * for (a, B) as for (b, A). Needs nostr_init().
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL pointer, a private key that
 * is zero or not below the group order, a public key that is not the x of a
 * curve point, or a library that is not started; NOSTR_ERROR_MEMORY_FAILED.
 * conversation_key32 is a secret: wipe it when done. */
int nostr_nip44_conversation_key(const unsigned char *private_key32,
                                 const unsigned char *public_key32,
                                 unsigned char *conversation_key32);

/* Encrypts plaintext_len bytes (1 to NOSTR_NIP44_MAX_PLAINTEXT_BYTES) under
 * conversation_key32. nonce32 NULL means 32 fresh bytes from getrandom(2),
 * which is what every real message needs; a given nonce is for tests and
 * published vectors only, and must never be used twice with one key.
 * Out: *payload, a new NUL-terminated base64 text (standard alphabet, padded),
 *      released by the caller with free().
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL pointer or a plaintext
 * length out of range; NOSTR_ERROR_MEMORY_FAILED; NOSTR_ERROR_CRYPTO_FAILED
 * when the random source or the cipher fails. */
int nostr_nip44_encrypt(const unsigned char *conversation_key32, const unsigned char *nonce32,
                        const unsigned char *plaintext, size_t plaintext_len, char **payload);

/* Decrypts payload_len characters of payload (no NUL needed) under
 * conversation_key32. The MAC is compared in constant time, and before
 * anything is decrypted.
 * Out: *plaintext, a new buffer of *plaintext_len bytes followed by one NUL
 *      byte, released by the caller with free(). It holds the message: wipe
 *      it before freeing where that matters.
 * Returns 0;
 *   NOSTR_ERROR_NIP44_INVALID_FORMAT (-13): an empty payload or one starting
 *     with '#' (an encoding this version does not know), a length below 132 or
 *     above NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN, any character outside the
 *     Base64 alphabet, padding or unused bits that are not canonical, fewer
 *     than 99 decoded bytes, a version byte other than 2, or (after the MAC
 *     matched) a length prefix that does not fit the padded size;
 *   NOSTR_ERROR_NIP44_DECRYPT_FAILED (-14): the MAC does not match (wrong key
 *     or altered payload);
 *   NOSTR_ERROR_INVALID_INPUT for a NULL pointer; NOSTR_ERROR_MEMORY_FAILED;
 *   NOSTR_ERROR_CRYPTO_FAILED when the cipher fails. */
int nostr_nip44_decrypt(const unsigned char *conversation_key32, const char *payload,
                        size_t payload_len, unsigned char **plaintext, size_t *plaintext_len);

/* Former names of sizes above, kept as aliases (nostr_sizes.h says how size
 * names end). */
#define NOSTR_NIP44_MIN_PLAINTEXT_SIZE NOSTR_NIP44_MIN_PLAINTEXT_BYTES
#define NOSTR_NIP44_MAX_PLAINTEXT_SIZE NOSTR_NIP44_MAX_PLAINTEXT_BYTES
#define NOSTR_NIP44_MIN_PAYLOAD_SIZE NOSTR_NIP44_MIN_PAYLOAD_LEN
#define NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_SIZE NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_BYTES
#define NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_SIZE NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP044_H */
