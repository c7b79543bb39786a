// HMAC-SHA256 with a 32-byte key over one message, straight from the caller's
// memory: no copy of the message and no allocation, for the long messages of
// the encryption schemes. The key pads are wiped.
#pragma once

#include "internal/types.hpp"

namespace nostr::detail {

void hmac_sha256_key32(bytes_in<32> key, byte_view message, sha256_out mac) noexcept;

} // namespace nostr::detail
