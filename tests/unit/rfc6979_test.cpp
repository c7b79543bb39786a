#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_alloc.hpp"
#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

using test_support::failing_alloc;
using test_support::from_hex;
using test_support::json_string;
using test_support::to_hex;
using bytes = std::vector<unsigned char>;

const bytes group_order =
    from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

bool is_valid_scalar(const unsigned char *k) {
    const bytes zero(32, 0);
    return std::memcmp(k, zero.data(), 32) != 0 && std::memcmp(k, group_order.data(), 32) < 0;
}

TEST(Rfc6979, PublishedAndUnreducedHashNonces) {
    auto root = test_support::read_json_file("rfc6979-secp256k1.json");
    const cJSON *v = nullptr;
    int seen = 0;
    int unreduced = 0;
    cJSON_ArrayForEach(v, cJSON_GetObjectItem(root.get(), "vectors")) {
        ++seen;
        const bytes key = from_hex(json_string(v, "private_key"));
        const bytes hash = from_hex(json_string(v, "message_sha256"));
        const std::string expected = json_string(v, "k");
        unsigned char k[32];
        ASSERT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k), 0);
        EXPECT_EQ(to_hex(k), expected) << "key " << to_hex(key) << ", hash " << to_hex(hash);
        EXPECT_TRUE(is_valid_scalar(k)) << to_hex(k);

        // For a hash >= n the strict RFC reduces it first; this function does not.
        const std::string reduced = json_string(v, "k_rfc6979_reduced_hash");
        if (!reduced.empty()) {
            ++unreduced;
            EXPECT_GE(std::memcmp(hash.data(), group_order.data(), 32), 0);
            EXPECT_NE(to_hex(k), reduced);
        }
    }
    EXPECT_EQ(seen, 26);
    EXPECT_EQ(unreduced, 2);
}

// Neither the key nor the hash is range-checked.
TEST(Rfc6979, KeysOutsideTheGroupStillGiveANonce) {
    const bytes hash(32, 0x5a);
    for (const bytes &key : {bytes(32, 0), group_order, bytes(32, 0xff)}) {
        unsigned char k[32];
        ASSERT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k), 0) << to_hex(key);
        EXPECT_TRUE(is_valid_scalar(k)) << to_hex(k);
    }
}

TEST(Rfc6979, NullPointersLeaveKUntouched) {
    const bytes key(32, 1), hash(32, 2);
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
        failing_alloc fail(successes);
        EXPECT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k.data()), -1) << successes;
        EXPECT_EQ(fail.requests(), successes + 1);
        EXPECT_EQ(k, bytes(32, 0xa5)) << successes;
    }
    failing_alloc just_enough(10);
    unsigned char k[32];
    ASSERT_EQ(nostr_rfc6979_generate_k(key.data(), hash.data(), k), 0);
    EXPECT_EQ(to_hex(k), "8f8a276c19f4149656b280621e358cce24f5f52542772691ee69063b74f15d15");
}

} // namespace
