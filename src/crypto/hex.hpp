// Hex text in the typed core: lowercase out, either case in, without branches
// or table look-ups on the values (the text may be a secret key).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "internal/types.hpp"

namespace nostr::detail {

// Writes 2 * bytes.size() digits and a NUL at hex.
void to_hex(byte_view bytes, char *hex) noexcept;

// The 2 * N digits of a fixed-size value, NUL-terminated.
template <std::size_t N> std::array<char, 2 * N + 1> to_hex(bytes_in<N> bytes) noexcept {
    std::array<char, 2 * N + 1> hex;
    to_hex(byte_view(bytes), hex.data());
    return hex;
}

// Decodes exactly 2 * out.size() digits; false for a text of another length
// (nothing written) or a non-hex character (out then partly written).
bool from_hex(std::string_view hex, byte_buffer out) noexcept;

// As from_hex, for text that is never secret, such as the public keys and
// signatures of events: the time depends on the text.
bool from_public_hex(std::string_view hex, byte_buffer out) noexcept;

// How many characters at the start of text are lowercase hex digits, '0'-'9'
// and 'a'-'f'; for public text, as from_public_hex.
std::size_t lower_hex_prefix(std::string_view text) noexcept;

} // namespace nostr::detail
