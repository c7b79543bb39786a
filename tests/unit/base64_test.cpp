#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/base64_strict.hpp"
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

// The sized decoder: the decoded size is room enough for a text whose "="
// are at its end, a byte less is refused untouched, and it reads exactly the
// characters given.
TEST(Base64, SizedDecodingNeedsOnlyTheDecodedSize) {
    const json_cases vectors("base64-rfc4648.json", "vectors");
    for (const cJSON *v : vectors) {
        const bytes data = hex_member(v, "data_hex");
        const std::string text = json_string(v, "base64");
        for (const std::string &t : {text, text.substr(0, text.find('='))}) {
            bytes out(data.size() + 1, byte_filler);
            EXPECT_EQ(nostr_base64_decode_sized(t.data(), t.size(), out.data(), data.size()),
                      data.size())
                << t;
            EXPECT_EQ(out[data.size()], byte_filler) << t;
            out.resize(data.size());
            EXPECT_EQ(out, data) << t;
            if (data.empty()) continue;
            bytes small(data.size(), byte_filler);
            EXPECT_EQ(nostr_base64_decode_sized(t.data(), t.size(), small.data(), data.size() - 1),
                      0u)
                << t;
            EXPECT_EQ(small, bytes(data.size(), byte_filler)) << t;
        }
    }
    // "=" inside the text makes less than the bound; the bound is what is asked.
    unsigned char out[NOSTR_BASE64_DECODED_MAX(8)];
    EXPECT_EQ(nostr_base64_decode_sized("QQ==QUJD", 8, out, 6), 4u);
    EXPECT_EQ(nostr_base64_decode_sized("QQ==QUJD", 8, out, 5), 0u);
    // The length given, not a NUL, ends the text; a NUL inside is refused.
    EXPECT_EQ(nostr_base64_decode_sized("QUJDQUJD", 4, out, 3), 3u);
    EXPECT_EQ(nostr_base64_decode_sized("QUJD\0QUJD", 9, out, sizeof out), 0u);
    EXPECT_EQ(nostr_base64_decode_sized(nullptr, 0, out, sizeof out), 0u);
    EXPECT_EQ(nostr_base64_decode_sized("QUJD", 4, nullptr, 3), 0u);
    static_assert(NOSTR_BASE64_DECODED_MAX(0) == 0 && NOSTR_BASE64_DECODED_MAX(5) == 6 &&
                  NOSTR_BASE64_DECODED_MAX(8) == 6);
}

// Long texts go through the decoders' fast paths, two groups a step. Each
// text, and each with one character replaced at every position, decodes as
// its groups decode one by one (a group alone takes the slow path), and the
// strict decoder agrees where it takes the text.
TEST(Base64, LongTextsDecodeAsTheirGroupsDo) {
    std::uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return static_cast<unsigned char>(x >> 16);
    };
    auto by_groups = [](const std::string &t) -> std::pair<bool, bytes> {
        bytes all;
        for (std::size_t i = 0; i < t.size(); i += 4) {
            const std::string group = t.substr(i, 4);
            unsigned char out[3];
            const size_t n = nostr_base64_decode(group.c_str(), out);
            if (n == 0) return {false, {}};
            all.insert(all.end(), out, out + n);
        }
        return {true, all};
    };
    for (std::size_t len : {17u, 30u, 31u, 32u, 47u, 64u}) {
        bytes data(len);
        for (unsigned char &b : data)
            b = next();
        std::string text(encoded_size(len), '\0');
        text.resize(nostr_base64_encode(data.data(), len, text.data(), text.size()));
        ASSERT_EQ(text.size(), encoded_size(len) - 1);
        for (std::size_t at = 0; at <= text.size(); ++at) {
            for (const char c : {'\0', '=', '*', 'A', '/'}) {
                std::string t = text;
                if (at < text.size()) t[at] = c;
                if (c == '\0' && at < text.size()) continue;
                SCOPED_TRACE(t);
                const auto [ok, expected] = by_groups(t);
                const auto [n, decoded] = decode(t);
                EXPECT_EQ(n != 0, ok);
                if (ok) {
                    EXPECT_EQ(to_hex(decoded), to_hex(expected));
                }
                bytes sized(NOSTR_BASE64_DECODED_MAX(t.size()) + 1, byte_filler);
                const size_t m =
                    nostr_base64_decode_sized(t.data(), t.size(), sized.data(), sized.size() - 1);
                EXPECT_EQ(m, n);
                EXPECT_EQ(sized.back(), byte_filler);
                sized.resize(m);
                if (ok) {
                    EXPECT_EQ(sized, expected);
                }
                bytes strict(NOSTR_BASE64_DECODED_MAX(t.size()));
                const auto size = nostr::detail::base64_strict_decoded_size(t);
                const bool strict_ok =
                    size && nostr::detail::base64_strict_decode(t, {strict.data(), *size});
                if (at == text.size()) {
                    EXPECT_TRUE(strict_ok);
                }
                if (strict_ok) {
                    ASSERT_TRUE(ok);
                    strict.resize(*size);
                    EXPECT_EQ(strict, expected);
                }
            }
        }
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
