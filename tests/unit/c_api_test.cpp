/*
 * Runs the C checks under GoogleTest; nonzero tells which one failed.
 */
#include <gtest/gtest.h>

extern "C" int nostr_c_api_smoke(void);

TEST(CApi, CallsFromCWork) {
    EXPECT_EQ(nostr_c_api_smoke(), 0);
}
