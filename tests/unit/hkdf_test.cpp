/*
 * Checks HKDF over SHA-256 in its three forms: extract, expand and the single call that joins
 * them. The published vectors are loaded by rfc5869_cases, and later tests take one of them and
 * vary a single argument, such as a missing salt, a null info or an extreme length. Refusals are
 * tested with output prefilled with 0xa5, which must come back unchanged. Two tests use
 * alloc_guard to count heap requests or make them fail.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

using namespace test_support;

struct hkdf_case {
    bytes ikm, salt, info, prk, okm;
};

std::vector<hkdf_case> rfc5869_cases() {
    std::vector<hkdf_case> cases;
    // The range expression is a temporary that lives until the loop ends, so the cJSON pointers
    // stay usable in the body. What is returned holds its own bytes.
    for (const cJSON *c : json_cases("rfc5869-hkdf.json", "cases"))
        cases.push_back({hex_member(c, "ikm"), hex_member(c, "salt"), hex_member(c, "info"),
                         hex_member(c, "prk"), hex_member(c, "okm")});
    return cases;
}

TEST(Hkdf, Rfc5869Cases) {
    const auto cases = rfc5869_cases();
    // Checked first, because an empty list would let the loop pass without testing anything, and
    // later tests index cases 0 and 2.
    ASSERT_EQ(cases.size(), 3u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const hkdf_case &c = cases[i];
        SCOPED_TRACE("RFC 5869 A." + std::to_string(i + 1));
        unsigned char prk[32];
        ASSERT_EQ(
            nostr_hkdf_extract(non_null(c.salt), c.salt.size(), non_null(c.ikm), c.ikm.size(), prk),
            0);
        EXPECT_EQ(to_hex(prk), to_hex(c.prk));

        bytes okm(c.okm.size());
        // Expand gets the published PRK, not the one computed above, so a fault in extract does
        // not show up here as well. The single call below has to go through both steps.
        ASSERT_EQ(nostr_hkdf_expand(c.prk.data(), c.prk.size(), non_null(c.info), c.info.size(),
                                    okm.data(), okm.size()),
                  0);
        EXPECT_EQ(to_hex(okm), to_hex(c.okm));

        bytes one_call(c.okm.size());
        ASSERT_EQ(nostr_hkdf(non_null(c.salt), c.salt.size(), non_null(c.ikm), c.ikm.size(),
                             non_null(c.info), c.info.size(), one_call.data(), one_call.size()),
                  0);
        EXPECT_EQ(to_hex(one_call), to_hex(c.okm));
    }
}

// Case A.3 has an empty salt, so its PRK is the one of 32 zero bytes.
TEST(Hkdf, MissingSaltMeansThirtyTwoZeros) {
    // The copy is needed: the vector is a temporary that is gone after this statement, and a
    // reference into it would dangle.
    const hkdf_case c = rfc5869_cases()[2];
    const unsigned char zeros[32] = {};
    struct {
        const unsigned char *salt;
        size_t len;
    } const salts[] = {{nullptr, 0}, {nullptr, 13}, {zeros, 0}, {zeros, 32}};
    // HMAC pads a short key with zeros up to its block, so an empty key and 32 zero bytes lead to
    // the same PRK. The pair of null and 13 shows that a length without a pointer counts as no
    // salt.
    for (const auto &s : salts) {
        unsigned char prk[32];
        ASSERT_EQ(nostr_hkdf_extract(s.salt, s.len, c.ikm.data(), c.ikm.size(), prk), 0);
        EXPECT_EQ(to_hex(prk), to_hex(c.prk))
            << "salt " << (s.salt ? "zeros" : "null") << "/" << s.len;
    }
}

TEST(Hkdf, OutputLengthLimits) {
    const hkdf_case c = rfc5869_cases()[0];
    // The length is passed apart from the buffer, so a refusal can be tested with SIZE_MAX without
    // owning that much memory.
    auto expand = [&](bytes &okm, size_t len) {
        return nostr_hkdf_expand(c.prk.data(), c.prk.size(), c.info.data(), c.info.size(),
                                 okm.data(), len);
    };

    // 1 byte, and 33: all of T(1) and the first byte of T(2).
    for (size_t len : {1, 33}) {
        bytes okm(len);
        ASSERT_EQ(expand(okm, len), 0);
        EXPECT_EQ(to_hex(okm), to_hex(c.okm).substr(0, 2 * len));
    }

    // 8160 is 255 blocks of 32 bytes, the most that the one-byte block counter allows. A longer
    // output begins with the shorter one, so the published bytes must be its prefix.
    bytes longest(8160);
    ASSERT_EQ(expand(longest, longest.size()), 0);
    EXPECT_EQ(to_hex(longest).substr(0, 2 * c.okm.size()), to_hex(c.okm));

    bytes okm(8161, 0xa5);
    for (size_t len : {size_t{0}, size_t{8161}, SIZE_MAX}) {
        EXPECT_EQ(expand(okm, len), -1) << len;
        EXPECT_EQ(nostr_hkdf(c.salt.data(), c.salt.size(), c.ikm.data(), c.ikm.size(),
                             c.info.data(), c.info.size(), okm.data(), len),
                  -1)
            << len;
    }
    // One check after the loop covers its six calls, since none of them may write.
    EXPECT_EQ(okm, bytes(8161, 0xa5));
}

// prk_len is not tied to the hash length: T(1) = HMAC(prk, info || 01),
// T(2) = HMAC(prk, T(1) || info || 02).
TEST(Hkdf, ExpandTakesAPrkOfAnyLength) {
    const bytes info = {'c', 't', 'x'};
    // No key at all, a key shorter than the 64-byte HMAC block, and one a byte past it, which HMAC
    // replaces by its digest.
    for (size_t prk_len : {0, 13, 65}) {
        const bytes prk(prk_len, 0x42);
        bytes expected(64);
        bytes msg = info;
        msg.push_back(1);
        ASSERT_EQ(
            nostr_hmac_sha256(non_null(prk), prk.size(), msg.data(), msg.size(), &expected[0]), 0);
        // The second message is built anew from the 32 bytes of T(1), the 3 of info and the
        // counter 2, 36 bytes in all. T(1) must therefore already be in expected.
        msg.assign(expected.begin(), expected.begin() + 32);
        msg.insert(msg.end(), info.begin(), info.end());
        msg.push_back(2);
        ASSERT_EQ(
            nostr_hmac_sha256(non_null(prk), prk.size(), msg.data(), msg.size(), &expected[32]), 0);

        bytes okm(64);
        ASSERT_EQ(nostr_hkdf_expand(non_null(prk), prk.size(), info.data(), info.size(), okm.data(),
                                    okm.size()),
                  0);
        EXPECT_EQ(to_hex(okm), to_hex(expected)) << "prk of " << prk_len << " bytes";
    }
}

// Case A.3 has empty info. A null info with a length, even one whose buffer
// size would overflow, is empty info too.
TEST(Hkdf, NullInfoIsEmptyInfo) {
    const hkdf_case c = rfc5869_cases()[2];
    // The pointer decides before the length does: SIZE_MAX succeeds here with a null info, while
    // the overflow test below expects the same length to be refused with a real one.
    for (size_t info_len : {size_t{0}, size_t{5}, SIZE_MAX}) {
        bytes okm(c.okm.size());
        ASSERT_EQ(nostr_hkdf_expand(c.prk.data(), c.prk.size(), nullptr, info_len, okm.data(),
                                    okm.size()),
                  0);
        EXPECT_EQ(to_hex(okm), to_hex(c.okm)) << info_len;
        ASSERT_EQ(nostr_hkdf(nullptr, 0, c.ikm.data(), c.ikm.size(), nullptr, info_len, okm.data(),
                             okm.size()),
                  0);
        EXPECT_EQ(to_hex(okm), to_hex(c.okm)) << info_len;
    }
}

TEST(Hkdf, NullPointersAreRefusedWithoutWriting) {
    const hkdf_case c = rfc5869_cases()[0];
    bytes out(42, 0xa5);
    // Extract and the single call refuse a null ikm even when its length is 0. A null salt or
    // info, by contrast, is taken as empty.
    EXPECT_EQ(nostr_hkdf_extract(c.salt.data(), c.salt.size(), nullptr, 0, out.data()), -1);
    EXPECT_EQ(nostr_hkdf_extract(c.salt.data(), c.salt.size(), c.ikm.data(), c.ikm.size(), nullptr),
              -1);
    EXPECT_EQ(nostr_hkdf_expand(nullptr, 0, c.info.data(), c.info.size(), out.data(), 42), -1);
    EXPECT_EQ(nostr_hkdf_expand(c.prk.data(), 32, c.info.data(), c.info.size(), nullptr, 42), -1);
    EXPECT_EQ(nostr_hkdf(c.salt.data(), c.salt.size(), nullptr, 0, c.info.data(), c.info.size(),
                         out.data(), 42),
              -1);
    EXPECT_EQ(nostr_hkdf(c.salt.data(), c.salt.size(), c.ikm.data(), c.ikm.size(), c.info.data(),
                         c.info.size(), nullptr, 42),
              -1);
    EXPECT_EQ(out, bytes(42, 0xa5));
}

// info_len + 33 would wrap around: refused before anything is requested.
TEST(Hkdf, InfoLengthsThatOverflowTheBufferSizeAreRefused) {
    const hkdf_case c = rfc5869_cases()[0];
    // SIZE_MAX - 32 is the smallest length that wraps: adding 33 gives 0. SIZE_MAX itself would
    // give 32, a small buffer for a huge copy.
    for (size_t info_len : {SIZE_MAX - 32, SIZE_MAX}) {
        bytes okm(42, 0xa5);
        // Counting starts after okm is built, so the test's own buffer cannot add to the count.
        auto count = alloc_guard::counting(alloc_seams::heap);
        EXPECT_EQ(nostr_hkdf_expand(c.prk.data(), 32, c.info.data(), info_len, okm.data(), 42), -1);
        EXPECT_EQ(count.requests(), 0u);
        EXPECT_EQ(okm, bytes(42, 0xa5));
    }
}

// Request 0 is the block buffer, 1 and 2 the HMAC of T(1): nothing is produced.
TEST(Hkdf, AllocationFailureIsMinusOne) {
    const hkdf_case c = rfc5869_cases()[0];
    // The 42 bytes asked for need T(1) and T(2), but all three failures fall before T(1) is
    // complete, so okm must not hold even a first block.
    for (size_t successes : {0, 1, 2}) {
        bytes okm(42, 0xa5);
        alloc_guard fail(alloc_seams::heap, successes);
        EXPECT_EQ(nostr_hkdf_expand(c.prk.data(), 32, c.info.data(), c.info.size(), okm.data(), 42),
                  -1)
            << successes;
        EXPECT_EQ(okm, bytes(42, 0xa5));
    }
}

} // namespace
