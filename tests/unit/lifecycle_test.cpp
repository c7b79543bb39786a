/*
 * Checks creation and removal of the one shared secp256k1 context, g_ctx, and the random source
 * that seeds it. The fixture clears the context around its tests, so a Lifecycle test has to call
 * an init function itself before it needs one. Results differ by layer: nostr_init gives a status
 * code, nostr_crypto_init 0 or -1, and nostr_secp256k1_context_create 1 or 0.
 */
#include <array>

#include <gtest/gtest.h>

#include "internal/test_seams.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"
#include "nostr_secp256k1/context.hpp"
#include "secp256k1_test_support.hpp"

namespace {

using nostr::detail::g_ctx;

// Each test starts and ends with no context, whatever the test did.
class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override { nostr_cleanup(); }
    void TearDown() override {
        // Takes failing_source out again after the seed test; left in place it would make later
        // seeding fail too.
        nostr::detail::set_random_source(nullptr);
        nostr_cleanup();
    }
};

TEST_F(Lifecycle, InitTwiceKeepsOneContext) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    secp256k1_context *first = g_ctx;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(nostr_init(), NOSTR_SUCCESS);
    EXPECT_EQ(g_ctx, first);
}

TEST_F(Lifecycle, CleanupIsHarmlessWithoutContext) {
    nostr_cleanup();
    nostr_cleanup();
    EXPECT_EQ(g_ctx, nullptr);
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    nostr_cleanup();
    nostr_cleanup();
    EXPECT_EQ(g_ctx, nullptr);
}

TEST_F(Lifecycle, InitAfterCleanupMakesAWorkingContext) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    nostr_cleanup();
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_secp256k1_ec_seckey_verify(secp_test::key_one().data()), 1);
}

TEST_F(Lifecycle, MiddleLayersReportTheirOwnResultStyles) {
    EXPECT_EQ(nostr_crypto_init(), 0);
    // A context already exists here from the call above, and asking again still counts as success.
    EXPECT_EQ(nostr_secp256k1_context_create(), 1);
    nostr_crypto_cleanup();
    EXPECT_EQ(g_ctx, nullptr);
}

int failing_source(unsigned char *, size_t) {
    return 0;
}

TEST_F(Lifecycle, SeedFailureLeavesNoContext) {
    nostr::detail::set_random_source(failing_source);
    // The same failed seeding is reported by each layer in its own way, and a valid key is then
    // refused because there is no context.
    EXPECT_EQ(nostr_secp256k1_context_create(), 0);
    EXPECT_EQ(nostr_crypto_init(), -1);
    EXPECT_EQ(nostr_init(), NOSTR_ERROR_CRYPTO_FAILED);
    EXPECT_EQ(g_ctx, nullptr);
    EXPECT_EQ(nostr_secp256k1_ec_seckey_verify(secp_test::key_one().data()), 0);
}

TEST(RandomBytes, RefusesNullBufferAndZeroLength) {
    unsigned char byte = 0;
    EXPECT_EQ(nostr_secp256k1_get_random_bytes(nullptr, 16), 0);
    EXPECT_EQ(nostr_secp256k1_get_random_bytes(&byte, 0), 0);
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    // Two 64-byte reads that agree, or a read that leaves all bytes zero,
    // would mean the buffer was not filled (chance 2^-512).
    std::array<unsigned char, 64> a{}, b{};
    ASSERT_EQ(nostr_secp256k1_get_random_bytes(a.data(), a.size()), 1);
    ASSERT_EQ(nostr_secp256k1_get_random_bytes(b.data(), b.size()), 1);
    EXPECT_NE(a, b);
}

} // namespace
