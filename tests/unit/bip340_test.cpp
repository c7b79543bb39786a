// The published BIP-340 vectors, run through the adapter and the key helpers.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"
#include "secp256k1_test_support.hpp"

namespace {

using namespace secp_test;

// One row of the vector file, with the hex columns already decoded; valid is the verification
// result the row demands.
struct bip340_row {
    int index;
    std::vector<unsigned char> secret, public_key, aux_rand, message, signature;
    bool valid;
    std::string comment;
};

// index,secret key,public key,aux_rand,message,signature,verification result,comment
std::vector<bip340_row> read_bip340_rows() {
    std::istringstream text(test_support::read_data_file("bip340-vectors.csv"));
    std::string line;
    std::getline(text, line); // header
    std::vector<bip340_row> rows;
    while (std::getline(text, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        // The comment is last and may itself hold commas.
        for (int i = 0; i < 7 && std::getline(cells, cell, ','); ++i)
            fields.push_back(cell);
        // Read without a delimiter, so the rest of the line becomes the comment, commas included.
        std::getline(cells, cell);
        // A short row stops the reading with an exception, so a damaged file cannot silently test
        // less.
        if (fields.size() != 7) throw std::runtime_error("malformed BIP-340 row: " + line);
        rows.push_back({std::stoi(fields[0]), test_support::from_hex(fields[1]),
                        test_support::from_hex(fields[2]), test_support::from_hex(fields[3]),
                        test_support::from_hex(fields[4]), test_support::from_hex(fields[5]),
                        fields[6] == "TRUE", cell});
    }
    return rows;
}

// The file is read on first use and kept for the whole run, so references to rows stay valid
// between tests.
const std::vector<bip340_row> &bip340_rows() {
    static const std::vector<bip340_row> rows = read_bip340_rows();
    return rows;
}

std::string describe(const bip340_row &row) {
    return "BIP-340 #" + std::to_string(row.index) + " " + row.comment;
}

using Bip340 = library_started;

TEST_F(Bip340, AdapterVerifiesEveryRowWithA32ByteMessage) {
    // Both counts are checked at the end, so that skipped rows cannot hide: of 15 rows, 5 must
    // verify and the other 10 must be refused.
    int checked = 0, valid = 0;
    for (const bip340_row &row : bip340_rows()) {
        // Rows 15-18 sign messages of other lengths, which the adapter does not take.
        if (row.message.size() != 32) continue;
        // The verify function gets a bare pointer, so the length has to be checked here.
        ASSERT_EQ(row.signature.size(), 64u);
        ++checked;
        valid += row.valid;
        // Filled by the parse call below; && makes sure that the verification reads it only if
        // parsing succeeded.
        nostr_secp256k1_xonly_pubkey xonly;
        // A public key that does not parse makes the row fail, as BIP-340 says.
        const bool verified =
            nostr_secp256k1_xonly_pubkey_parse(&xonly, row.public_key.data()) == 1 &&
            nostr_secp256k1_schnorrsig_verify(row.signature.data(), row.message.data(), &xonly) ==
                1;
        EXPECT_EQ(verified, row.valid) << describe(row);
    }
    EXPECT_EQ(checked, 15);
    EXPECT_EQ(valid, 5);
}

TEST_F(Bip340, SigningRowsAreReproducedWithTheirAuxRand) {
    int signed_rows = 0;
    for (const bip340_row &row : bip340_rows()) {
        // Rows 0 to 3 carry a secret key together with a 32-byte message; the total of 4 is
        // checked after the loop.
        if (row.index > 3) continue;
        ++signed_rows;
        nostr_secp256k1_keypair keypair;
        ASSERT_EQ(nostr_secp256k1_keypair_create(&keypair, row.secret.data()), 1) << describe(row);
        bytes64 signature{};
        // With the row's own aux_rand the signature is fully determined, so it can be compared
        // byte for byte.
        ASSERT_EQ(nostr_secp256k1_schnorrsig_sign32(signature.data(), row.message.data(), &keypair,
                                                    row.aux_rand.data()),
                  1)
            << describe(row);
        EXPECT_EQ(test_support::to_hex(signature), test_support::to_hex(row.signature))
            << describe(row);

        nostr_secp256k1_xonly_pubkey xonly;
        // The public key is derived in two ways, through the keypair and through the key helper,
        // and both must give the published one.
        bytes32 from_keypair{}, from_helper{};
        ASSERT_EQ(nostr_secp256k1_keypair_xonly_pub(&xonly, &keypair), 1);
        ASSERT_EQ(nostr_secp256k1_xonly_pubkey_serialize(from_keypair.data(), &xonly), 1);
        EXPECT_EQ(test_support::to_hex(from_keypair), test_support::to_hex(row.public_key))
            << describe(row);
        ASSERT_EQ(nostr_ec_public_key_from_private_key(row.secret.data(), from_helper.data()), 0);
        EXPECT_EQ(from_helper, from_keypair) << describe(row);
    }
    EXPECT_EQ(signed_rows, 4);
}

TEST_F(Bip340, KeyHelpersSignRowZero) {
    // Row 0 has all-zero aux_rand, which is what deterministic signing uses.
    const bip340_row &row = bip340_rows().at(0);
    // The premise of this test: the helpers take no aux_rand, so only a row with 32 zero bytes can
    // match their output.
    ASSERT_EQ(row.aux_rand, std::vector<unsigned char>(32, 0));
    bytes64 schnorr{}, ec{};
    ASSERT_EQ(nostr_schnorr_sign(row.secret.data(), row.message.data(), schnorr.data()), 0);
    ASSERT_EQ(nostr_ec_sign(row.secret.data(), row.message.data(), ec.data()), 0);
    EXPECT_EQ(test_support::to_hex(schnorr), test_support::to_hex(row.signature));
    // Since schnorr was compared with the published signature, equality here ties nostr_ec_sign to
    // it as well.
    EXPECT_EQ(ec, schnorr);
}

} // namespace
