#include "nostr/nostr_common.h"
#include "nostr/nostr_utils.h"

extern "C" int nostr_init(void) {
    return nostr_crypto_init() == 0 ? NOSTR_SUCCESS : NOSTR_ERROR_CRYPTO_FAILED;
}

extern "C" void nostr_cleanup(void) {
    nostr_crypto_cleanup();
}
