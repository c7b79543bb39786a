// HKDF with HMAC-SHA256 (RFC 5869) in the typed core.
#pragma once

#include "internal/types.hpp"

namespace nostr::detail {

using prk_out = bytes_out<NOSTR_HKDF_PRK_BYTES>;

// An empty salt means 32 zero bytes. false when memory runs out.
bool hkdf_extract(byte_view salt, byte_view ikm, prk_out prk) noexcept;
// okm of 1..8160 bytes; prk of any length. false for another okm length
// (nothing written) or when memory runs out (okm then partly written).
bool hkdf_expand(byte_view prk, byte_view info, byte_buffer okm) noexcept;

} // namespace nostr::detail
