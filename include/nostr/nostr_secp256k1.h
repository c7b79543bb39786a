/* The library's only door to libsecp256k1: one shared context and a thin
 * adapter over it. The value types are opaque byte arrays of exactly the size
 * of libsecp256k1's own types; copy them freely, never interpret them.
 * Adapter functions return 1 on success and 0 on failure, as libsecp256k1
 * does; they return 0 at once, writing nothing, when the library is not
 * started or a required pointer is NULL. The value types above are written
 * only on success; byte buffers that libsecp256k1 fills itself (signatures,
 * serializations, ECDH output, a tweaked key) hold nothing usable after 0. */
#ifndef NOSTR_SECP256K1_H
#define NOSTR_SECP256K1_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    unsigned char data[64];
} nostr_secp256k1_pubkey;

typedef struct {
    unsigned char data[64];
} nostr_secp256k1_xonly_pubkey;

typedef struct {
    unsigned char data[96];
} nostr_secp256k1_keypair;

/* ECDH hash hook: gets the shared point's big-endian x and y; non-zero means
 * success. Same shape as libsecp256k1's secp256k1_ecdh_hash_function. */
typedef int (*nostr_secp256k1_ecdh_hash_function)(unsigned char *output, const unsigned char *x32,
                                                  const unsigned char *y32, void *data);

/* Shared context. create: 1 when a randomized context exists afterwards (new
 * or already there), 0 on failure. destroy: harmless without a context. */
int nostr_secp256k1_context_create(void);
void nostr_secp256k1_context_destroy(void);

/* Fills buf with len bytes from the operating system's random generator
 * (getrandom(2), the source of /dev/urandom), the library's one source of
 * randomness. Returns 1 on success, 0 otherwise (also for a NULL buf or len
 * 0); after 0 the contents of buf are not to be used. */
int nostr_secp256k1_get_random_bytes(unsigned char *buf, size_t len);

int nostr_secp256k1_ec_seckey_verify(const unsigned char *seckey32);
int nostr_secp256k1_ec_pubkey_create(nostr_secp256k1_pubkey *pubkey, const unsigned char *seckey32);
int nostr_secp256k1_keypair_create(nostr_secp256k1_keypair *keypair, const unsigned char *seckey32);
/* The parity of the key is not reported. */
int nostr_secp256k1_keypair_xonly_pub(nostr_secp256k1_xonly_pubkey *xonly,
                                      const nostr_secp256k1_keypair *keypair);
int nostr_secp256k1_xonly_pubkey_parse(nostr_secp256k1_xonly_pubkey *xonly,
                                       const unsigned char *input32);
int nostr_secp256k1_xonly_pubkey_serialize(unsigned char *output32,
                                           const nostr_secp256k1_xonly_pubkey *xonly);
/* aux_rand32 may be NULL: the signature is then deterministic. */
int nostr_secp256k1_schnorrsig_sign32(unsigned char *sig64, const unsigned char *msg32,
                                      const nostr_secp256k1_keypair *keypair,
                                      const unsigned char *aux_rand32);
/* Verifies a signature over a 32-byte message. */
int nostr_secp256k1_schnorrsig_verify(const unsigned char *sig64, const unsigned char *msg32,
                                      const nostr_secp256k1_xonly_pubkey *xonly);
/* Always writes the 33-byte compressed form. */
int nostr_secp256k1_ec_pubkey_serialize_compressed(unsigned char *output33,
                                                   const nostr_secp256k1_pubkey *pubkey);
/* seckey32 = seckey32 + tweak32 mod n, in place; unusable after a 0 result. */
int nostr_secp256k1_ec_seckey_tweak_add(unsigned char *seckey32, const unsigned char *tweak32);
int nostr_secp256k1_ec_pubkey_parse(nostr_secp256k1_pubkey *pubkey, const unsigned char *input,
                                    size_t input_len);
/* hashfp and data may be NULL (libsecp256k1's default hash is then used). */
int nostr_secp256k1_ecdh(unsigned char *output, const nostr_secp256k1_pubkey *pubkey,
                         const unsigned char *seckey32, nostr_secp256k1_ecdh_hash_function hashfp,
                         void *data);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_SECP256K1_H */
