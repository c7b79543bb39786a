// The library's lenient Base64 (RFC 4648 alphabet) in the typed core; the
// strict decoder of the encryption schemes is base64_strict.hpp.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/types.hpp"

namespace nostr::detail {

// Characters that len bytes take, the NUL included; false when that does not
// fit in size_t.
bool base64_encoded_size(std::size_t len, std::size_t &size) noexcept;

// Writes the padded encoding of data and a NUL into out (out_size bytes) and
// returns the number of characters; 0 when data is empty (a lone NUL is
// written) or out is too small (nothing written).
std::size_t encode_base64(byte_view data, char *out, std::size_t out_size) noexcept;

// The most bytes a text of n characters decodes to: 3 for every started
// group of four.
std::size_t base64_decoded_capacity(std::size_t n) noexcept;

// The most bytes text decodes to, from its length and its trailing "=":
// exactly its decoded size when "=" appears only at its end, more when one
// closes a group inside it. decode_base64 never writes more.
std::size_t base64_decoded_bound(std::string_view text) noexcept;

// Lenient: pads optional, "=" may close any group, leftover bits dropped,
// nothing skipped. out holds at least base64_decoded_bound(text) bytes.
// Returns the number of bytes written, or 0 for an empty or refused text
// (out may then hold the bytes decoded before the fault).
std::size_t decode_base64(std::string_view text, byte_buffer out) noexcept;

} // namespace nostr::detail
