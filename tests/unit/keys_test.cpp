/*
 * Checks the helpers for private key validity, public key derivation, Schnorr signing and ECDH,
 * using published BIP-32 keys and scalars at the edges of the valid range. The vector file is read
 * into published_key records, from which a small set with both parities is picked for the slower
 * combinations. Parity matters throughout because public keys are passed as a bare x coordinate,
 * which does not say which of two points is meant. The test without a context removes it first;
 * the others run on a fixture.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"
#include "secp256k1_test_support.hpp"

namespace {

using namespace secp_test;

// A private key with its published compressed public key.
struct published_key {
    // Vector number and node path, used only to label failures.
    std::string path;
    bytes32 secret;
    bytes33 compressed;
    // A compressed point starts with 0x02 when y is even and with 0x03 when y is odd.
    bool odd_y() const { return compressed[0] == 0x03; }
    // Drops the parity byte and keeps the 32 bytes after it, the form in which the helpers return
    // public keys and take peers.
    bytes32 x() const {
        bytes32 x{};
        std::copy(compressed.begin() + 1, compressed.end(), x.begin());
        return x;
    }
};

// Every node of the BIP-32 test vectors: keys whose points have both parities.
std::vector<published_key> bip32_keys() {
    std::vector<published_key> keys;
    // The tree is freed on return; the records hold their own copies of the text and key bytes.
    auto root = test_support::read_json_file("bip32-vectors.json");
    const cJSON *vector = nullptr;
    // cJSON_ArrayForEach runs zero times over a missing array, so a file without "vectors" gives
    // an empty list and no error here. The callers notice that: one throws, the other expects at
    // least one odd key.
    cJSON_ArrayForEach(vector, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        const cJSON *node = nullptr;
        cJSON_ArrayForEach(node, cJSON_GetObjectItemCaseSensitive(vector, "nodes")) {
            const int number = cJSON_GetObjectItemCaseSensitive(vector, "vector")->valueint;
            keys.push_back({"BIP-32 vector " + std::to_string(number) + " " +
                                test_support::json_string(node, "path"),
                            hex32(test_support::json_string(node, "private_key")),
                            fixed_hex<33>(test_support::json_string(node, "public_key"))});
        }
    }
    return keys;
}

// The first key of each parity, and a second of each.
std::vector<published_key> keys_of_both_parities() {
    std::vector<published_key> even, odd;
    for (const published_key &key : bip32_keys()) {
        auto &side = key.odd_y() ? odd : even;
        // Keeps the first two of each side in file order, so the same four keys are picked on each
        // run.
        if (side.size() < 2) side.push_back(key);
    }
    // Callers rely on fixed positions, even keys at 0 and 1 and odd keys at 2 and 3, so a short
    // list is an error and not a smaller result.
    if (even.size() < 2 || odd.size() < 2) throw std::runtime_error("need two keys of each parity");
    return {even[0], even[1], odd[0], odd[1]};
}

TEST(KeyHelpersWithoutContext, EveryHelperFails) {
    nostr_cleanup();
    // The key and the peer are both valid, so the missing context is what makes the calls fail.
    const bytes32 key = key_one(), peer = hex32(generator_x_hex), hash{};
    bytes32 out;
    // A pattern other than zero also reveals a helper that clears its output on failure.
    out.fill(0xA5);
    const bytes32 before = out;
    bytes64 signature{};
    EXPECT_EQ(nostr_ec_private_key_verify(key.data()), -1);
    EXPECT_EQ(nostr_ec_public_key_from_private_key(key.data(), out.data()), -1);
    EXPECT_EQ(out, before) << "output written on failure";
    EXPECT_EQ(nostr_schnorr_sign(key.data(), hash.data(), signature.data()), -1);
    EXPECT_EQ(nostr_ec_sign(key.data(), hash.data(), signature.data()), -1);
    EXPECT_EQ(ecdh_shared_secret(key.data(), peer.data(), out.data()), -1);
}

using KeyHelpers = library_started;

TEST_F(KeyHelpers, PrivateKeyVerifyAcceptsOnlyKeysBelowTheOrder) {
    // The four rows sit on both sides of each end of the valid range: 0 and 1 at the bottom, n-1
    // and n at the top.
    const struct {
        const char *name;
        bytes32 key;
        int expected;
    } cases[] = {
        {"zero", bytes32{}, -1},
        {"n", hex32(order_n_hex), -1},
        {"one", key_one(), 0},
        {"n-1", hex32(order_n_minus_1_hex), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nostr_ec_private_key_verify(c.key.data()), c.expected) << c.name;
    EXPECT_EQ(nostr_ec_private_key_verify(nullptr), -1);
}

TEST_F(KeyHelpers, PublicKeyIsTheXCoordinateWhateverTheParity) {
    bytes32 x{};
    // The key 1 multiplies the generator by one, so the expected public key is the generator's own
    // x.
    ASSERT_EQ(nostr_ec_public_key_from_private_key(key_one().data(), x.data()), 0);
    EXPECT_EQ(x, hex32(generator_x_hex));

    int odd = 0;
    for (const published_key &key : bip32_keys()) {
        ASSERT_EQ(nostr_ec_public_key_from_private_key(key.secret.data(), x.data()), 0) << key.path;
        EXPECT_EQ(x, key.x()) << key.path;
        odd += key.odd_y();
    }
    // Without an odd key in the file the loop could pass even if the helper handled only even
    // points.
    EXPECT_GT(odd, 0);
}

TEST_F(KeyHelpers, PublicKeyRefusalWritesNothing) {
    const bytes32 zero{}, n = hex32(order_n_hex), one = key_one();
    for (const bytes32 *key : {&zero, &n}) {
        bytes32 out;
        out.fill(0xA5);
        const bytes32 before = out;
        EXPECT_EQ(nostr_ec_public_key_from_private_key(key->data(), out.data()), -1);
        EXPECT_EQ(out, before);
    }
    bytes32 out{};
    EXPECT_EQ(nostr_ec_public_key_from_private_key(nullptr, out.data()), -1);
    EXPECT_EQ(nostr_ec_public_key_from_private_key(one.data(), nullptr), -1);
}

TEST_F(KeyHelpers, SchnorrSignIsDeterministicAndVerifies) {
    const published_key key = keys_of_both_parities()[2]; // odd y: signing must negate the key
    // Here n-1 serves only as 32 message bytes; BIP-340 hashes the message and sets no range for
    // it.
    const bytes32 hash = hex32(order_n_minus_1_hex);
    bytes64 first{}, second{};
    ASSERT_EQ(nostr_schnorr_sign(key.secret.data(), hash.data(), first.data()), 0);
    ASSERT_EQ(nostr_schnorr_sign(key.secret.data(), hash.data(), second.data()), 0);
    // Equal signatures mean that no fresh randomness enters the signing.
    EXPECT_EQ(first, second);

    bytes32 pubkey{};
    nostr_secp256k1_xonly_pubkey xonly;
    ASSERT_EQ(nostr_ec_public_key_from_private_key(key.secret.data(), pubkey.data()), 0);
    ASSERT_EQ(nostr_secp256k1_xonly_pubkey_parse(&xonly, pubkey.data()), 1);
    EXPECT_EQ(nostr_secp256k1_schnorrsig_verify(first.data(), hash.data(), &xonly), 1);
    bytes32 other = hash;
    // Flips a single bit of the message, which must be enough to make the signature fail.
    other[0] ^= 0x80;
    EXPECT_EQ(nostr_secp256k1_schnorrsig_verify(first.data(), other.data(), &xonly), 0);
}

TEST_F(KeyHelpers, EcSignIsSchnorrSignUnderAnotherName) {
    const bytes32 zero{}, n = hex32(order_n_hex), one = key_one(), hash = hex32(generator_x_hex);
    // The key 1 covers the success path, while zero and n cover refusals, so the two names are
    // compared on both results.
    for (const bytes32 *key : {&one, &zero, &n}) {
        bytes64 schnorr{}, ec{};
        const int schnorr_result = nostr_schnorr_sign(key->data(), hash.data(), schnorr.data());
        EXPECT_EQ(nostr_ec_sign(key->data(), hash.data(), ec.data()), schnorr_result);
        // After a refusal only the result codes are compared, not the signature buffers.
        if (schnorr_result == 0) {
            EXPECT_EQ(ec, schnorr);
        }
    }
}

TEST_F(KeyHelpers, SchnorrSignRefusesNullAndInvalidKeys) {
    const bytes32 zero{}, n = hex32(order_n_hex), one = key_one(), hash{};
    bytes64 signature{};
    EXPECT_EQ(nostr_schnorr_sign(nullptr, hash.data(), signature.data()), -1);
    EXPECT_EQ(nostr_schnorr_sign(one.data(), nullptr, signature.data()), -1);
    EXPECT_EQ(nostr_schnorr_sign(one.data(), hash.data(), nullptr), -1);
    EXPECT_EQ(nostr_schnorr_sign(zero.data(), hash.data(), signature.data()), -1);
    EXPECT_EQ(nostr_schnorr_sign(n.data(), hash.data(), signature.data()), -1);
}

TEST_F(KeyHelpers, EcdhIsSymmetricForEitherParity) {
    const auto keys = keys_of_both_parities();
    for (const published_key &a : keys) {
        for (const published_key &b : keys) {
            // Compares addresses, so only a key paired with itself is skipped: four keys give
            // twelve ordered pairs.
            if (&a == &b) continue;
            bytes32 ab{}, ba{};
            // Only the peer's x is passed, so the helper may work with -B where the peer's real
            // point is B. That does no harm, since a * -B is the negative of a * B and has the
            // same x, and so both sides still agree.
            ASSERT_EQ(ecdh_shared_secret(a.secret.data(), b.x().data(), ab.data()), 0) << a.path;
            ASSERT_EQ(ecdh_shared_secret(b.secret.data(), a.x().data(), ba.data()), 0) << b.path;
            EXPECT_EQ(ab, ba) << a.path << " with " << b.path;
            bytes32 prefixed{};
            ASSERT_EQ(nostr_ecdh_shared_secret(a.secret.data(), b.x().data(), prefixed.data()), 0);
            EXPECT_EQ(prefixed, ab); // the first name is an alias of the prefixed one
        }
    }
}

TEST_F(KeyHelpers, EcdhSecretIsTheRawXCoordinate) {
    // 1 * P = P and (n - 1) * P = -P: both share P's x, unhashed.
    const bytes32 one = key_one(), minus_one = hex32(order_n_minus_1_hex);
    for (const published_key &peer : keys_of_both_parities()) {
        for (const bytes32 *key : {&one, &minus_one}) {
            bytes32 secret{};
            ASSERT_EQ(ecdh_shared_secret(key->data(), peer.x().data(), secret.data()), 0);
            EXPECT_EQ(secret, peer.x()) << peer.path;
        }
    }
}

TEST_F(KeyHelpers, EcdhRefusesBadPeersAndKeys) {
    const bytes32 zero{}, n = hex32(order_n_hex), one = key_one(), gx = hex32(generator_x_hex);
    // For this x no y satisfies the curve equation, so it cannot be turned into a peer point.
    const bytes32 not_a_point = hex32(not_on_curve_x_hex);
    bytes32 secret{};
    EXPECT_EQ(ecdh_shared_secret(one.data(), not_a_point.data(), secret.data()), -1);
    EXPECT_EQ(ecdh_shared_secret(zero.data(), gx.data(), secret.data()), -1);
    EXPECT_EQ(ecdh_shared_secret(n.data(), gx.data(), secret.data()), -1);
    EXPECT_EQ(nostr_ecdh_shared_secret(one.data(), not_a_point.data(), secret.data()), -1);
    EXPECT_EQ(nostr_ecdh_shared_secret(nullptr, gx.data(), secret.data()), -1);
    EXPECT_EQ(ecdh_shared_secret(nullptr, gx.data(), secret.data()), -1);
    EXPECT_EQ(ecdh_shared_secret(one.data(), nullptr, secret.data()), -1);
    EXPECT_EQ(ecdh_shared_secret(one.data(), gx.data(), nullptr), -1);
}

} // namespace
