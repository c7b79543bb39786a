// PBKDF2-HMAC-SHA512 (RFC 8018) in the typed core.
#pragma once

#include "internal/types.hpp"

namespace nostr::detail {

// Whole 64-byte blocks: out.size() a non-zero multiple of 64 (at most 2^32 - 1
// blocks), iterations >= 1. false for other arguments (nothing written) or
// when memory runs out.
bool pbkdf2_hmac_sha512(byte_view password, byte_view salt, int iterations,
                        byte_buffer out) noexcept;

} // namespace nostr::detail
