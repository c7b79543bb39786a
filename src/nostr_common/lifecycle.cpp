/*
 * The C entry points that start the library and release its shared curve context.
 */
#include "nostr/nostr_common.h"

#include "nostr_common/start.hpp"
#include "nostr_secp256k1/context.hpp"

extern "C" int nostr_init(void) {
    return nostr::detail::library_start();
}

extern "C" void nostr_cleanup(void) {
    nostr::detail::context_destroy();
}
