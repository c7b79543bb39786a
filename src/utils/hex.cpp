// Hex text: lowercase out, either case in.
#include <array>
#include <cstdint>
#include <cstring>

#include "utils/hex.hpp"

#include "internal/declassify.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

// Hex text often carries secrets (private keys written out by users), so the
// digits are computed without branches or table lookups on the values: a
// table index would tell the cache which byte values the text holds.

// '0'..'9' for 0..9, 'a'..'f' for 10..15.
constexpr char hex_digit(unsigned nibble) noexcept {
    // All ones when nibble > 9 (9 - nibble wraps around), else zero.
    const unsigned letter = 0u - ((9u - nibble) >> 31);
    return static_cast<char>(nibble + '0' + (letter & ('a' - '0' - 10)));
}
static_assert(hex_digit(0) == '0' && hex_digit(9) == '9' && hex_digit(10) == 'a' &&
              hex_digit(15) == 'f');

constexpr int not_hex = -1;

// All ones when 0 <= x <= limit, else zero.
constexpr int in_range_mask(int x, int limit) noexcept {
    return ~((x | (limit - x)) >> 31);
}

// The value of a character as a hex digit of either case, or not_hex.
constexpr int hex_value(unsigned char c) noexcept {
    const int digit = c - '0';
    const int letter = (c | 0x20) - 'a'; // folds 'A'..'F' onto 'a'..'f'
    const int digit_mask = in_range_mask(digit, 9);
    const int letter_mask = in_range_mask(letter, 5);
    return (digit & digit_mask) | ((letter + 10) & letter_mask) | ~(digit_mask | letter_mask);
}

constexpr bool values_match_digits() {
    for (int c = 0; c < 256; ++c) {
        int expected = not_hex;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        if (hex_value(static_cast<unsigned char>(c)) != expected) return false;
    }
    for (unsigned n = 0; n < 16; ++n)
        if (hex_value(static_cast<unsigned char>(hex_digit(n))) != static_cast<int>(n))
            return false;
    return true;
}
static_assert(values_match_digits());

constexpr std::array<std::int8_t, 256> make_value_table() {
    std::array<std::int8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<std::int8_t>(hex_value(static_cast<unsigned char>(c)));
    return table;
}
constexpr std::array<std::int8_t, 256> value_table = make_value_table();

} // namespace

void to_hex(byte_view bytes, char *hex) noexcept {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        hex[2 * i] = hex_digit(bytes[i] >> 4);
        hex[2 * i + 1] = hex_digit(bytes[i] & 15u);
    }
    hex[2 * bytes.size()] = '\0';
}

bool from_hex(std::string_view hex, byte_buffer out) noexcept {
    if (hex.size() / 2 != out.size() || hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(static_cast<unsigned char>(hex[2 * i]));
        const int low = hex_value(static_cast<unsigned char>(hex[2 * i + 1]));
        // Only the validity of the text decides here, which the result tells anyway.
        int invalid = (high | low) < 0;
        declassify(&invalid, sizeof invalid);
        if (invalid != 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool from_public_hex(std::string_view hex, byte_buffer out) noexcept {
    if (hex.size() / 2 != out.size() || hex.size() % 2 != 0) return false;
    const auto *digits = reinterpret_cast<const unsigned char *>(hex.data());
    int invalid = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = value_table[digits[2 * i]];
        const int low = value_table[digits[2 * i + 1]];
        invalid |= high | low;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return invalid >= 0;
}

} // namespace nostr::detail

extern "C" void nostr_bytes_to_hex(const unsigned char *bytes, size_t len, char *hex) {
    nostr::detail::to_hex(nostr::detail::view_of(bytes, len), hex);
}

extern "C" int nostr_hex_to_bytes(const char *hex, unsigned char *bytes, size_t len) {
    if (hex == nullptr || bytes == nullptr) return -1;
    // No text of 2 * len characters fits in memory when that product overflows.
    if (len > (SIZE_MAX - 1) / 2) return -1;
    // Bounded: a longer text is rejected without scanning it to its end.
    const std::size_t digits = strnlen(hex, 2 * len + 1);
    return nostr::detail::from_hex({hex, digits}, nostr::detail::buffer_of(bytes, len)) ? 0 : -1;
}
