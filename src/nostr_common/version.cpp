/*
 * Hands out the version string fixed when the library was built.
 */
#include "nostr/nostr_version.h"

extern "C" const char *nostr_version(void) {
    return NOSTR_VERSION_STRING;
}
