#include "crypto/base64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/base64_groups.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

constexpr char base64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof base64_chars == 65, "64 characters and the NUL");
static_assert(base64_chars[62] == '+' && base64_chars[63] == '/');

// The decoder classifies by range; the encoder's table must agree with it.
constexpr int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

constexpr bool table_matches_ranges() {
    for (int i = 0; i < 64; ++i)
        if (base64_value(static_cast<unsigned char>(base64_chars[i])) != i) return false;
    return true;
}
static_assert(table_matches_ranges());

// The two characters of each 12-bit value, so that three bytes take two
// look-ups.
constexpr std::array<char, 8192> make_pairs() {
    std::array<char, 8192> pairs{};
    for (std::size_t i = 0; i < 4096; ++i) {
        pairs[2 * i] = base64_chars[i >> 6];
        pairs[2 * i + 1] = base64_chars[i & 63];
    }
    return pairs;
}
constexpr std::array<char, 8192> pairs = make_pairs();

void encode_group(const unsigned char *bytes, std::size_t count, char *out) {
    std::uint32_t n = static_cast<std::uint32_t>(bytes[0]) << 16;
    if (count > 1) n |= static_cast<std::uint32_t>(bytes[1]) << 8;
    if (count > 2) n |= bytes[2];
    out[0] = base64_chars[(n >> 18) & 63];
    out[1] = base64_chars[(n >> 12) & 63];
    out[2] = count > 1 ? base64_chars[(n >> 6) & 63] : '=';
    out[3] = count > 2 ? base64_chars[n & 63] : '=';
}

// One group the slow way, by the lenient rules; false for a refused one.
bool decode_group(const unsigned char *s, std::size_t left, unsigned char *out,
                  std::size_t &written) noexcept {
    // A lone last character cannot make a byte.
    const int c1 = base64_value(s[0]);
    const int c2 = left > 1 ? base64_value(s[1]) : -1;
    if (c1 < 0 || c2 < 0) return false;
    const bool has3 = left > 2 && s[2] != '=';
    const bool has4 = left > 3 && s[3] != '=';
    const int c3 = has3 ? base64_value(s[2]) : 0;
    const int c4 = has4 ? base64_value(s[3]) : 0;
    if (c3 < 0 || c4 < 0) return false;
    const std::uint32_t group =
        static_cast<std::uint32_t>(c1) << 18 | static_cast<std::uint32_t>(c2) << 12 |
        static_cast<std::uint32_t>(c3) << 6 | static_cast<std::uint32_t>(c4);
    out[written++] = static_cast<std::uint8_t>(group >> 16);
    if (has3) out[written++] = static_cast<std::uint8_t>(group >> 8);
    if (has4) out[written++] = static_cast<std::uint8_t>(group);
    return true;
}

} // namespace

bool base64_encoded_size(std::size_t len, std::size_t &size) noexcept {
    std::size_t groups = len / 3 + (len % 3 != 0 ? 1 : 0);
    if (groups > (SIZE_MAX - 1) / 4) return false;
    size = groups * 4 + 1;
    return true;
}

std::size_t encode_base64(byte_view data, char *out, std::size_t out_size) noexcept {
    std::size_t needed = 0;
    if (!base64_encoded_size(data.size(), needed) || out_size < needed) return 0;
    const unsigned char *in = data.data();
    const std::size_t len = data.size();
    std::size_t i = 0;
    char *dst = out;
    // Six bytes a step from one eight-byte load while eight are left.
    for (; i + 8 <= len; i += 6, dst += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, in + i, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        std::memcpy(dst, &pairs[2 * ((w >> 52) & 0xfff)], 2);
        std::memcpy(dst + 2, &pairs[2 * ((w >> 40) & 0xfff)], 2);
        std::memcpy(dst + 4, &pairs[2 * ((w >> 28) & 0xfff)], 2);
        std::memcpy(dst + 6, &pairs[2 * ((w >> 16) & 0xfff)], 2);
    }
    for (; i + 3 <= len; i += 3, dst += 4) {
        const std::uint32_t n =
            std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        std::memcpy(dst, &pairs[2 * (n >> 12)], 2);
        std::memcpy(dst + 2, &pairs[2 * (n & 0xfff)], 2);
    }
    if (i < len) {
        encode_group(in + i, len - i, dst);
        dst += 4;
    }
    *dst = '\0';
    return static_cast<std::size_t>(dst - out);
}

std::size_t base64_decoded_capacity(std::size_t n) noexcept {
    return n / 4 * 3 + (n % 4 != 0 ? 3 : 0);
}

std::size_t base64_decoded_bound(std::string_view text) noexcept {
    std::size_t s = text.size();
    while (s > 0 && text[s - 1] == '=')
        --s;
    return s / 4 * 3 + (s % 4 >= 2 ? s % 4 - 1 : 0);
}

// Lenient on purpose: pads optional, "=" may close any group, a fourth
// character after a third-position "=" still counts, and leftover bits are
// dropped. Nothing is skipped, so whitespace is refused. Groups of four
// alphabet characters take the fast path; a group with "=" or a refused
// character, one the fast path had no room for, and the last are read one at
// a time.
std::size_t decode_base64(std::string_view text, byte_buffer out) noexcept {
    using namespace base64;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    unsigned char *dst = out.data();
    std::size_t i = 0;
    std::size_t written = 0;
    while (i < n) {
        const std::size_t before_last = (n - i - 1) / 4;
        const std::size_t g = decode_plain_groups(
            s + i, std::min(before_last, (out.size() - written) / 3), dst + written);
        i += 4 * g;
        written += 3 * g;
        if (i >= n) break;
        const std::uint32_t v = n - i >= 4 ? group_value(s + i) : not_a_digit;
        if ((v & not_a_digit) == 0) {
            store_three(dst + written, v);
            written += 3;
        } else if (!decode_group(s + i, n - i, dst, written)) {
            return 0;
        }
        i += 4;
    }
    return written;
}

} // namespace nostr::detail

using namespace nostr::detail;

extern "C" size_t nostr_base64_encode(const unsigned char *data, size_t len, char *out,
                                      size_t out_size) {
    if (data == nullptr || out == nullptr) return 0;
    return encode_base64(view_of(data, len), out, out_size);
}

extern "C" size_t nostr_base64_decode(const char *text, unsigned char *out) {
    if (text == nullptr || out == nullptr) return 0;
    const std::string_view chars(text);
    return decode_base64(chars, buffer_of(out, base64_decoded_capacity(chars.size())));
}

extern "C" size_t nostr_base64_decode_sized(const char *text, size_t text_len, unsigned char *out,
                                            size_t out_size) {
    if (text == nullptr || out == nullptr) return 0;
    const std::string_view chars(text, text_len);
    if (out_size < base64_decoded_bound(chars)) return 0;
    return decode_base64(chars, buffer_of(out, out_size));
}
