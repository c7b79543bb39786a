#include "internal/stack_wipe.hpp"

#include <string.h>

namespace nostr::detail {

// Not inlined, so that the area lies below the caller's frame, where the
// frames of the calls it made have just been; not instrumented, so that
// AddressSanitizer puts no unwiped redzone beside the area.
template <std::size_t Bytes>
[[gnu::noinline]] __attribute__((no_sanitize_address)) void wipe_dead_stack() noexcept {
    unsigned char area[Bytes];
    explicit_bzero(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

template void wipe_dead_stack<curve_stack_bytes>() noexcept;
template void wipe_dead_stack<hash_stack_bytes>() noexcept;

} // namespace nostr::detail
