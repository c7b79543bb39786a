// Random private keys, with the source of randomness as a seam for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nostr::detail {

// Fills the span entirely or returns false.
using random_fill = bool (*)(std::span<std::uint8_t> out);

// The operating system's generator (getrandom), blocking until it is seeded.
bool os_random(std::span<std::uint8_t> out) noexcept;

// Draws 32 bytes until they are a valid secp256k1 private key (below the
// group order and not zero; a draw fails that with odds of about 2^-128) and
// writes them to key. Gives up after a few draws, so that a broken source is
// an error and not a loop. Needs the library started. key is written only on
// success; every draw is wiped.
bool generate_private_key(std::span<std::uint8_t, 32> key, random_fill fill) noexcept;

} // namespace nostr::detail
