/* Crypto utilities and key helpers: stateless functions on byte strings.
 * Unless a family says otherwise, functions return 0 on success and -1 on
 * every failure, test their arguments before writing anything, and refuse
 * NULL pointers. */
#ifndef NOSTR_UTILS_H
#define NOSTR_UTILS_H

#include <stddef.h>
#include <stdint.h>

#include "nostr/nostr_sizes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lifecycle middle layer (called by nostr_init / nostr_cleanup) ---- */

/* Returns 0 when the shared context exists afterwards, -1 otherwise. */
int nostr_crypto_init(void);
void nostr_crypto_cleanup(void);

/* ---- Wiping ---- */

/* Sets size bytes at buffer to zero in a way the compiler cannot leave out
 * (explicit_bzero, which strict C11 does not declare): for keys and decrypted
 * texts the caller holds. A NULL buffer does nothing. */
void nostr_wipe(void *buffer, size_t size);

/* ---- Hex ---- */

/* Writes 2*len lowercase hex characters and a NUL into hex (room for
 * 2*len + 1 characters). Cannot fail; arguments are not checked. */
void nostr_bytes_to_hex(const unsigned char *bytes, size_t len, char *hex);

/* Decodes exactly 2*len hex digits of either case into len bytes.
 * Returns -1 for NULL pointers, a text of another length (nothing written)
 * or a non-hex character (output then undefined). */
int nostr_hex_to_bytes(const char *hex, unsigned char *bytes, size_t len);

/* ---- SHA-2 (FIPS 180-4), one-shot ---- */

/* Returns -1 when data or hash is NULL (even with len 0). hash may point into
 * the message: it is written only after the whole message was read. */
int nostr_sha256(const unsigned char *data, size_t len, unsigned char *hash32);
int nostr_sha512(const unsigned char *data, size_t len, unsigned char *hash64);

/* ---- HMAC (RFC 2104), HKDF-SHA256 (RFC 5869), PBKDF2-HMAC-SHA512 ---- */

/* HMAC(key, data). mac may alias key or data. NULL pointers are refused even
 * with length 0. */
int nostr_hmac_sha256(const unsigned char *key, size_t key_len, const unsigned char *data,
                      size_t data_len, unsigned char *mac32);
int nostr_hmac_sha512(const unsigned char *key, size_t key_len, const unsigned char *data,
                      size_t data_len, unsigned char *mac64);

/* A NULL or empty salt means 32 zero bytes. */
int nostr_hkdf_extract(const unsigned char *salt, size_t salt_len, const unsigned char *ikm,
                       size_t ikm_len, unsigned char *prk32);
/* okm_len must be 1..8160; prk may have any length. A NULL info or info_len 0
 * means empty info. After a -1 from a later block, okm may be partly written. */
int nostr_hkdf_expand(const unsigned char *prk, size_t prk_len, const unsigned char *info,
                      size_t info_len, unsigned char *okm, size_t okm_len);
/* Extract, then expand with the 32-byte PRK; refuses what either refuses. */
int nostr_hkdf(const unsigned char *salt, size_t salt_len, const unsigned char *ikm, size_t ikm_len,
               const unsigned char *info, size_t info_len, unsigned char *okm, size_t okm_len);

/* Whole 64-byte blocks only: out_len must be a non-zero multiple of 64 (at
 * most 2^32 - 1 blocks); iterations >= 1. */
int nostr_pbkdf2_hmac_sha512(const unsigned char *password, size_t password_len,
                             const unsigned char *salt, size_t salt_len, int iterations,
                             unsigned char *out, size_t out_len);

/* ---- RFC 6979 nonces (secp256k1, HMAC-SHA256) ---- */

/* Writes k (1..n-1) only on success. The hash is used unreduced and the key
 * is not range-checked; gives up with -1 after 1000 candidates. */
int nostr_rfc6979_generate_k(const unsigned char *private_key32, const unsigned char *hash32,
                             unsigned char *k32);

/* ---- Base64 (RFC 4648 alphabet); these return counts ----
 * Not constant-time: both functions branch on the bytes and characters they
 * convert. The library passes only public data through them (NIP-04 and
 * NIP-44 payloads, which are ciphertext); keep secrets out of them too, or
 * use hex (nostr_bytes_to_hex and nostr_hex_to_bytes are constant-time). */

/* Returns the number of characters written (without the NUL), or 0 when len
 * is 0 (a lone NUL is written) or out_size < (len + 2) / 3 * 4 + 1 (nothing
 * written). NULL pointers give 0. */
size_t nostr_base64_encode(const unsigned char *data, size_t len, char *out, size_t out_size);

/* Lenient decoder: pads optional, no whitespace skipped. out needs room for
 * NOSTR_BASE64_DECODED_MAX(strlen(text)) bytes; nostr_base64_decode_sized
 * takes the size instead. Returns the number of bytes written, or 0 for an
 * empty or refused text (or NULL pointers); after a refused text, out may
 * hold the bytes decoded before the fault. */
size_t nostr_base64_decode(const char *text, unsigned char *out);

/* Room that any text of n characters decodes into: 3 bytes for every started
 * group of four. */
#define NOSTR_BASE64_DECODED_MAX(n) (((n) / 4 + ((n) % 4 != 0 ? 1u : 0u)) * 3u)

/* nostr_base64_decode of the text_len characters at text (no NUL needed; a
 * NUL among them is refused like any other character outside the alphabet)
 * into out_size bytes. Enough room is the decoded size itself when "=" appears
 * only at the text's end, as in every padded or unpadded encoding (for n
 * characters of which the last p are "=", (n - p) / 4 * 3 plus (n - p) % 4 - 1
 * when that remainder is 2 or 3); NOSTR_BASE64_DECODED_MAX(text_len) is
 * always enough. With less, nothing is written and 0 returned. */
size_t nostr_base64_decode_sized(const char *text, size_t text_len, unsigned char *out,
                                 size_t out_size);

/* The same two functions under their first names, kept for existing callers.
 * They are weak symbols: a function of the same name in the program or in
 * another library takes their place for every caller of that name, while
 * the library itself and nostr.hpp use only the nostr_ names. */
size_t base64_encode(const unsigned char *data, size_t len, char *out, size_t out_size);
size_t base64_decode(const char *text, unsigned char *out);

/* ---- BIP-39 mnemonics (English list) ---- */

/* Creation, validation, the checksum check and the seed of ASCII texts are
 * constant-time: every word is found by a scan of the whole list, and no
 * branch or memory address depends on the entropy or on a word; only the
 * length of a text and the result are public. Texts that are not ASCII go
 * through NFKD normalization, which is not constant-time. */
/* len 16..32 bytes (NOSTR_BIP39_ENTROPY_MIN_BYTES..MAX), also lengths that
 * are not multiples of 4 (their last bits then appear in no word); mnemonic
 * needs room for NOSTR_BIP39_MNEMONIC_SIZE (216) bytes. */
int nostr_bip39_mnemonic_from_bytes(const unsigned char *entropy, size_t len, char *mnemonic);
/* Accepts 12, 15, 18, 21 or 24 list words split on spaces; judges only the
 * first 1023 bytes; the checksum is not verified. Thread-safe. */
int nostr_bip39_mnemonic_validate(const char *mnemonic);
/* Accepts what nostr_bip39_mnemonic_validate accepts and whose last word
 * also carries the right checksum; judges the whole text, so a text of
 * NOSTR_BIP39_MNEMONIC_SIZE (216) bytes or more gives -1. Thread-safe. */
int nostr_bip39_mnemonic_check(const char *mnemonic);
/* The one rule for a mnemonic as a person typed it (nostr_nip06_key_from_
 * mnemonic applies it): the text's NFKD form (which makes U+3000 and the other
 * compatibility spaces a space), then its words split on any run of space,
 * tab, line feed, vertical tab, form feed or carriage return and joined with
 * single spaces, none before or after. Words are not checked. Returns 0, or
 * -1 when a pointer is NULL, typed is not UTF-8, the result and its NUL do not
 * fit in out_size bytes, or memory runs out; out is written only on success. */
int nostr_bip39_mnemonic_normalize(const char *typed, char *out, size_t out_size);
/* PBKDF2-HMAC-SHA512 of the NFKD forms of mnemonic and of "mnemonic" +
 * passphrase (NULL means none), 2048 iterations, as BIP-39 says; ASCII texts
 * are their own NFKD. seed_len must be NOSTR_BIP39_SEED_BYTES (64). -1 when a
 * text is not UTF-8. Words and spaces are used as given (see
 * nostr_bip39_mnemonic_normalize). */
int nostr_bip39_mnemonic_to_seed(const char *mnemonic, const char *passphrase, unsigned char *seed,
                                 size_t seed_len);

/* ---- BIP-32 private derivation ---- */

/* Plain data: copy freely. parent_fingerprint is the first four bytes of
 * SHA-256 of the parent's compressed key, read big-endian. */
typedef struct {
    unsigned char private_key[32];
    unsigned char public_key[33];
    unsigned char chain_code[32];
    int32_t depth;
    uint32_t parent_fingerprint;
    uint32_t child_number;
} nostr_bip32_key;

/* seed_len 16..64 (NOSTR_BIP32_SEED_MIN_BYTES..MAX). Needs nostr_init(). On
 * failure master is left all zero (after a refused argument it is not
 * touched). */
int nostr_bip32_key_from_seed(const unsigned char *seed, size_t seed_len, nostr_bip32_key *master);
/* Indices from NOSTR_BIP32_HARDENED (0x80000000) are hardened. child may be
 * parent itself: the child is derived aside and copied out. A parent depth
 * outside 0..254 gives -1. On failure child is left all zero (also when it is
 * the parent; after a NULL argument nothing is written). */
int nostr_bip32_derive_child(const nostr_bip32_key *parent, uint32_t index, nostr_bip32_key *child);
/* path_len >= 1. Stops at the first failing index and leaves derived all zero
 * (a refused argument leaves it untouched). */
int nostr_bip32_derive_path(const nostr_bip32_key *master, const uint32_t *path, size_t path_len,
                            nostr_bip32_key *derived);

/* ---- Key helpers, BIP-340 signing and ECDH (need nostr_init()) ---- */

/* 0 for a key that is non-zero and below the group order, else -1. */
int nostr_ec_private_key_verify(const unsigned char *private_key32);
/* A new private key from the operating system's random generator (getrandom),
 * checked with nostr_ec_private_key_verify. Returns 0, or -1 for NULL, when
 * the library is not started or when the generator fails; private_key32 is
 * written only on success. */
int nostr_ec_private_key_generate(unsigned char *private_key32);
/* Writes the 32-byte x-only public key only on success. */
int nostr_ec_public_key_from_private_key(const unsigned char *private_key32,
                                         unsigned char *public_key32);
/* Deterministic BIP-340 signature (no auxiliary randomness). After -1 the
 * signature buffer may have been written and is not to be used. Same for
 * nostr_ec_sign, the same operation under another name. */
int nostr_schnorr_sign(const unsigned char *private_key32, const unsigned char *hash32,
                       unsigned char *signature64);
int nostr_ec_sign(const unsigned char *private_key32, const unsigned char *hash32,
                  unsigned char *signature64);
/* Raw x coordinate (not hashed) of private_key * peer point; the peer is an
 * x-only key. After -1 shared_secret32 is not to be used. */
int nostr_ecdh_shared_secret(const unsigned char *private_key32,
                             const unsigned char *peer_public_key32,
                             unsigned char *shared_secret32);
/* nostr_ecdh_shared_secret under its first name, a weak symbol like
 * base64_encode. */
int ecdh_shared_secret(const unsigned char *private_key32, const unsigned char *peer_public_key32,
                       unsigned char *shared_secret32);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_UTILS_H */
