#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

using namespace test_support;

constexpr char filler = '#';
constexpr unsigned char byte_filler = 0xa5;

size_t encoded_size(size_t len) {
    return (len + 2) / 3 * 4 + 1;
}

// Decodes into a buffer of the documented size plus a guard byte. A decoded
// text must leave everything past its count alone; a refused one (which may
// have written the groups before the bad one) only the guard byte.
std::pair<size_t, bytes> decode(const std::string &text) {
    const size_t room = 3 * ((text.size() + 3) / 4);
    bytes out(room + 1, byte_filler);
    const size_t n = base64_decode(text.c_str(), out.data());
    EXPECT_LE(n, room) << text;
    for (size_t i = n == 0 ? room : n; i < out.size(); ++i)
        EXPECT_EQ(out[i], byte_filler) << "\"" << text << "\": byte " << i << " written";
    out.resize(n);
    return {n, out};
}

TEST(Base64, Rfc4648AndComputedVectors) {
    const json_cases vectors("base64-rfc4648.json", "vectors");
    for (const cJSON *v : vectors) {
        const bytes data = hex_member(v, "data_hex");
        const std::string text = json_string(v, "base64");
        const unsigned char *in = non_null(data);

        // Exactly enough room works; one byte less is refused untouched.
        std::string out(encoded_size(data.size()), filler);
        EXPECT_EQ(base64_encode(in, data.size(), out.data(), out.size()), text.size());
        EXPECT_EQ(out, text + '\0');
        std::string small(encoded_size(data.size()) - 1, filler);
        EXPECT_EQ(base64_encode(in, data.size(), small.data(), small.size()), 0u) << text;
        EXPECT_EQ(small, std::string(small.size(), filler)) << text;

        const auto [n, decoded] = decode(text);
        EXPECT_EQ(n, data.size()) << text;
        EXPECT_EQ(to_hex(decoded), to_hex(data)) << text;
    }
    EXPECT_EQ(vectors.size(), 15u);
}

// The prefixed names are the real functions; the first names give the same.
TEST(Base64, PrefixedAndFirstNamesAgree) {
    const json_cases vectors("base64-rfc4648.json", "vectors");
    for (const cJSON *v : vectors) {
        const bytes data = hex_member(v, "data_hex");
        const std::string text = json_string(v, "base64");
        std::string out(encoded_size(data.size()), filler);
        EXPECT_EQ(nostr_base64_encode(non_null(data), data.size(), out.data(), out.size()),
                  text.size());
        EXPECT_EQ(out, text + '\0');
        bytes decoded(3 * ((text.size() + 3) / 4) + 1, byte_filler);
        EXPECT_EQ(nostr_base64_decode(text.c_str(), decoded.data()), data.size()) << text;
        decoded.resize(data.size());
        EXPECT_EQ(decoded, data) << text;
    }
    EXPECT_EQ(nostr_base64_encode(nullptr, 0, nullptr, 0), 0u);
    EXPECT_EQ(nostr_base64_decode("QUJD", nullptr), 0u);
    EXPECT_EQ(nostr_base64_decode("QU=D", nullptr), 0u);
}

TEST(Base64, EncodingEmptyInput) {
    const unsigned char data[1] = {0x41};
    char out[4] = {filler, filler, filler, filler};
    EXPECT_EQ(base64_encode(data, 0, out, 0), 0u);
    EXPECT_EQ(out[0], filler);
    EXPECT_EQ(base64_encode(data, 0, out, sizeof out), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], filler);
}

// What this decoder accepts beyond strict RFC 4648, and what it refuses.
// expected_hex is empty for a refusal (or the empty text).
TEST(Base64, LenientDecodingAndRefusals) {
    struct decode_case {
        std::string text;
        const char *expected_hex;
    } const cases[] = {
        {"", ""},
        {"QUJD", "414243"},
        // Pads are optional.
        {"QUI=", "4142"},
        {"QUI", "4142"},
        {"QQ==", "41"},
        {"QQ", "41"},
        {"QQ=", "41"},
        // "=" may end any group, and decoding goes on.
        {"QQ==QUJD", "41414243"},
        {"QUI=QQ", "414241"},
        // A fourth character after a third-position "=" still counts.
        {"QQ=B", "4101"},
        // Leftover bits before a pad are dropped, not tested.
        {"QR==", "41"},
        {"QUL=", "4142"},
        {"QR", "41"},
        // A lone character in the last group (length = 1 mod 4).
        {"Q", ""},
        {"QUJDR", ""},
        {"QUJDQUJDQ", ""},
        // Characters outside the alphabet, in each position and group.
        {"*UJD", ""},
        {"Q*JD", ""},
        {"QU*D", ""},
        {"QUJ*", ""},
        {"QUJDQUJ*", ""},
        {"QUJD*U", ""},
        {"-_==", ""},
        {"QUJ\x80", ""},
        {"\xffUJD", ""},
        // No whitespace is skipped.
        {" QUJD", ""},
        {"QUJD ", ""},
        {"QU JD", ""},
        {"QUJD\n", ""},
        {"QU\r\nJD", ""},
        {"QUJ\t", ""},
        // "=" in the first or second position of a group.
        {"=UJD", ""},
        {"Q=JD", ""},
        {"====", ""},
        {"QUJD=", ""},
        {"QUJD==", ""},
        {"QQ==Q===", ""},
        {"QQ=*", ""},
    };
    for (const decode_case &c : cases) {
        const auto [n, decoded] = decode(c.text);
        EXPECT_EQ(to_hex(decoded), c.expected_hex) << "\"" << c.text << "\"";
    }
}

// Only a NUL ends the text: one in the middle cuts it short.
TEST(Base64, DecodingStopsAtTheNul) {
    const char text[] = "QUJD\0QUJD";
    unsigned char out[6] = {};
    EXPECT_EQ(base64_decode(text, out), 3u);
}

TEST(Base64, NullPointersGiveZero) {
    const unsigned char data[3] = {1, 2, 3};
    char text[8] = {filler, filler, filler, filler, filler, filler, filler, filler};
    unsigned char out[3] = {byte_filler, byte_filler, byte_filler};
    EXPECT_EQ(base64_encode(nullptr, 3, text, sizeof text), 0u);
    EXPECT_EQ(base64_encode(data, 3, nullptr, sizeof text), 0u);
    EXPECT_EQ(text[0], filler);
    EXPECT_EQ(base64_decode(nullptr, out), 0u);
    EXPECT_EQ(base64_decode("QUJD", nullptr), 0u);
    EXPECT_EQ(out[0], byte_filler);
}

// (len + 2) / 3 * 4 + 1 wraps around for the largest lengths; such a length
// is refused before anything is read or written.
TEST(Base64, EncodedSizeThatOverflowsIsRefused) {
    const unsigned char data[3] = {1, 2, 3};
    char out[16];
    std::fill(std::begin(out), std::end(out), filler);
    for (size_t len : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 4 * 3 + 1})
        EXPECT_EQ(base64_encode(data, len, out, sizeof out), 0u) << len;
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, filler));
}

} // namespace
