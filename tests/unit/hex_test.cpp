/*
 * Checks the hex encoder, the decoders and nostr_wipe byte for byte. Output buffers are filled
 * beforehand with a marker such as 0x5a or '#', so a byte that had to stay as it was shows up when
 * it changes. Encoding is compared with literals and with the helpers of test_support, and the
 * encode helper carries the terminator checks into the tests that use it. Two sweeps then hold
 * from_public_hex to the answers of the other decoders, one over pairs of characters and one over
 * positions in a long text.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/hex.hpp"
#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

std::string encode(const std::vector<unsigned char> &bytes) {
    // Two characters more than the digits: three bytes give 8, with digits at 0 to 5, the NUL at 6
    // and an untouched '#' at 7. The checks are EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    std::string text(2 * bytes.size() + 2, '#');
    nostr_bytes_to_hex(bytes.data(), bytes.size(), text.data());
    // The NUL must sit right after the digits and nothing beyond it is touched.
    EXPECT_EQ(text[2 * bytes.size()], '\0');
    EXPECT_EQ(text[2 * bytes.size() + 1], '#');
    return text.substr(0, 2 * bytes.size());
}

TEST(BytesToHex, WritesLowercasePairsWithLeadingZeros) {
    EXPECT_EQ(encode({0x00, 0xab, 0x0f}), "00ab0f");
    EXPECT_EQ(encode({}), "");
}

TEST(BytesToHex, EveryByteValueMatchesTheReferenceEncoding) {
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(encode(all), test_support::to_hex(all));
}

TEST(BytesToHex, EmptyInputReadsNoBytes) {
    char text[1] = {'#'};
    // With no digits to write, the terminator still needs one character of room.
    nostr_bytes_to_hex(nullptr, 0, text);
    EXPECT_EQ(text[0], '\0');
}

TEST(HexToBytes, AcceptsEitherCase) {
    for (const char *text : {"AB", "ab", "aB", "Ab"}) {
        unsigned char byte = 0;
        EXPECT_EQ(nostr_hex_to_bytes(text, &byte, 1), 0) << text;
        EXPECT_EQ(byte, 0xab) << text;
    }
}

TEST(HexToBytes, RoundTripsKeysAndSignaturesInLowercase) {
    const std::string id = "5c83da77af1dec6d7289834998ad7aafbd9e2191396d75ec3cc27f5a77226f36";
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The reversed id only serves to reach 128 digits, the length of a signature; nothing here
    // verifies it.
    const std::string sig = id + std::string(id.rbegin(), id.rend());

    // The first element fixes the type as a pair of strings, which lets the other two be plain
    // braces.
    for (const auto &[text, expected] : {std::pair{id, id}, {upper, id}, {sig, sig}}) {
        std::vector<unsigned char> bytes(text.size() / 2);
        ASSERT_EQ(nostr_hex_to_bytes(text.c_str(), bytes.data(), bytes.size()), 0) << text;
        EXPECT_EQ(bytes, test_support::from_hex(expected));
        EXPECT_EQ(encode(bytes), expected);
    }
}

TEST(HexToBytes, EmptyTextWithZeroLength) {
    unsigned char byte = 0x5a;
    EXPECT_EQ(nostr_hex_to_bytes("", &byte, 0), 0);
    EXPECT_EQ(byte, 0x5a);
}

TEST(HexToBytes, WrongLengthWritesNothing) {
    const std::string digits(66, 'a');
    // Each text is refused for its length, so not even its valid leading digits may reach out. The
    // last has 62 good digits and 65 characters: a decoder that noticed the length only on the way
    // would already have stored 31 bytes.
    for (const std::string &text :
         {digits.substr(0, 63), digits.substr(0, 65), digits.substr(0, 66), std::string(),
          digits.substr(0, 62) + "zz "}) {
        std::vector<unsigned char> out(32, 0x5a);
        EXPECT_EQ(nostr_hex_to_bytes(text.c_str(), out.data(), 32), -1) << text.size();
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0x5a; }));
    }
    // A length whose doubled size does not fit in size_t has no matching text.
    unsigned char byte = 0x5a;
    // Twice SIZE_MAX / 2 + 1 wraps to 0, so a plain product is no use as the expected length.
    EXPECT_EQ(nostr_hex_to_bytes("ab", &byte, SIZE_MAX / 2 + 1), -1);
    EXPECT_EQ(byte, 0x5a);
}

TEST(HexToBytes, RefusesAnyCharacterThatIsNotAHexDigit) {
    // Signs, spaces and "0x" are what number parsers such as strtol let through. The characters /
    // : @ G ` g are the direct neighbours of the three digit ranges in ASCII. The literals with
    // \x80 and \xff give negative values where char is signed, and "\x80" is split from "0"
    // because a hex escape would take in the following digit.
    for (const char *pair :
         {"0x", "x0", "+f", "-1", " 1", "1 ", "1g", "g1", "G0", "0/", ":0", "@A", "F`",
          "\x80"
          "0",
          "0\xff"}) {
        unsigned char byte = 0x5a;
        EXPECT_EQ(nostr_hex_to_bytes(pair, &byte, 1), -1) << pair;
    }
}

// Every pair of byte values against the test's own digit function, through
// the constant-time decoder and the one for public members.
TEST(HexToBytes, EveryPairOfCharactersMatchesTheReferenceDigits) {
    const auto digit = [](int c) {
        const std::string_view digits = "0123456789abcdef0123456789ABCDEF";
        // The position modulo 16 is the digit's value: 'b' is found at 11 and 'B' at 27, and both
        // give 11.
        const size_t at = c == 0 ? std::string_view::npos : digits.find(static_cast<char>(c));
        return at == std::string_view::npos ? -1 : static_cast<int>(at % 16);
    };
    // Zero is left out because it would end the C string early and turn the case into one of wrong
    // length.
    for (int high = 1; high < 256; ++high) {
        for (int low = 1; low < 256; ++low) {
            const char text[3] = {static_cast<char>(high), static_cast<char>(low), '\0'};
            unsigned char byte = 0x5a;
            const int result = nostr_hex_to_bytes(text, &byte, 1);
            if (digit(high) < 0 || digit(low) < 0) {
                ASSERT_EQ(result, -1) << high << " " << low;
                // A good high digit before a bad low one must not leave a half-decoded byte
                // behind.
                ASSERT_EQ(byte, 0x5a);
            } else {
                ASSERT_EQ(result, 0) << high << " " << low;
                ASSERT_EQ(byte, digit(high) * 16 + digit(low));
            }
            std::array<std::uint8_t, 1> public_byte{};
            ASSERT_EQ(nostr::detail::from_public_hex({text, 2}, public_byte), result == 0)
                << high << " " << low;
            if (result == 0) {
                ASSERT_EQ(public_byte[0], byte);
            }
        }
    }
}

// The public decoder and the lowercase scan take sixteen digits a step:
// every byte value at every position of a signature's 128 digits, against
// the constant-time decoder and the test's own rule.
TEST(HexToBytes, PublicDecoderAndLowercaseScanAtEveryPosition) {
    const std::string digits =
        "0123456789abcdefABCDEF9876543210fedcba0123456789abcdef00ff"
        "0123456789abcdefABCDEF9876543210fedcba0123456789abcdef00ff0123456789ab";
    ASSERT_EQ(digits.size(), 128u);
    const auto lower = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    };
    for (std::size_t at = 0; at < digits.size(); ++at) {
        for (int value = 0; value < 256; ++value) {
            // Unlike the C string sweep, this one includes value 0: the string keeps its size of
            // 128 with a NUL inside it.
            std::string text = digits;
            text[at] = static_cast<char>(value);
            std::array<std::uint8_t, 64> expected{}, decoded{};
            const bool valid = nostr::detail::from_hex(text, expected);
            ASSERT_EQ(nostr::detail::from_public_hex(text, decoded), valid) << at << " " << value;
            // After a refusal the two outputs are not compared; just the verdicts have to agree.
            if (valid) {
                ASSERT_EQ(decoded, expected) << at << " " << value;
            }
            // The same byte among lowercase digits only.
            std::string lowercase = digits;
            // Lowercasing comes before the swept byte goes in. Done afterwards it would turn 'A'
            // into 'a' and lose the case under test, and tolower is undefined for the negative
            // values a signed char can hold.
            std::transform(lowercase.begin(), lowercase.end(), lowercase.begin(), ::tolower);
            lowercase[at] = static_cast<char>(value);
            // A lowercase digit keeps the whole text a match, 128. Otherwise the scan must stop
            // right at the byte: 'A' at position 20 gives 20, although the decoders take it.
            const std::size_t prefix = lower(static_cast<unsigned char>(value)) ? 128 : at;
            ASSERT_EQ(nostr::detail::lower_hex_prefix(lowercase), prefix) << at << " " << value;
        }
    }
}

TEST(HexToBytes, StopsAtTheFirstBadPairKeepingEarlierBytes) {
    unsigned char out[3] = {0x11, 0x22, 0x33};
    // Six characters are the right length for three bytes, so decoding starts, and the bytes
    // before the bad pair stay written. A caller must not read -1 as "out is unchanged"; that
    // holds for a wrong length.
    EXPECT_EQ(nostr_hex_to_bytes("abcdzz", out, 3), -1);
    EXPECT_EQ(out[0], 0xab);
    EXPECT_EQ(out[1], 0xcd);
    EXPECT_EQ(out[2], 0x33);

    // "0x" as a prefix is a bad first pair, not something skipped.
    EXPECT_EQ(nostr_hex_to_bytes("0xabcd", out, 3), -1);
}

TEST(HexToBytes, NullPointersAreRefused) {
    unsigned char byte = 0x5a;
    EXPECT_EQ(nostr_hex_to_bytes(nullptr, &byte, 1), -1);
    EXPECT_EQ(nostr_hex_to_bytes("ab", nullptr, 1), -1);
    // A null text is refused even for zero bytes, whereas an empty string with zero length
    // succeeds.
    EXPECT_EQ(nostr_hex_to_bytes(nullptr, &byte, 0), -1);
    EXPECT_EQ(byte, 0x5a);
}

} // namespace

// nostr_wipe clears exactly the bytes it is given, and takes NULL.
TEST(WipeFunction, ClearsTheGivenBytesOnly) {
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The wipe starts inside the buffer, so an overrun on either side would change the 2 or the 7.
    nostr_wipe(buffer + 2, 4);
    const unsigned char want[8] = {1, 2, 0, 0, 0, 0, 7, 8};
    EXPECT_EQ(std::memcmp(buffer, want, sizeof buffer), 0);
    nostr_wipe(nullptr, 4);
}
