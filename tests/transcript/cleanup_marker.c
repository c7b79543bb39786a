/* Shows in the transcript whether, and when, the runner shuts the library down:
 * linked with -Wl,--wrap=nostr_cleanup. */
#include <stdio.h>

#include "nostr/nostr_common.h"

void __real_nostr_cleanup(void);
void __wrap_nostr_cleanup(void);

void __wrap_nostr_cleanup(void) {
    printf("[nostr_cleanup called]\n");
    __real_nostr_cleanup();
}
