/* Sizes of the values the C API reads and writes, for buffers and checks.
 * Every size name of the C API ends in one of three ways: NOSTR_*_BYTES is a
 * count of bytes, NOSTR_*_LEN a number of characters without the NUL (so
 * NOSTR_*_HEX_LEN is the number of hex digits of a value, and a buffer for
 * the text needs one more byte), NOSTR_*_SIZE a buffer with room for the NUL. */
#ifndef NOSTR_SIZES_H
#define NOSTR_SIZES_H

/* secp256k1 keys and BIP-340 signatures. Public keys are x-only unless the
 * name says compressed. */
#define NOSTR_PRIVATE_KEY_BYTES 32
#define NOSTR_PUBLIC_KEY_BYTES 32
#define NOSTR_COMPRESSED_PUBLIC_KEY_BYTES 33
#define NOSTR_SIGNATURE_BYTES 64
#define NOSTR_SHARED_SECRET_BYTES 32

/* Hashes; an event ID is a SHA-256. */
#define NOSTR_SHA256_BYTES 32
#define NOSTR_SHA512_BYTES 64
#define NOSTR_EVENT_ID_BYTES 32

/* The hex texts of keys, IDs and signatures. */
#define NOSTR_PRIVATE_KEY_HEX_LEN 64
#define NOSTR_PUBLIC_KEY_HEX_LEN 64
#define NOSTR_EVENT_ID_HEX_LEN 64
#define NOSTR_SIGNATURE_HEX_LEN 128

/* HKDF-SHA256: the pseudorandom key, and the longest output (255 blocks). */
#define NOSTR_HKDF_PRK_BYTES 32
#define NOSTR_HKDF_MAX_OKM_BYTES 8160

/* BIP-39: entropy lengths, room for the longest mnemonic (24 words of up to
 * 8 letters, 23 spaces and the NUL), and the seed. */
#define NOSTR_BIP39_ENTROPY_MIN_BYTES 16
#define NOSTR_BIP39_ENTROPY_MAX_BYTES 32
#define NOSTR_BIP39_MNEMONIC_SIZE 216
#define NOSTR_BIP39_SEED_BYTES 64

/* BIP-32: seed lengths, the chain code, and the bit that makes an index
 * hardened (index | NOSTR_BIP32_HARDENED). */
#define NOSTR_BIP32_SEED_MIN_BYTES 16
#define NOSTR_BIP32_SEED_MAX_BYTES 64
#define NOSTR_BIP32_CHAIN_CODE_BYTES 32
#define NOSTR_BIP32_HARDENED 0x80000000u

/* Former names, kept as aliases. */
#define NOSTR_BIP39_MNEMONIC_MAX_BYTES NOSTR_BIP39_MNEMONIC_SIZE

#endif /* NOSTR_SIZES_H */
