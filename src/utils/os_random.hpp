// Fresh bytes from the operating system's random source.
#pragma once

#include <cstddef>
#include <span>

namespace nostr::detail {

// Fills out from getrandom(2), retrying on interruption and short reads.
// false when the source fails; out is then wiped.
bool os_random(std::span<unsigned char> out) noexcept;

} // namespace nostr::detail
