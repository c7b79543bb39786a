/*
 * Decodes Base64 while accepting a single spelling for any bytes. The size function works out the
 * decoded length from the text's length and padding, and the decoder insists that the output has
 * exactly that length. Full groups go through the shared fast path and then a one-group loop; the
 * last group is handled apart, as only it may hold padding and unused bits.
 */
#include "crypto/base64_strict.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto/base64_groups.hpp"

namespace nostr::detail {

namespace {

// Lies outside the six bits of a value, so one test of several values ORed together finds a bad
// character among them.
constexpr std::uint8_t invalid = 0x80;

// The value of each alphabet character; every other byte, "=" included, is invalid.
constexpr std::array<std::uint8_t, 256> make_values() {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<std::uint8_t, 256> values{};
    for (std::uint8_t &v : values)
        v = invalid;
    for (std::uint8_t i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
}
constexpr std::array<std::uint8_t, 256> values = make_values();
static_assert(values['A'] == 0 && values['/'] == 63 && values['='] == invalid &&
              values[0] == invalid);

std::uint8_t value_of(char c) {
    // Where char is signed, a byte from 0x80 up would be a negative index without the cast.
    return values[static_cast<unsigned char>(c)];
}

} // namespace

std::optional<std::size_t> base64_strict_decoded_size(std::string_view text) noexcept {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t n = text.size() / 4 * 3;
    // A nonzero n means at least four characters, so the second to last exists. "TWE=" gives 3 - 1
    // = 2 and "TQ==" gives 3 - 2 = 1.
    if (n != 0 && text.back() == '=') n -= text[text.size() - 2] == '=' ? 2 : 1;
    return n;
}

bool base64_strict_decode(std::string_view text, std::span<unsigned char> out) noexcept {
    const std::optional<std::size_t> size = base64_strict_decoded_size(text);
    if (!size || *size != out.size()) return false;
    // Must come before full_groups, where an empty text would make 0 - 1 wrap around.
    if (text.empty()) return true;

    // Every group but the last has four alphabet characters.
    const std::size_t full_groups = text.size() / 4 - 1;
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    unsigned char *dst = out.data();
    const std::size_t fast =
        base64::decode_plain_groups(in, std::min(full_groups, out.size() / 3), dst);
    in += 4 * fast;
    dst += 3 * fast;
    // The fast path works in pairs and stops before a pair with a bad character. Of five full
    // groups it takes four at most, and this loop decodes or refuses the rest.
    for (std::size_t g = fast; g < full_groups; ++g, in += 4, dst += 3) {
        const std::uint32_t v = base64::group_value(in);
        if ((v & base64::not_a_digit) != 0) return false;
        base64::store_three(dst, v);
    }

    // The last group: "xxxx", "xxx=" or "xx==", with the bits that fall off zero.
    const std::size_t tail = *size - full_groups * 3;
    const std::uint8_t a = value_of(in[0]), b = value_of(in[1]);
    const std::uint8_t c = tail >= 2 ? value_of(in[2]) : 0;
    const std::uint8_t d = tail == 3 ? value_of(in[3]) : 0;
    if (((a | b | c | d) & invalid) != 0) return false;
    // "TQ==" passes, as Q is 16 and its low four bits are zero; "TR==" would give the same byte,
    // but R is 17, so it is refused.
    if (tail == 1 && (b & 0x0f) != 0) return false;
    if (tail == 2 && (c & 0x03) != 0) return false;
    const std::uint32_t n =
        std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | std::uint32_t{d};
    dst[0] = static_cast<unsigned char>(n >> 16);
    if (tail >= 2) dst[1] = static_cast<unsigned char>(n >> 8);
    if (tail == 3) dst[2] = static_cast<unsigned char>(n);
    return true;
}

} // namespace nostr::detail
