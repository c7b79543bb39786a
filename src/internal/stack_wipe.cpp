#include "internal/stack_wipe.hpp"

#include <string.h>

namespace nostr::detail {

// Not inlined, so that the area lies below the caller's frame, where the
// frames of the calls it made have just been; not instrumented, so that
// AddressSanitizer puts no unwiped redzone beside the area.
[[gnu::noinline]] __attribute__((no_sanitize_address)) void wipe_dead_stack() noexcept {
    unsigned char area[dead_stack_bytes];
    explicit_bzero(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

} // namespace nostr::detail
