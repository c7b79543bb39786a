/*
 * Creates and destroys the secp256k1 context behind the curve work.
 */
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"

extern "C" int nostr_crypto_init(void) {
    // The adapter's zero means failure and becomes -1.
    return nostr_secp256k1_context_create() != 0 ? 0 : -1;
}

extern "C" void nostr_crypto_cleanup(void) {
    nostr_secp256k1_context_destroy();
}
