/* NIP-04 encrypted direct messages (kind 4), deprecated by the protocol and
 * still what older clients send.
 *
 * NIP-04 leaks metadata and is not authenticated. The event shows who writes
 * to whom, when, and about how much; anyone can alter a ciphertext and its IV
 * without being noticed, except by the event signature. New code should send
 * NIP-44 (nostr/nip044.h) and use these functions only to talk to clients that
 * know nothing else.
 *
 * content = base64(AES-256-CBC(key, iv, PKCS#7-padded plaintext)) "?iv=" base64(iv)
 * key     = x coordinate of ECDH(private key, public key), not hashed
 * iv      = 16 fresh bytes from getrandom(2)
 *
 * Both functions need nostr_init(), check their arguments before they write
 * anything, write their outputs only on success, and wipe the shared secret
 * and the intermediate plaintext on every path. They return NOSTR_SUCCESS (0)
 * or a negative code of nostr_common.h. */
#ifndef NOSTR_NIP004_H
#define NOSTR_NIP004_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encrypts plaintext_len bytes (0 or more; plaintext must not be NULL) from
 * the owner of private_key32 to the x-only public_key32.
 * Out: *content, a new NUL-terminated text, released by the caller with free().
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL pointer, a private key that
 * is zero or not below the group order, or a public key that is not the x of
 * a curve point; NOSTR_ERROR_MEMORY_FAILED; NOSTR_ERROR_CRYPTO_FAILED when the
 * random source or the cipher fails. */
int nostr_nip04_encrypt(const unsigned char *private_key32, const unsigned char *public_key32,
                        const unsigned char *plaintext, size_t plaintext_len, char **content);

/* Decrypts content_len characters of content (no NUL needed) that the owner
 * of public_key32 sent to the owner of private_key32, or the other way round.
 * Out: *plaintext, a new buffer of *plaintext_len bytes followed by one NUL
 *      byte, released by the caller with free().
 * Returns 0;
 *   NOSTR_ERROR_NIP04_INVALID_FORMAT (-10): no "?iv=", a ciphertext or IV that
 *     is not strict padded Base64 (standard alphabet, no whitespace), an IV
 *     that is not 16 bytes, or a ciphertext that is empty or not a multiple
 *     of 16 bytes;
 *   NOSTR_ERROR_NIP04_DECRYPT_FAILED (-11): the PKCS#7 padding is wrong after
 *     decryption (wrong key or altered text); no partial plaintext is given;
 *   NOSTR_ERROR_INVALID_INPUT for a NULL pointer or an unusable key (as for
 *     encryption), judged after the text's form;
 *   NOSTR_ERROR_MEMORY_FAILED; NOSTR_ERROR_CRYPTO_FAILED when the cipher fails.
 * There is no variant with caller buffers, so NOSTR_ERROR_NIP04_BUFFER_TOO_SMALL
 * is not returned. */
int nostr_nip04_decrypt(const unsigned char *private_key32, const unsigned char *public_key32,
                        const char *content, size_t content_len, unsigned char **plaintext,
                        size_t *plaintext_len);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP004_H */
