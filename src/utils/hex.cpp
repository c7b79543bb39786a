// Hex text: lowercase out, either case in, by table lookups.
#include <array>
#include <cstdint>
#include <cstring>

#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

// Both digits of every byte value, high nibble first.
constexpr std::array<char, 512> make_digit_pairs() {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; ++b) {
        pairs[2 * b] = digits[b >> 4];
        pairs[2 * b + 1] = digits[b & 15];
    }
    return pairs;
}
constexpr auto digit_pairs = make_digit_pairs();
static_assert(digit_pairs[0] == '0' && digit_pairs[2 * 0xab] == 'a' &&
              digit_pairs[2 * 0xab + 1] == 'b' && digit_pairs[511] == 'f');

constexpr std::int8_t not_hex = -1;

// The value of each character as a hex digit, or not_hex.
constexpr std::array<std::int8_t, 256> make_digit_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(not_hex);
    for (int c = '0'; c <= '9'; ++c)
        values[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        values[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        values[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return values;
}
constexpr auto digit_values = make_digit_values();
static_assert(digit_values['0'] == 0 && digit_values['F'] == 15 && digit_values['f'] == 15 &&
              digit_values['g'] == not_hex && digit_values['/'] == not_hex &&
              digit_values[':'] == not_hex && digit_values[0] == not_hex);

} // namespace
} // namespace nostr::detail

extern "C" void nostr_bytes_to_hex(const unsigned char *bytes, size_t len, char *hex) {
    using nostr::detail::digit_pairs;
    for (size_t i = 0; i < len; ++i)
        std::memcpy(hex + 2 * i, &digit_pairs[2 * bytes[i]], 2);
    hex[2 * len] = '\0';
}

extern "C" int nostr_hex_to_bytes(const char *hex, unsigned char *bytes, size_t len) {
    using nostr::detail::digit_values;
    using nostr::detail::not_hex;
    if (hex == nullptr || bytes == nullptr) return -1;
    // No text of 2 * len characters fits in memory when that product overflows.
    if (len > (SIZE_MAX - 1) / 2) return -1;
    // Bounded: a longer text is rejected without scanning it to its end.
    if (strnlen(hex, 2 * len + 1) != 2 * len) return -1;
    for (size_t i = 0; i < len; ++i) {
        const int high = digit_values[static_cast<unsigned char>(hex[2 * i])];
        const int low = digit_values[static_cast<unsigned char>(hex[2 * i + 1])];
        if (high == not_hex || low == not_hex) return -1;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return 0;
}
