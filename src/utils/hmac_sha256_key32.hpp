// HMAC-SHA256 with a 32-byte key over one message, straight from the caller's
// memory: no copy of the message and no allocation, for the long messages of
// the encryption schemes. The key pads are wiped.
#pragma once

#include <cstddef>
#include <span>

namespace nostr::detail {

void hmac_sha256_key32(std::span<const unsigned char, 32> key,
                       std::span<const unsigned char> message,
                       std::span<unsigned char, 32> mac) noexcept;

} // namespace nostr::detail
