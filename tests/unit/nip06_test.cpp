#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_utils.h"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using test_support::json_string;
using test_support::to_hex;

using Nip06 = secp_test::library_started;

// Mnemonic -> seed -> m/44'/1237'/0'/0/0 -> the published Nostr keys.
TEST_F(Nip06, MnemonicGivesThePublishedKeys) {
    const auto root = test_support::read_json_file("nip06-vectors.json");
    size_t checked = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        const std::string mnemonic = json_string(entry, "mnemonic");
        SCOPED_TRACE(mnemonic);
        EXPECT_EQ(nostr_bip39_mnemonic_validate(mnemonic.c_str()), 0);

        std::array<unsigned char, 64> seed{};
        ASSERT_EQ(nostr_bip39_mnemonic_to_seed(mnemonic.c_str(),
                                               json_string(entry, "passphrase").c_str(),
                                               seed.data(), seed.size()),
                  0);
        EXPECT_EQ(to_hex(seed), json_string(entry, "seed_computed"));

        std::vector<uint32_t> path;
        const cJSON *index = nullptr;
        cJSON_ArrayForEach(index, cJSON_GetObjectItemCaseSensitive(entry, "path_indices"))
            path.push_back(static_cast<uint32_t>(index->valuedouble));
        ASSERT_EQ(path, (std::vector<uint32_t>{0x8000002c, 0x800004d5, 0x80000000, 0, 0}));

        nostr_bip32_key master{}, key{};
        ASSERT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &master), 0);
        ASSERT_EQ(nostr_bip32_derive_path(&master, path.data(), path.size(), &key), 0);
        EXPECT_EQ(to_hex(key.private_key), json_string(entry, "private_key"));
        EXPECT_EQ(to_hex(key.public_key), json_string(entry, "public_key_compressed_computed"));
        EXPECT_EQ(to_hex(key.chain_code), json_string(entry, "chain_code_computed"));
        EXPECT_EQ(key.depth, 5);

        std::array<unsigned char, 32> xonly{};
        ASSERT_EQ(nostr_ec_public_key_from_private_key(key.private_key, xonly.data()), 0);
        EXPECT_EQ(to_hex(xonly), json_string(entry, "public_key_xonly"));
        ++checked;
    }
    EXPECT_EQ(checked, 2u);
}

} // namespace
