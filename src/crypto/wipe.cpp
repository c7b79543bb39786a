/*
 * Gives C callers secure_wipe, with a null buffer ignored whatever the size.
 */
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

extern "C" void nostr_wipe(void *buffer, size_t size) {
    if (buffer != nullptr) nostr::detail::secure_wipe(buffer, size);
}
