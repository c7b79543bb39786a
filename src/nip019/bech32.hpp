// Bech32 (BIP-173; not bech32m): a human-readable part, the separator '1',
// data in 5-bit groups and a six-character checksum.
//
// Texts may carry secret keys (nsec), so characters are converted and checked
// without branches or table lookups on their values; only the outcome (valid
// or not, and the lengths) decides anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace nostr::detail::bech32 {

inline constexpr std::size_t checksum_length = 6;
inline constexpr std::size_t max_hrp_length = 83;
// BIP-173's limit; NIP-19 texts use a larger one.
inline constexpr std::size_t bip173_max_text_length = 90;

// Characters of the text for data_bytes bytes under a human-readable part of
// hrp_length characters, without the NUL.
constexpr std::size_t text_length(std::size_t hrp_length, std::size_t data_bytes) noexcept {
    return hrp_length + 1 + (data_bytes * 8 + 4) / 5 + checksum_length;
}

// The most data bytes a text of at most max_text characters can hold.
constexpr std::size_t max_data_bytes(std::size_t hrp_length, std::size_t max_text) noexcept {
    return max_text < hrp_length + 1 + checksum_length
               ? 0
               : (max_text - hrp_length - 1 - checksum_length) * 5 / 8;
}

// The human-readable part of a decoded text, in lowercase.
struct hrp_text {
    std::array<char, max_hrp_length> chars{};
    std::size_t size = 0;
    std::string_view view() const noexcept { return {chars.data(), size}; }
};

// Writes text_length(hrp.size(), data.size()) lowercase characters and a NUL
// into out. False, with nothing written, when the hrp is not 1 to 83
// characters from '!' to '~' without uppercase letters, or out is too small.
bool encode(std::string_view hrp, std::span<const std::uint8_t> data, std::span<char> out) noexcept;

// Decodes a text of at most max_text characters. False for a text that is not
// bech32: mixed case, a character outside '!'..'~' or outside the data
// alphabet, no separator, an empty hrp, a short data part, a bad checksum,
// padding of 5 bits or more or with bits set, or more data than data.size()
// bytes. On success hrp and data_size are set and data holds data_size bytes;
// on failure data may be partly written.
bool decode(std::string_view text, std::size_t max_text, hrp_text &hrp,
            std::span<std::uint8_t> data, std::size_t &data_size) noexcept;

} // namespace nostr::detail::bech32
