/*
 * Converts between bytes and Base64 text, with C entry points that refuse null pointers and hand
 * over to the typed functions. Encoding settles the output size first, then turns up to three
 * bytes at a time into four characters; decoding takes up to four characters and gives one to
 * three bytes. Both return a count in which 0 stands for empty input as well as for refusal. No
 * state is kept between calls.
 */
#include "utils/base64.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
    // "=" lands here too, so the decoder has to test for padding before it looks a character up.
    return -1;
}

constexpr bool table_matches_ranges() {
    for (int i = 0; i < 64; ++i)
        if (base64_value(static_cast<unsigned char>(base64_chars[i])) != i) return false;
    return true;
}
static_assert(table_matches_ranges());

// Packs one to three bytes into the top of a 24-bit number and cuts it into 6-bit indexes. The
// single byte 0x4D gives 0x4D0000, so indexes 19 and 16, and "TQ==".
void encode_group(const unsigned char *bytes, std::size_t count, char *out) {
    std::uint32_t n = static_cast<std::uint32_t>(bytes[0]) << 16;
    if (count > 1) n |= static_cast<std::uint32_t>(bytes[1]) << 8;
    if (count > 2) n |= bytes[2];
    out[0] = base64_chars[(n >> 18) & 63];
    out[1] = base64_chars[(n >> 12) & 63];
    out[2] = count > 1 ? base64_chars[(n >> 6) & 63] : '=';
    out[3] = count > 2 ? base64_chars[n & 63] : '=';
}

} // namespace

bool base64_encoded_size(std::size_t len, std::size_t &size) noexcept {
    // Rounds up without computing len + 2, which could wrap.
    std::size_t groups = len / 3 + (len % 3 != 0 ? 1 : 0);
    // Dividing the limit instead of multiplying groups keeps the test itself from overflowing.
    if (groups > (SIZE_MAX - 1) / 4) return false;
    size = groups * 4 + 1;
    return true;
}

std::size_t encode_base64(byte_view data, char *out, std::size_t out_size) noexcept {
    std::size_t needed = 0;
    if (!base64_encoded_size(data.size(), needed) || out_size < needed) return 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < data.size(); i += 3, written += 4)
        encode_group(data.data() + i, std::min<std::size_t>(data.size() - i, 3), out + written);
    out[written] = '\0';
    return written;
}

std::size_t base64_decoded_capacity(std::size_t n) noexcept {
    // An upper bound: 5 characters give 6, though a lone fifth character makes the decoder refuse
    // the text.
    return n / 4 * 3 + (n % 4 != 0 ? 3 : 0);
}

// Lenient on purpose: pads optional, "=" may close any group, a fourth
// character after a third-position "=" still counts, and leftover bits are
// dropped. Nothing is skipped, so whitespace is refused.
std::size_t decode_base64(std::string_view text, byte_buffer out) noexcept {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; i += 4) {
        // A lone last character cannot make a byte.
        const int c1 = base64_value(s[i]);
        const int c2 = i + 1 < n ? base64_value(s[i + 1]) : -1;
        if (c1 < 0 || c2 < 0) return 0;

        const bool has3 = i + 2 < n && s[i + 2] != '=';
        const bool has4 = i + 3 < n && s[i + 3] != '=';
        // An absent or "=" character counts as zero bits, while a foreign one stays -1 and refuses
        // the whole text.
        const int c3 = has3 ? base64_value(s[i + 2]) : 0;
        const int c4 = has4 ? base64_value(s[i + 3]) : 0;
        if (c3 < 0 || c4 < 0) return 0;

        const std::uint32_t group =
            static_cast<std::uint32_t>(c1) << 18 | static_cast<std::uint32_t>(c2) << 12 |
            static_cast<std::uint32_t>(c3) << 6 | static_cast<std::uint32_t>(c4);
        out[written++] = static_cast<std::uint8_t>(group >> 16);
        if (has3) out[written++] = static_cast<std::uint8_t>(group >> 8);
        // Independent of has3: "QQ=B" yields 0x41 and 0x01, with the middle byte left out.
        if (has4) out[written++] = static_cast<std::uint8_t>(group);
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
    // No output size is passed in, so the caller's buffer must have room for the full capacity, 3
    // bytes for each started group.
    return decode_base64(chars, buffer_of(out, base64_decoded_capacity(chars.size())));
}
