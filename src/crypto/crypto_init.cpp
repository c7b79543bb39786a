/*
 * C entry points that start the library and destroy its context.
 */
#include "nostr/nostr_utils.h"

#include "nostr/nostr_common.h"
#include "nostr_common/start.hpp"
#include "nostr_secp256k1/context.hpp"

extern "C" int nostr_crypto_init(void) {
    // Any code other than NOSTR_SUCCESS becomes -1, so the caller cannot see the cause.
    return nostr::detail::library_start() == NOSTR_SUCCESS ? 0 : -1;
}

extern "C" void nostr_crypto_cleanup(void) {
    nostr::detail::context_destroy();
}
