// The fast path that both Base64 decoders share: groups of four alphabet
// characters through shifted look-up tables, two groups a step.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nostr::detail::base64 {

// Set instead of a value for every byte outside the alphabet ("=" and NUL
// included), so that one test of four values' OR finds any of them.
inline constexpr std::uint32_t not_a_digit = 0x80000000u;

inline constexpr char alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// For the character at one position of a group, its value shifted into place.
constexpr std::array<std::uint32_t, 256> shifted_values(unsigned shift) {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t &v : t)
        v = not_a_digit;
    for (std::uint32_t i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = i << shift;
    return t;
}
inline constexpr std::array<std::uint32_t, 256> at0 = shifted_values(18), at1 = shifted_values(12),
                                                at2 = shifted_values(6), at3 = shifted_values(0);
static_assert(at3['A'] == 0 && at3['/'] == 63 && at3['='] == not_a_digit && at3[0] == not_a_digit);

// The 24 bits of four characters, or not_a_digit set among them.
inline std::uint32_t group_value(const unsigned char *s) noexcept {
    return at0[s[0]] | at1[s[1]] | at2[s[2]] | at3[s[3]];
}

inline void store_three(unsigned char *dst, std::uint32_t v) noexcept {
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
}

// Decodes up to `groups` groups from s into dst (3 * groups bytes of room),
// two a step. A step with two more groups after it stores eight bytes, its
// last two to be written over by the next groups' bytes; the last step stores
// its six exactly. Those next groups all lie before the text's last group, so
// a text that is taken has each of them and its last group decoded after
// them: nothing is left past the bytes decoded. Stops before the first pair
// that holds a byte outside the alphabet; returns the groups decoded.
inline std::size_t decode_plain_groups(const unsigned char *s, std::size_t groups,
                                       unsigned char *dst) noexcept {
    if (groups < 2) return 0;
    std::size_t g = 0;
    std::uint32_t a = group_value(s), b = group_value(s + 4);
    while (((a | b) & not_a_digit) == 0) {
        std::uint64_t w = std::uint64_t{a} << 40 | std::uint64_t{b} << 16;
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        const bool more = g + 4 <= groups;
        std::memcpy(dst, &w, more ? 8 : 6);
        if (more) {
            a = group_value(s + 8);
            b = group_value(s + 12);
        }
        g += 2;
        s += 8;
        dst += 6;
        if (!more) break;
    }
    return g;
}

} // namespace nostr::detail::base64
