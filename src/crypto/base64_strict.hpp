// Strict Base64 (RFC 4648, standard alphabet, padded) for the encryption
// schemes, whose texts have exactly one encoding: groups of four characters,
// "=" only as the one or two last characters, unused bits zero, nothing else
// (no whitespace, no NUL, no URL alphabet). The lenient public decoder stays
// as it is for its own callers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace nostr::detail {

// Bytes that a strict text of n characters decodes to; nullopt when n is not a
// multiple of 4. Looks at the last two characters for padding.
std::optional<std::size_t> base64_strict_decoded_size(std::string_view text) noexcept;

// Decodes text into out, which must hold exactly base64_strict_decoded_size(text)
// bytes. false for any text that is not the one canonical encoding of some
// bytes; out may then be partly written.
bool base64_strict_decode(std::string_view text, std::span<unsigned char> out) noexcept;

} // namespace nostr::detail
