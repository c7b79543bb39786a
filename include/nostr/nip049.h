/* NIP-49: a secret key encrypted under a password, as an "ncryptsec" text.
 *
 * symmetric key = scrypt(NFKC(password), salt (16 random bytes),
 *                        N = 2^log_n, r = 8, p = 1), 32 bytes
 * ciphertext    = XChaCha20-Poly1305(key, nonce (24 random bytes),
 *                        associated data = the key-security byte,
 *                        plaintext = the 32-byte secret key)
 * text          = bech32("ncryptsec", 0x02 || log_n || salt || nonce ||
 *                        key-security byte || ciphertext (48)), 91 bytes
 *
 * scrypt needs 1 KiB times 2^log_n of memory and about as much time: log_n 16
 * takes 64 MiB and a tenth of a second, each step up doubles both. Passwords
 * are UTF-8 and are normalized to NFKC first, so that a password typed on
 * another system gives the same key.
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, and writes
 * its outputs only on success. The password, its normalized form, the scrypt
 * output and the decrypted key are wiped from the library's own buffers on
 * every path. Neither function needs nostr_init(). */
#ifndef NOSTR_NIP049_H
#define NOSTR_NIP049_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An ncryptsec text is 162 characters; this is room for it and its NUL. */
#define NOSTR_NIP49_TEXT_SIZE 163
/* The scrypt cost of the NIP's recommendation, and the largest accepted
 * (2^22 rounds, 4 GiB): a text asking for more is refused rather than let it
 * make the library allocate past that. */
#define NOSTR_NIP49_DEFAULT_LOG_N 16
#define NOSTR_NIP49_MAX_LOG_N 22

/* The key-security byte: what is known of how the key was handled before. */
#define NOSTR_NIP49_KEY_INSECURE 0 /* known to have been handled unencrypted */
#define NOSTR_NIP49_KEY_SECURE 1   /* not known to have been */
#define NOSTR_NIP49_KEY_UNKNOWN 2  /* not tracked */

/* Encrypts private_key32 under the password_len bytes of password (UTF-8;
 * may hold any bytes but NUL and need not be NUL-terminated; may be empty)
 * with a fresh salt and nonce from getrandom(2).
 * In: log_n: 1 to NOSTR_NIP49_MAX_LOG_N; key_security: one of the three
 *     NOSTR_NIP49_KEY_ values; text_size: at least NOSTR_NIP49_TEXT_SIZE.
 * Out: text: the ncryptsec text, NUL-terminated.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL pointer, a private key
 * that is zero or not below the group order, a password that is not UTF-8 or
 * holds a NUL, a log_n or key_security out of range, or a short text buffer;
 * NOSTR_ERROR_MEMORY_FAILED when scrypt's memory cannot be had;
 * NOSTR_ERROR_CRYPTO_FAILED when the random source or a primitive fails. */
int nostr_nip49_encrypt(const unsigned char *private_key32, const char *password,
                        size_t password_len, unsigned log_n, int key_security, char *text,
                        size_t text_size);

/* Decrypts an ncryptsec text (NUL-terminated, either case) with the
 * password_len bytes of password.
 * Out: private_key32: the secret key; key_security (NULL when not wanted):
 *      the key-security byte; log_n (NULL when not wanted): the text's cost.
 * Returns 0;
 *   NOSTR_ERROR_NIP49_INVALID_FORMAT (-50): not bech32, another prefix than
 *     "ncryptsec", not 91 bytes, a key-security byte other than 0, 1 or 2, a
 *     log_n of 0, or (after the tag matched) bytes that are no secret key;
 *   NOSTR_ERROR_NIP49_UNKNOWN_VERSION (-51): a version byte other than 2;
 *   NOSTR_ERROR_NIP49_COST_TOO_HIGH (-53): a log_n above NOSTR_NIP49_MAX_LOG_N;
 *   NOSTR_ERROR_NIP49_WRONG_PASSWORD (-52): the Poly1305 tag does not match
 *     (another password, or an altered text);
 *   NOSTR_ERROR_INVALID_INPUT for a NULL pointer or a password that is not
 *     UTF-8 or holds a NUL; NOSTR_ERROR_MEMORY_FAILED;
 *   NOSTR_ERROR_CRYPTO_FAILED when a primitive fails.
 * The checks of the text all come before scrypt runs. */
int nostr_nip49_decrypt(const char *text, const char *password, size_t password_len,
                        unsigned char *private_key32, int *key_security, unsigned *log_n);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP049_H */
