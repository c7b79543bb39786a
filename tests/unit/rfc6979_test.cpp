/*
 * Checks the deterministic nonce function against stored vectors, with keys outside the group's
 * range, with null pointers and with failing allocations. Where a nonce is produced, it must be a
 * valid scalar; where the function fails, it must return -1 and leave the output buffer as it was.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nostr/nostr_utils.h"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;

const bytes group_order = from_hex(secp_test::order_n_hex);

// Tests for the range 1 to n - 1. Both numbers are 32 big-endian bytes, so memcmp orders them by
// value; n itself compares equal and is refused.
bool is_valid_scalar(const unsigned char *k) {
    const bytes zero(32, 0);
    return std::memcmp(k, zero.data(), 32) != 0 && std::memcmp(k, group_order.data(), 32) < 0;
}

TEST(Rfc6979, PublishedAndUnreducedHashNonces) {
    const json_cases vectors("rfc6979-secp256k1.json", "vectors");
    int unreduced = 0;
    for (const cJSON *v : vectors) {
        const bytes key = hex_member(v, "private_key");
        const bytes hash = hex_member(v, "message_sha256");
        const std::string expected = json_string(v, "k");
        unsigned char k[32];
        ASSERT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k), 0);
        EXPECT_EQ(to_hex(k), expected) << "key " << to_hex(key) << ", hash " << to_hex(hash);
        EXPECT_TRUE(is_valid_scalar(k)) << to_hex(k);

        // For a hash >= n the strict RFC reduces it first; this function does not.
        const std::string reduced = json_string(v, "k_rfc6979_reduced_hash");
        // The member exists just for the vectors whose hash is n or more; elsewhere the helper
        // returns an empty string.
        if (!reduced.empty()) {
            ++unreduced;
            EXPECT_GE(std::memcmp(hash.data(), group_order.data(), 32), 0);
            EXPECT_NE(to_hex(k), reduced);
        }
    }
    // Fixed counts keep the test from passing quietly on a vector file that has lost entries.
    EXPECT_EQ(vectors.size(), 26u);
    EXPECT_EQ(unreduced, 2);
}

// Neither the key nor the hash is range-checked.
TEST(Rfc6979, KeysOutsideTheGroupStillGiveANonce) {
    const bytes hash(32, 0x5a);
    // The keys are zero, n itself and the largest 32-byte value.
    for (const bytes &key : {bytes(32, 0), group_order, bytes(32, 0xff)}) {
        unsigned char k[32];
        ASSERT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k), 0) << to_hex(key);
        EXPECT_TRUE(is_valid_scalar(k)) << to_hex(k);
    }
}

TEST(Rfc6979, NullPointersLeaveKUntouched) {
    const bytes key(32, 1), hash(32, 2);
    // The filler makes a write to k visible.
    bytes k(32, 0xa5);
    EXPECT_EQ(nostr_rfc6979_generate_k(nullptr, hash.data(), k.data()), -1);
    EXPECT_EQ(nostr_rfc6979_generate_k(key.data(), nullptr, k.data()), -1);
    EXPECT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), nullptr), -1);
    EXPECT_EQ(k, bytes(32, 0xa5));
}

// Each HMAC makes two requests; the first candidate of this vector is taken
// after five HMAC calls. A failure at any of those ten requests ends the
// search with k untouched.
TEST(Rfc6979, AFailingHmacLeavesKUntouched) {
    const bytes key = from_hex("0000000000000000000000000000000000000000000000000000000000000001");
    const bytes hash = from_hex("a0dc65ffca799873cbea0ac274015b9526505daaaed385155425f7337704883e");
    for (size_t successes = 0; successes < 10; ++successes) {
        bytes k(32, 0xa5);
        // Lets the given number of requests succeed and fails the next. With 3, the second HMAC
        // fails at its second request.
        alloc_guard fail(alloc_seams::heap, successes);
        EXPECT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k.data()), -1) << successes;
        // The failing request must also be the last: the function may not carry on or retry after
        // it.
        EXPECT_EQ(fail.requests(), successes + 1);
        EXPECT_EQ(k, bytes(32, 0xa5)) << successes;
    }
    // Five HMACs with two requests each need exactly these ten, so the search now reaches its
    // first candidate.
    alloc_guard just_enough(alloc_seams::heap, 10);
    unsigned char k[32];
    ASSERT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k), 0);
    EXPECT_EQ(to_hex(k), "8f8a276c19f4149656b280621e358cce24f5f52542772691ee69063b74f15d15");
}

} // namespace
