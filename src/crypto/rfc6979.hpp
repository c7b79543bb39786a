// RFC 6979 nonces for secp256k1 (HMAC-SHA256) in the typed core.
#pragma once

#include "internal/types.hpp"

namespace nostr::detail {

using nonce_out = bytes_out<32>;

// Writes k (1..n-1) only on success. The hash is used unreduced and the key
// is not range-checked; false after 1000 rejected candidates, or when memory
// runs out.
bool rfc6979_nonce(private_key_in private_key, hash_in hash, nonce_out k) noexcept;

} // namespace nostr::detail
