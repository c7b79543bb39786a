/* A private key made ready for signing once, for callers who sign many
 * events with one key: the key is checked and its public key computed when
 * the key pair is made, so each further event costs one signature. */
#ifndef NOSTR_KEYPAIR_H
#define NOSTR_KEYPAIR_H

#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque; it holds the secret key. Allocate it where you like (it needs no
 * more than byte alignment), fill it with nostr_keypair_create, and wipe it
 * with nostr_keypair_wipe when done: it must not be copied around. */
typedef struct nostr_keypair {
    unsigned char opaque[160];
} nostr_keypair;

/* Returns NOSTR_SUCCESS, or NOSTR_ERROR_INVALID_INPUT (-1) when an argument
 * is NULL or the key is zero or not below the group order, or
 * NOSTR_ERROR_CRYPTO_FAILED (-2) before nostr_init. On failure the key pair
 * is wiped (all zero, unusable).
 * In: private_key32: 32 bytes, only read. Out: keypair. */
int nostr_keypair_create(nostr_keypair *keypair, const unsigned char *private_key32);

/* Zeroes the key pair in a way the compiler cannot remove. NULL is ignored. */
void nostr_keypair_wipe(nostr_keypair *keypair);

/* The x-only public key. Returns NOSTR_SUCCESS, or -1 for a NULL argument or
 * a wiped key pair (writing nothing); a key pair never passed to
 * nostr_keypair_create must not be used. */
int nostr_keypair_public_key(const nostr_keypair *keypair, unsigned char *public_key32);

/* nostr_create_and_sign_event with the key pair's key: the same event, the
 * same refusals (NULL on any of them, and for a NULL or unfilled key pair). */
cJSON *nostr_keypair_sign_event(const nostr_keypair *keypair, int kind, const char *content,
                                const cJSON *tags, time_t timestamp);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_KEYPAIR_H */
