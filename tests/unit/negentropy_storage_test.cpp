// The fingerprints a negentropy storage gives for ranges of every length and
// alignment, against the protocol's definition worked out here: the ids as
// little-endian 256-bit numbers summed mod 2^256, the count as a varint,
// SHA-256, the first 16 bytes.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "nip077/items.hpp"
#include "nostr/nostr.h"

namespace {

using nostr::detail::nip077::fingerprint_t;
using nostr::detail::nip077::id_t;
using nostr::detail::nip077::storage;

fingerprint_t by_definition(const storage &s, std::size_t begin, std::size_t end) {
    std::array<std::uint8_t, 32> sum{};
    for (std::size_t i = begin; i < end; ++i) {
        unsigned carry = 0;
        for (std::size_t b = 0; b < 32; ++b) {
            const unsigned v = sum[b] + s[i].id[b] + carry;
            sum[b] = static_cast<std::uint8_t>(v);
            carry = v >> 8;
        }
    }
    std::vector<std::uint8_t> input(sum.begin(), sum.end());
    std::size_t n = end - begin;
    std::vector<std::uint8_t> digits;
    do {
        digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0x7f));
        n >>= 7;
    } while (n != 0);
    for (std::size_t i = 0; i + 1 < digits.size(); ++i)
        digits[i] |= 0x80;
    input.insert(input.end(), digits.begin(), digits.end());
    std::array<std::uint8_t, 32> hash{};
    EXPECT_EQ(nostr_sha256(input.data(), input.size(), hash.data()), 0);
    fingerprint_t fp{};
    std::copy(hash.begin(), hash.begin() + 16, fp.begin());
    return fp;
}

TEST(NegentropyStorage, FingerprintsOfEveryLengthAndAlignmentFollowTheDefinition) {
    // Ids of 0xff bytes make every addition carry through all 256 bits.
    std::mt19937_64 rng(77);
    for (const std::size_t n : {0u, 1u, 63u, 64u, 65u, 128u, 129u, 1000u}) {
        storage s;
        for (std::size_t i = 0; i < n; ++i) {
            id_t id{};
            for (auto &b : id)
                b = i % 5 == 0 ? 0xff : static_cast<std::uint8_t>(rng());
            id[0] = static_cast<std::uint8_t>(i); // distinct
            id[1] = static_cast<std::uint8_t>(i >> 8);
            ASSERT_TRUE(s.add(1000 + rng() % 50, id));
        }
        ASSERT_TRUE(s.seal());
        for (std::size_t begin = 0; begin <= n; begin += begin < 130 ? 1 : 97)
            for (std::size_t end = begin; end <= n; end += end - begin < 200 ? 7 : 131)
                ASSERT_EQ(s.fingerprint(begin, end), by_definition(s, begin, end))
                    << n << " records, range " << begin << ".." << end;
        EXPECT_EQ(s.fingerprint(0, n), by_definition(s, 0, n)) << n;
    }
}

} // namespace
