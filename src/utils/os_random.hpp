// Fresh bytes from the operating system's random source.
#pragma once

#include "internal/types.hpp"

namespace nostr::detail {

// Fills out from getrandom(2), retrying on interruption and short reads.
// false when the source fails; out is then wiped.
bool os_random(byte_buffer out) noexcept;

} // namespace nostr::detail
