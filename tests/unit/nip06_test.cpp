/*
 * Checks the way from a mnemonic to Nostr keys, first step by step through the BIP-39 and BIP-32
 * calls and then through the single call nostr_nip06_key_from_mnemonic. The later tests use
 * derive(), which returns hex keys or "<refused>" and checks that a refusal wrote nothing. Where
 * the vector files hold no key for an input, by_hand() computes the expected one from the
 * lower-level calls. The library has to be started for keys to be derived, so nostr_cleanup()
 * comes at the end of the last test, followed by one derivation that must be refused.
 */
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nip006.h"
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
    // Counts the entries seen: with a missing or empty array the loop would not run, and the test
    // would pass without checking anything.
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

        // Read through valuedouble because hardened indices do not fit a signed int: 0x8000002c is
        // 2147483692, above 2147483647, where cJSON's valueint stops.
        std::vector<uint32_t> path;
        const cJSON *index = nullptr;
        cJSON_ArrayForEach(index, cJSON_GetObjectItemCaseSensitive(entry, "path_indices"))
            path.push_back(static_cast<uint32_t>(index->valuedouble));
        // The top bit marks a hardened step: 0x2c is 44 and 0x4d5 is 1237. The last two steps are
        // not hardened.
        ASSERT_EQ(path, (std::vector<uint32_t>{0x8000002c, 0x800004d5, 0x80000000, 0, 0}));

        nostr_bip32_key master{}, key{};
        ASSERT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &master), 0);
        ASSERT_EQ(nostr_bip32_derive_path(&master, path.data(), path.size(), &key), 0);
        EXPECT_EQ(to_hex(key.private_key), json_string(entry, "private_key"));
        EXPECT_EQ(to_hex(key.public_key), json_string(entry, "public_key_compressed_computed"));
        EXPECT_EQ(to_hex(key.chain_code), json_string(entry, "chain_code_computed"));
        // The master key has depth 0 and each of the five steps adds one.
        EXPECT_EQ(key.depth, 5);

        // Nostr uses the 32-byte x coordinate, without the leading parity byte of the 33-byte
        // compressed key checked above.
        std::array<unsigned char, 32> xonly{};
        ASSERT_EQ(nostr_ec_public_key_from_private_key(key.private_key, xonly.data()), 0);
        EXPECT_EQ(to_hex(xonly), json_string(entry, "public_key_xonly"));
        ++checked;
    }
    EXPECT_EQ(checked, 2u);
}

// Text, so that a refusal and a key can be compared with the same EXPECT_EQ and show readably when
// they differ.
struct keys {
    std::string private_key, public_key; // hex, or "<refused>"
};

// Runs the NIP-06 call and turns any non-zero code into "<refused>"; the code itself is not kept,
// so tests that care about it call the library directly.
keys derive(const std::string &mnemonic, const char *passphrase = nullptr, uint32_t account = 0,
            unsigned flags = 0) {
    std::array<unsigned char, 32> private_key, public_key;
    // A fill pattern instead of zeros, so that a refusal that clears the buffers is noticed as
    // well as one that leaves part of a key.
    private_key.fill(0xa5);
    public_key.fill(0xa5);
    if (nostr_nip06_key_from_mnemonic(mnemonic.c_str(), passphrase, account, flags,
                                      private_key.data(), public_key.data()) != 0) {
        for (unsigned char b : private_key)
            EXPECT_EQ(b, 0xa5); // nothing written on refusal
        for (unsigned char b : public_key)
            EXPECT_EQ(b, 0xa5);
        return {"<refused>", "<refused>"};
    }
    return {to_hex(private_key), to_hex(public_key)};
}

// The keys by hand: seed of the text as given, BIP-32 along the NIP-06 path.
std::string by_hand(const std::string &sentence, const char *passphrase, uint32_t account) {
    std::array<unsigned char, 64> seed{};
    // The failure texts here differ from "<refused>", so a failure on both sides cannot pass as
    // equal keys.
    if (nostr_bip39_mnemonic_to_seed(sentence.c_str(), passphrase, seed.data(), seed.size()) != 0)
        return "<no seed>";
    // Setting the top bit hardens the account: 7 becomes 0x80000007. The account must be below
    // 0x80000000, or two accounts would give the same path.
    const uint32_t path[] = {0x8000002c, 0x800004d5, 0x80000000 | account, 0, 0};
    nostr_bip32_key master{}, key{};
    if (nostr_bip32_key_from_seed(seed.data(), seed.size(), &master) != 0 ||
        nostr_bip32_derive_path(&master, path, 5, &key) != 0)
        return "<no key>";
    return to_hex(key.private_key);
}

TEST_F(Nip06, KeysOfMnemonicsAsTyped) {
    const auto root = test_support::read_json_file("nip06-vectors.json");
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        const std::string mnemonic = json_string(entry, "mnemonic");
        SCOPED_TRACE(mnemonic);
        // A badly typed copy: white space in front, each single space widened to a run of space,
        // carriage return, newline, tab, vertical tab and form feed, and a newline at the end. It
        // must give the same keys as the tidy text.
        std::string typed = "\t ";
        for (char c : mnemonic)
            typed += c == ' ' ? std::string(" \r\n\t\v\f ") : std::string(1, c);
        for (const std::string &text : {mnemonic, typed + "\n"}) {
            const keys k = derive(text);
            EXPECT_EQ(k.private_key, json_string(entry, "private_key"));
            EXPECT_EQ(k.public_key, json_string(entry, "public_key_xonly"));
        }
    }
    const std::string mnemonic = "leader monkey parrot ring guide accident before fence cannon "
                                 "height naive bean";
    // A passphrase and an account other than 0 together, so neither can be dropped without
    // changing the key.
    EXPECT_EQ(derive(mnemonic, "TREZOR", 7).private_key, by_hand(mnemonic, "TREZOR", 7));
    EXPECT_EQ(derive(mnemonic, "", 0).private_key, derive(mnemonic, nullptr, 0).private_key);
    // The passphrase is used as typed, spaces included.
    EXPECT_EQ(derive(mnemonic, " x ").private_key, by_hand(mnemonic, " x ", 0));
    // Needed beside the comparison with by_hand(): if both ways trimmed the passphrase, that one
    // would still pass.
    EXPECT_NE(derive(mnemonic, " x ").private_key, derive(mnemonic, "x").private_key);
}

// tests/data/bip39-nfkd/: nostr-tools' NIP-06 keys for texts that are not ASCII.
TEST_F(Nip06, NonAsciiTextsGiveTheKeysOfNostrTools) {
    const auto root = test_support::read_json_file("bip39-nfkd/bip39-nfkd-vectors.json");
    size_t checked = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        SCOPED_TRACE(json_string(entry, "name"));
        const std::string mnemonic = json_string(entry, "mnemonic");
        const std::string passphrase = json_string(entry, "passphrase");
        // Japanese words and a wrong checksum word pass only without the check.
        const bool valid = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry, "english_valid"));
        // An entry that fails the English check is tried twice: without the flag it must be
        // refused, and with NOSTR_NIP06_NO_CHECK below it must give the listed keys.
        if (!valid) {
            EXPECT_EQ(derive(mnemonic, passphrase.c_str()).private_key, "<refused>");
        }
        const keys k = derive(mnemonic, passphrase.c_str(), 0, valid ? 0 : NOSTR_NIP06_NO_CHECK);
        EXPECT_EQ(k.private_key, json_string(entry, "private_key"));
        EXPECT_EQ(k.public_key, json_string(entry, "public_key"));
        ++checked;
    }
    EXPECT_EQ(checked, 9u);
}

TEST_F(Nip06, TheCheckAndItsRefusals) {
    // Eleven words without the last, so each case can choose its own ending.
    const std::string eleven = "leader monkey parrot ring guide accident before fence cannon "
                               "height naive";
    // "bean" carries the checksum; "zoo" is a list word that does not.
    ASSERT_EQ(nostr_bip39_mnemonic_validate((eleven + " zoo").c_str()), 0);
    // The validate call above returns 0 for this sentence, so the refusal has to come from the
    // checksum test in the NIP-06 call.
    EXPECT_EQ(derive(eleven + " zoo").private_key, "<refused>");
    // The flag drops the check but not the tidying of white space: two spaces here give the key of
    // the text with one.
    EXPECT_EQ(derive(eleven + "  zoo", nullptr, 0, NOSTR_NIP06_NO_CHECK).private_key,
              by_hand(eleven + " zoo", nullptr, 0));
    EXPECT_EQ(derive(eleven + " notaword").private_key, "<refused>");
    EXPECT_EQ(derive("any text at all", nullptr, 0, NOSTR_NIP06_NO_CHECK).private_key,
              by_hand("any text at all", nullptr, 0));
    // Text past byte 1023 is judged too.
    const std::string padded = eleven + " bean" + std::string(1100, ' ') + "junk";
    EXPECT_EQ(nostr_bip39_mnemonic_validate(padded.c_str()), 0);
    // With the long run of spaces taken as one separator this is a thirteen-word sentence ending
    // in "junk", not the valid twelve words in front.
    EXPECT_EQ(derive(padded).private_key, "<refused>");

    const std::string mnemonic = eleven + " bean";
    // Account numbers stop below 0x80000000 because that bit marks hardening.
    EXPECT_EQ(derive(mnemonic, nullptr, 0x80000000u).private_key, "<refused>");
    // 2 is not a known flag, and unknown flags are refused, not ignored.
    EXPECT_EQ(derive(mnemonic, nullptr, 0, 2).private_key, "<refused>");
    // 0xff cannot occur in UTF-8, and 0xc3 in the next case opens a two-byte character that never
    // ends.
    EXPECT_EQ(derive(mnemonic, "\xff").private_key, "<refused>");
    EXPECT_EQ(derive(mnemonic + " \xc3").private_key, "<refused>");
    // The largest account: its path index becomes 0xffffffff.
    EXPECT_EQ(derive(mnemonic, nullptr, 0x7fffffffu).private_key,
              by_hand(mnemonic, nullptr, 0x7fffffffu));
    // One buffer can stand for both outputs because these calls must fail on their null argument;
    // its contents are not looked at.
    unsigned char key[32];
    EXPECT_EQ(nostr_nip06_key_from_mnemonic(nullptr, nullptr, 0, 0, key, key), -1);
    EXPECT_EQ(nostr_nip06_key_from_mnemonic(mnemonic.c_str(), nullptr, 0, 0, nullptr, key), -1);
    EXPECT_EQ(nostr_nip06_key_from_mnemonic(mnemonic.c_str(), nullptr, 0, 0, key, nullptr), -1);
    nostr_cleanup();
    // The same mnemonic with default arguments, refused now because the library has been shut
    // down.
    EXPECT_EQ(derive(mnemonic).private_key, "<refused>");
}

} // namespace
