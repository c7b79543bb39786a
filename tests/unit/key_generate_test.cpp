/*
 * Checks private key generation against a scripted source of draws and through the C interface.
 * The first two tests fill queued_draws, which queued_source empties from the front as the
 * generator asks for bytes, so what is left in the queue shows how far it got. The queue is
 * shared, so a test sets it before it calls the generator.
 */
#include <array>
#include <cstdint>
#include <deque>
#include <span>

#include <gtest/gtest.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_utils.h"
#include "nostr_secp256k1/key_generate.hpp"
#include "secp256k1_test_support.hpp"

namespace {

using namespace secp_test;

// Hands out the queued draws, then fails.
std::deque<bytes32> queued_draws;
bool queued_source(std::span<std::uint8_t> out) {
    if (queued_draws.empty() || out.size() != 32) return false;
    std::copy(queued_draws.front().begin(), queued_draws.front().end(), out.begin());
    queued_draws.pop_front();
    return true;
}

using KeyGenerate = library_started;

TEST_F(KeyGenerate, DrawsAgainUntilTheKeyIsBelowTheOrder) {
    bytes32 all_ones;
    all_ones.fill(0xff);
    const bytes32 good = key_one();
    // A key must lie between 1 and the order minus 1: zero, the order itself and all ones are
    // refused in turn, and the fourth draw is taken.
    queued_draws = {bytes32{}, hex32(order_n_hex), all_ones, good};
    bytes32 key{};
    ASSERT_TRUE(nostr::detail::generate_private_key(key, queued_source));
    EXPECT_EQ(key, good);
    EXPECT_TRUE(queued_draws.empty());
}

TEST_F(KeyGenerate, ABrokenSourceIsAnErrorAndTheKeyIsNotWritten) {
    bytes32 key;
    key.fill(0xa5);
    const bytes32 before = key;
    queued_draws.clear(); // fails at once
    EXPECT_FALSE(nostr::detail::generate_private_key(key, queued_source));
    queued_draws.assign(100, bytes32{}); // always zero: gives up
    EXPECT_FALSE(nostr::detail::generate_private_key(key, queued_source));
    // Draws left over show that the generator stopped at its own limit, below 100, and not because
    // the source ran dry.
    EXPECT_FALSE(queued_draws.empty());
    EXPECT_EQ(key, before);
}

TEST_F(KeyGenerate, TheCFunctionGivesDistinctValidKeys) {
    bytes32 first{}, second{};
    ASSERT_EQ(nostr_ec_private_key_generate(first.data()), 0);
    ASSERT_EQ(nostr_ec_private_key_generate(second.data()), 0);
    EXPECT_EQ(nostr_ec_private_key_verify(first.data()), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(nostr_ec_private_key_generate(nullptr), -1);
}

TEST(KeyGenerateWithoutContext, Fails) {
    // A plain TEST has no fixture to start the library, and the cleanup drops a context left by an
    // earlier test.
    nostr_cleanup();
    bytes32 key{};
    EXPECT_EQ(nostr_ec_private_key_generate(key.data()), -1);
    EXPECT_EQ(key, bytes32{});
}

} // namespace
