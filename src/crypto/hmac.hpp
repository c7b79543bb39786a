// HMAC (RFC 2104) in the typed core.
#pragma once

#include "internal/types.hpp"

namespace nostr::detail {

// HMAC(key, data). mac may overlap key or data: both are consumed first.
// false only when the work space cannot be allocated.
bool hmac_sha256(byte_view key, byte_view data, sha256_out mac) noexcept;
bool hmac_sha512(byte_view key, byte_view data, sha512_out mac) noexcept;

} // namespace nostr::detail
