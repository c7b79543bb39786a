// A key pair made once signs exactly the events that the one-shot creation
// makes, and is unusable once wiped.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::json_text;

const std::vector<unsigned char> seckey =
    test_support::from_hex(secp_test::bip340_vector1_secret_hex);

// The result is a copy, so it outlives text, which holds the buffer cJSON printed into.
std::string printed(const cJSON *item) {
    json_text text(cJSON_PrintUnformatted(item));
    return text ? text.get() : "<print failed>";
}

bool all_zero(const nostr_keypair &pair) {
    for (unsigned char c : pair.opaque)
        if (c != 0) return false;
    return true;
}

using Keypair = secp_test::library_started;

TEST_F(Keypair, SignsWhatOneShotCreationSigns) {
    nostr_keypair pair;
    ASSERT_EQ(nostr_keypair_create(&pair, seckey.data()), NOSTR_SUCCESS);
    unsigned char pubkey[32], expected_pubkey[32];
    ASSERT_EQ(nostr_keypair_public_key(&pair, pubkey), NOSTR_SUCCESS);
    ASSERT_EQ(nostr_ec_public_key_from_private_key(seckey.data(), expected_pubkey), 0);
    EXPECT_EQ(std::memcmp(pubkey, expected_pubkey, 32), 0);

    // The same tags tree goes into six calls, two for each content, and stays owned by tags
    // throughout.
    json_ptr tags(cJSON_Parse(R"([["e","abc"],["t","x\u00e9"]])"));
    // Both ways get the same fixed time and are compared as printed text, so ID, signature and
    // member order must agree. That needs signing to give the same signature for the same event
    // and key.
    for (const char *content : {"", "hello", "line\n\"quoted\""}) {
        json_ptr one_shot(
            nostr_create_and_sign_event(7, content, tags.get(), seckey.data(), 1755599338));
        json_ptr with_pair(nostr_keypair_sign_event(&pair, 7, content, tags.get(), 1755599338));
        ASSERT_NE(with_pair, nullptr);
        EXPECT_EQ(printed(with_pair.get()), printed(one_shot.get()));
        EXPECT_EQ(nostr_validate_event(with_pair.get()), NOSTR_SUCCESS);
    }
    // The same refusals as creation: text peers refuse, times cJSON cannot print.
    EXPECT_EQ(nostr_keypair_sign_event(&pair, 1, "\xff", nullptr, 1755599338), nullptr);
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; it would round to
    // 9007199254740992, and the printed time would differ from the one asked for.
    EXPECT_EQ(nostr_keypair_sign_event(&pair, 1, "x", nullptr, 9007199254740993), nullptr);

    nostr_keypair_wipe(&pair);
    EXPECT_TRUE(all_zero(pair));
    EXPECT_EQ(nostr_keypair_sign_event(&pair, 1, "x", nullptr, 1755599338), nullptr);
    EXPECT_EQ(nostr_keypair_public_key(&pair, pubkey), NOSTR_ERROR_INVALID_INPUT);
}

TEST_F(Keypair, RefusalsLeaveAWipedKeyPair) {
    nostr_keypair pair;
    // Filled with a non-zero pattern first, so that zeros afterwards prove the refused call wiped
    // the pair.
    std::memset(&pair, 0xa5, sizeof pair);
    const unsigned char zero[32] = {};
    EXPECT_EQ(nostr_keypair_create(&pair, zero), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_TRUE(all_zero(pair));
    const auto order = test_support::from_hex(secp_test::order_n_hex);
    EXPECT_EQ(nostr_keypair_create(&pair, order.data()), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_keypair_create(&pair, nullptr), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_keypair_create(nullptr, seckey.data()), NOSTR_ERROR_INVALID_INPUT);
    // Without a context a valid key fails too, but with the crypto code and not as bad input. The
    // pattern is laid down again so that the zeros must come from this call.
    nostr_cleanup();
    std::memset(&pair, 0xa5, sizeof pair);
    EXPECT_EQ(nostr_keypair_create(&pair, seckey.data()), NOSTR_ERROR_CRYPTO_FAILED);
    EXPECT_TRUE(all_zero(pair));
    // There is no result to check: the call just has to return on null.
    nostr_keypair_wipe(nullptr);
}

TEST_F(Keypair, CppSignerOwnsAndMovesTheKey) {
    auto signer = nostr::signer::from(std::span<const unsigned char, 32>(seckey.data(), 32));
    ASSERT_TRUE(signer.has_value());
    // The optional still holds a signer after the move, but an emptied one: get() gives null and
    // create_event gives no event.
    nostr::signer moved = std::move(*signer);
    EXPECT_EQ(signer->get(), nullptr); // the source gave its key away
    EXPECT_FALSE(signer->create_event(1, "x").has_value());
    auto event = moved.create_event(1, "hello", nullptr, 1755599338);
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(event->validate());
    json_ptr one_shot(nostr_create_and_sign_event(1, "hello", nullptr, seckey.data(), 1755599338));
    EXPECT_EQ(printed(event->get()), printed(one_shot.get()));
    const std::array<unsigned char, 32> zero{};
    EXPECT_FALSE(nostr::signer::from(zero).has_value());
}

} // namespace
