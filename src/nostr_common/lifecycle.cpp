/*
 * Ties library start and stop to creating and destroying the shared secp256k1 context.
 */
#include "nostr/nostr_common.h"

#include "nostr_secp256k1/context.hpp"

extern "C" int nostr_init(void) {
    return nostr::detail::context_create() ? NOSTR_SUCCESS : NOSTR_ERROR_CRYPTO_FAILED;
}

extern "C" void nostr_cleanup(void) {
    nostr::detail::context_destroy();
}
