// Deterministic signing is BIP-340 with 32 zero bytes of auxiliary data: the
// signatures of nostr_schnorr_sign and of created events equal those that
// another implementation makes with zero aux (bip340-zero-aux.json).
#include <string>

#include <gtest/gtest.h>

#include "nostr/nip001.h"
#include "nostr/nostr_utils.h"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;

// Throws for a missing or non-string member, so a faulty row in the data file fails the test with
// the member's name instead of building a string from null.
std::string text(const cJSON *object, const char *name) {
    const char *value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, name));
    if (value == nullptr) throw std::runtime_error(std::string("no string member ") + name);
    return value;
}

using ZeroAuxSigning = secp_test::library_started;

TEST_F(ZeroAuxSigning, SchnorrSignGivesTheZeroAuxSignature) {
    const json_ptr root = test_support::read_json_file("bip340-zero-aux.json");
    int rows = 0;
    // Walks the linked children of the array, counting rows in step for the check at the end.
    for (const cJSON *row = cJSON_GetObjectItem(root.get(), "sign")->child; row != nullptr;
         row = row->next, ++rows) {
        const auto key = secp_test::hex32(text(row, "private_key"));
        const auto hash = secp_test::hex32(text(row, "hash"));
        // Names the row by its inputs, since the rows have no names of their own.
        SCOPED_TRACE(text(row, "private_key") + " " + text(row, "hash"));
        test_support::bytes64 signature{};
        ASSERT_EQ(nostr_schnorr_sign(key.data(), hash.data(), signature.data()), 0);
        EXPECT_EQ(test_support::to_hex(signature), text(row, "signature"));
    }
    // An empty or shortened list would otherwise pass with few or no comparisons.
    EXPECT_EQ(rows, 8);
}

TEST_F(ZeroAuxSigning, CreatedEventsCarryTheZeroAuxSignature) {
    const json_ptr root = test_support::read_json_file("bip340-zero-aux.json");
    int rows = 0;
    for (const cJSON *row = cJSON_GetObjectItem(root.get(), "events")->child; row != nullptr;
         row = row->next, ++rows) {
        const auto key = secp_test::hex32(text(row, "private_key"));
        // cJSON holds numbers as double, which is exact for whole seconds up to 2^53. The time has
        // to come from the row because it is hashed into the id.
        const auto created_at =
            static_cast<time_t>(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "created_at")));
        const int kind = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "kind")));
        // json_ptr owns the created event and frees it at the end of each pass.
        const json_ptr event(nostr_create_and_sign_event(kind, text(row, "content").c_str(),
                                                         cJSON_GetObjectItem(row, "tags"),
                                                         key.data(), created_at));
        ASSERT_NE(event, nullptr);
        // The order follows the dependencies: a wrong pubkey changes the id, and a wrong id
        // changes the sig. The first mismatch reported is therefore the one to look into.
        EXPECT_EQ(text(event.get(), "pubkey"), text(row, "pubkey"));
        EXPECT_EQ(text(event.get(), "id"), text(row, "id"));
        EXPECT_EQ(text(event.get(), "sig"), text(row, "sig"));
    }
    // Guards against a data file whose event list has lost rows.
    EXPECT_EQ(rows, 2);
}

} // namespace
