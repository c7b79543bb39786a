/* Start-up that always fails, put in place of nostr_init by linking with
 * -Wl,--wrap=nostr_init. */
#include "nostr/nostr_common.h"

int __wrap_nostr_init(void);

int __wrap_nostr_init(void) {
    return NOSTR_ERROR_CRYPTO_FAILED;
}
