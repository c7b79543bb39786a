// Hex text: lowercase out, either case in.
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crypto/hex.hpp"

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

#if defined(__SSE2__)
// All ones in each byte lane where x <= limit, unsigned.
inline __m128i at_most(__m128i x, char limit) noexcept {
    const __m128i l = _mm_set1_epi8(limit);
    return _mm_cmpeq_epi8(_mm_max_epu8(x, l), l);
}
#endif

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
    std::size_t i = 0;
    int invalid = 0;
#if defined(__SSE2__)
    // Sixteen digits to eight bytes: each digit's value, then each pair of
    // values (high digit in the low byte of a 16-bit lane) into one byte.
    for (; out.size() - i >= 8; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(digits + 2 * i));
        const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
        const __m128i letter =
            _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a' - 10));
        const __m128i is_digit = at_most(digit, 9);
        const __m128i is_letter = at_most(_mm_sub_epi8(letter, _mm_set1_epi8(10)), 5);
        if (_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) != 0xffff) return false;
        const __m128i value =
            _mm_or_si128(_mm_and_si128(is_digit, digit), _mm_and_si128(is_letter, letter));
        const __m128i pairs =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x0f)), 4),
                         _mm_srli_epi16(value, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out.data() + i),
                         _mm_packus_epi16(pairs, pairs));
    }
#endif
    for (; i < out.size(); ++i) {
        const int high = value_table[digits[2 * i]];
        const int low = value_table[digits[2 * i + 1]];
        invalid |= high | low;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return invalid >= 0;
}

std::size_t lower_hex_prefix(std::string_view text) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; text.size() - i >= 16; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
        const __m128i ok = _mm_or_si128(at_most(_mm_sub_epi8(c, _mm_set1_epi8('0')), 9),
                                        at_most(_mm_sub_epi8(c, _mm_set1_epi8('a')), 5));
        const auto bad = static_cast<unsigned>(_mm_movemask_epi8(ok)) ^ 0xffffu;
        if (bad != 0) return i + static_cast<std::size_t>(__builtin_ctz(bad));
    }
#endif
    while (i < text.size() &&
           ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
        ++i;
    return i;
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
