/*
 * Tests key derivation from a seed, by single child steps and along whole paths, against published
 * vectors and against properties of the derivation. Most output records are filled with 0xaa
 * before a call, so that a failure can be told apart: a refused argument leaves the bytes as they
 * were, while a derivation that fails on the way leaves the record all zero. Two properties are
 * tested by altering a parent record by hand, once in its public key and once in its private key.
 * The functions need the started library, which the fixture's base provides and the last test
 * takes away.
 */
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using test_support::from_hex;
using test_support::json_string;
using test_support::to_hex;

// The first hardened index: HARDENED - 1 is the last normal one, and HARDENED + 44 is what a path
// writes as 44'.
constexpr uint32_t HARDENED = NOSTR_BIP32_HARDENED;

std::string hex32(uint32_t v) {
    // Eight digits and the NUL. Leading zeros are kept, so 0x1a becomes "0000001a", as the text in
    // the vector file needs.
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", v);
    return text;
}

// Looks at the raw bytes of the whole record and not at its fields, so a field added later is
// covered without a change here.
bool is_all_zero(const nostr_bip32_key &key) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&key);
    for (size_t i = 0; i < sizeof(key); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

nostr_bip32_key filled_key(unsigned char byte) {
    nostr_bip32_key key;
    std::memset(&key, byte, sizeof(key));
    return key;
}

// True only if no byte of the record was changed since filled_key, which is how the tests show
// that a call wrote nothing.
bool is_filled(const nostr_bip32_key &key, unsigned char byte) {
    const nostr_bip32_key expected = filled_key(byte);
    return std::memcmp(&key, &expected, sizeof(key)) == 0;
}

// Compares field by field, so that a mismatch names the field and prints it in hex, and bytes
// between fields do not count.
void expect_same_key(const nostr_bip32_key &a, const nostr_bip32_key &b) {
    EXPECT_EQ(to_hex(a.private_key), to_hex(b.private_key));
    EXPECT_EQ(to_hex(a.public_key), to_hex(b.public_key));
    EXPECT_EQ(to_hex(a.chain_code), to_hex(b.chain_code));
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.parent_fingerprint, b.parent_fingerprint);
    EXPECT_EQ(a.child_number, b.child_number);
}

void expect_node(const nostr_bip32_key &key, const cJSON *node) {
    EXPECT_EQ(to_hex(key.private_key), json_string(node, "private_key"));
    EXPECT_EQ(to_hex(key.chain_code), json_string(node, "chain_code"));
    EXPECT_EQ(to_hex(key.public_key), json_string(node, "public_key"));
    EXPECT_EQ(key.depth, cJSON_GetObjectItemCaseSensitive(node, "depth")->valueint);
    // Read from valuedouble because cJSON caps valueint at INT_MAX: the hardened index 2147483648
    // would come back as 2147483647. A double holds any 32-bit number exactly.
    EXPECT_EQ(
        key.child_number,
        static_cast<uint32_t>(cJSON_GetObjectItemCaseSensitive(node, "child_number")->valuedouble));
    EXPECT_EQ(hex32(key.parent_fingerprint),
              json_string(node, "parent_fingerprint_sha256_computed"));
}

std::vector<uint32_t> indices_of(const cJSON *node) {
    std::vector<uint32_t> out;
    const cJSON *index = nullptr;
    // The loop runs zero times for an empty or absent array, so such a node gives an empty path,
    // which stands for the master key.
    cJSON_ArrayForEach(index, cJSON_GetObjectItemCaseSensitive(node, "indices"))
        out.push_back(static_cast<uint32_t>(index->valuedouble));
    return out;
}

class Bip32 : public secp_test::library_started {
  protected:
    // The master key of BIP-32 test vector 1.
    static nostr_bip32_key vector1_master() {
        const auto seed = from_hex("000102030405060708090a0b0c0d0e0f");
        nostr_bip32_key master{};
        EXPECT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &master), 0);
        return master;
    }
};

// Every node of vectors 1 to 4, reached both along its whole path from the
// master and by one child step from the node before it.
TEST_F(Bip32, PublishedVectors) {
    const auto root = test_support::read_json_file("bip32-vectors.json");
    // Counts the derived nodes, without the masters. The check for 13 at the end keeps a shortened
    // or misread file from passing with nothing compared.
    size_t nodes = 0;
    const cJSON *vector = nullptr;
    cJSON_ArrayForEach(vector, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        const auto seed = from_hex(json_string(vector, "seed"));
        nostr_bip32_key master{};
        ASSERT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &master), 0);
        nostr_bip32_key previous = master;
        const cJSON *node = nullptr;
        cJSON_ArrayForEach(node, cJSON_GetObjectItemCaseSensitive(vector, "nodes")) {
            SCOPED_TRACE("vector " +
                         std::to_string(cJSON_GetObjectItem(vector, "vector")->valueint) + " " +
                         json_string(node, "path"));
            const std::vector<uint32_t> path = indices_of(node);
            // A path of length 0 is refused by nostr_bip32_derive_path, so the master's own node
            // is compared directly.
            if (path.empty()) {
                expect_node(master, node);
                continue;
            }
            nostr_bip32_key by_path{};
            ASSERT_EQ(nostr_bip32_derive_path(&master, path.data(), path.size(), &by_path), 0);
            expect_node(by_path, node);
            nostr_bip32_key by_step{};
            // Only the last index of the path is new compared with the node before, so this step
            // must land on the same key as the whole path.
            ASSERT_EQ(nostr_bip32_derive_child(&previous, path.back(), &by_step), 0);
            expect_node(by_step, node);
            // Relies on the file listing the nodes of a vector from parent to child, each one step
            // deeper than the last.
            previous = by_step;
            ++nodes;
        }
    }
    EXPECT_EQ(nodes, 13u);
}

TEST_F(Bip32, Vector2MasterKeyKeepsItsOddPrefix) {
    const auto root = test_support::read_json_file("bip32-vectors.json");
    const cJSON *vector2 = cJSON_GetArrayItem(cJSON_GetObjectItem(root.get(), "vectors"), 1);
    // The vector is fetched by position, so its number is checked before its data is trusted to be
    // vector 2.
    ASSERT_EQ(cJSON_GetObjectItem(vector2, "vector")->valueint, 2);
    const cJSON *m = cJSON_GetArrayItem(cJSON_GetObjectItem(vector2, "nodes"), 0);
    ASSERT_EQ(json_string(m, "path"), "m");
    const auto seed = from_hex(json_string(vector2, "seed"));
    nostr_bip32_key master{};
    ASSERT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &master), 0);
    // The first byte of a compressed public key tells whether y is even (0x02) or odd (0x03); a
    // conversion that keeps only x would lose it.
    EXPECT_EQ(master.public_key[0], 0x03);
    EXPECT_EQ(to_hex(master.public_key), json_string(m, "public_key"));
    EXPECT_EQ(master.depth, 0);
    EXPECT_EQ(master.parent_fingerprint, 0u);
    EXPECT_EQ(master.child_number, 0u);
}

// A hardened index hashes the private key, a normal one the public key: a
// wrong public key in the parent record changes only normal children.
TEST_F(Bip32, HardenedIndexUsesThePrivateKeyNormalIndexThePublicKey) {
    const nostr_bip32_key master = vector1_master();
    nostr_bip32_key wrong_public = master;
    // Flips the lowest bit of the last byte. The private key stays right, so a difference in the
    // child can only come from hashing the public key.
    wrong_public.public_key[32] ^= 1;

    // The two indices on either side of the boundary between hardened and normal.
    for (uint32_t index : {HARDENED, HARDENED - 1}) {
        SCOPED_TRACE(index);
        nostr_bip32_key child{}, from_wrong{};
        ASSERT_EQ(nostr_bip32_derive_child(&master, index, &child), 0);
        ASSERT_EQ(nostr_bip32_derive_child(&wrong_public, index, &from_wrong), 0);
        EXPECT_EQ(child.child_number, index);
        const bool hardened = index == HARDENED;
        // Equal exactly when the index is hardened: the wrong public key must leave that child
        // alone and must change the normal one.
        EXPECT_EQ(to_hex(child.private_key) == to_hex(from_wrong.private_key), hardened);
        EXPECT_EQ(to_hex(child.chain_code) == to_hex(from_wrong.chain_code), hardened);
    }
    nostr_bip32_key hardened_child{};
    ASSERT_EQ(nostr_bip32_derive_child(&master, HARDENED, &hardened_child), 0);
    // m/0' of vector 1.
    EXPECT_EQ(to_hex(hardened_child.private_key),
              "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea");
}

TEST_F(Bip32, ChildDepthStaysWithin255) {
    const nostr_bip32_key master = vector1_master();
    struct row {
        int32_t parent_depth;
        int expected;
    };
    // A parent at 254 gives a child at 255, the deepest allowed. Depth -1 would give 0 if only the
    // child's depth were checked, and INT32_MAX + 1 does not fit the type, so the parent's depth
    // has to be judged before adding.
    const row rows[] = {{0, 0}, {254, 0}, {255, -1}, {256, -1}, {-1, -1}, {INT32_MAX, -1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.parent_depth);
        nostr_bip32_key parent = master;
        parent.depth = r.parent_depth;
        nostr_bip32_key child = filled_key(0xaa);
        EXPECT_EQ(nostr_bip32_derive_child(&parent, 1, &child), r.expected);
        if (r.expected == 0)
            EXPECT_EQ(child.depth, r.parent_depth + 1);
        else
            EXPECT_TRUE(is_all_zero(child));
    }
}

TEST_F(Bip32, SeedLengthsFrom16To64) {
    // One byte more than the longest accepted seed, so that the row with length 65 still describes
    // memory that exists.
    const std::vector<unsigned char> seed(65, 0x5c);
    struct row {
        size_t len;
        int expected;
    };
    for (const row &r : {row{0, -1}, row{15, -1}, row{16, 0}, row{64, 0}, row{65, -1}}) {
        SCOPED_TRACE(r.len);
        nostr_bip32_key master = filled_key(0xaa);
        EXPECT_EQ(nostr_bip32_key_from_seed(seed.data(), r.len, &master), r.expected);
        if (r.expected == 0) {
            EXPECT_EQ(nostr_secp256k1_ec_seckey_verify(master.private_key), 1);
            EXPECT_EQ(master.depth, 0);
        } else {
            // A refused length leaves the record as it was, unlike a failing child step, which
            // zeroes it.
            EXPECT_TRUE(is_filled(master, 0xaa));
        }
    }
}

TEST_F(Bip32, NullArgumentsAreRefusedWithoutWriting) {
    const std::vector<unsigned char> seed(16, 1);
    const nostr_bip32_key master = vector1_master();
    const uint32_t path[] = {HARDENED, 1};
    // Shared by the calls below and checked once at the end: a write by any of them would break
    // the 0xaa pattern.
    nostr_bip32_key out = filled_key(0xaa);

    EXPECT_EQ(nostr_bip32_key_from_seed(nullptr, 16, &out), -1);
    EXPECT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), nullptr), -1);
    EXPECT_EQ(nostr_bip32_derive_child(nullptr, 0, &out), -1);
    EXPECT_EQ(nostr_bip32_derive_child(&master, 0, nullptr), -1);
    EXPECT_EQ(nostr_bip32_derive_path(nullptr, path, 2, &out), -1);
    EXPECT_EQ(nostr_bip32_derive_path(&master, nullptr, 2, &out), -1);
    EXPECT_EQ(nostr_bip32_derive_path(&master, path, 0, &out), -1);
    EXPECT_EQ(nostr_bip32_derive_path(&master, path, 2, nullptr), -1);
    EXPECT_TRUE(is_filled(out, 0xaa));
}

TEST_F(Bip32, PathOfOneIndexIsOneChildStep) {
    const nostr_bip32_key master = vector1_master();
    for (uint32_t index : {0u, 7u, HARDENED + 44}) {
        SCOPED_TRACE(index);
        nostr_bip32_key by_path{}, by_child{};
        ASSERT_EQ(nostr_bip32_derive_path(&master, &index, 1, &by_path), 0);
        ASSERT_EQ(nostr_bip32_derive_child(&master, index, &by_child), 0);
        expect_same_key(by_path, by_child);
    }
}

// From depth 253 the third step would leave the depth range.
TEST_F(Bip32, PathStopsAtTheFirstFailingStep) {
    nostr_bip32_key master = vector1_master();
    // Set by hand to get near the limit without 253 steps. The path goes to 254, then 255, and a
    // third step would need 256.
    master.depth = 253;
    const uint32_t path[] = {0, HARDENED, 2};

    nostr_bip32_key derived = filled_key(0xaa);
    ASSERT_EQ(nostr_bip32_derive_path(&master, path, 2, &derived), 0);
    EXPECT_EQ(derived.depth, 255);
    EXPECT_EQ(derived.child_number, HARDENED);

    // Filled again so that the zeros checked below come from this call. The first two steps
    // succeed, but no intermediate key may remain in the output.
    derived = filled_key(0xaa);
    EXPECT_EQ(nostr_bip32_derive_path(&master, path, 3, &derived), -1);
    EXPECT_TRUE(is_all_zero(derived));
}

// n - x for 32-byte big-endian numbers.
std::array<unsigned char, 32> order_minus(const unsigned char *x) {
    const auto n = from_hex(secp_test::order_n_hex);
    std::array<unsigned char, 32> out{};
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        const int d = n[i] - x[i] - borrow;
        out[i] = static_cast<unsigned char>(d & 0xff);
        borrow = d < 0;
    }
    return out;
}

// A parent key chosen so that parent key + IL is 0 mod n: the child key would
// be invalid, so derivation fails and no part of the child is left behind.
TEST_F(Bip32, ZeroChildKeyIsRefused) {
    nostr_bip32_key parent = vector1_master();
    const uint32_t index = 5;
    // What a normal child step hashes: the 33-byte public key followed by the index as four
    // big-endian bytes, here 00 00 00 05.
    unsigned char data[37];
    std::memcpy(data, parent.public_key, 33);
    data[33] = data[34] = data[35] = 0;
    data[36] = index;
    unsigned char i[64];
    ASSERT_EQ(nostr_hmac_sha512(parent.chain_code, 32, data, sizeof(data), i), 0);
    // Uses the first 32 bytes of the HMAC, IL; the other 32 would be the child's chain code.
    const auto key = order_minus(i);
    // The public key is left as it was on purpose. It is what was hashed above, so a matching new
    // one would change IL, and the sum (n - IL) + IL would no longer be n.
    std::memcpy(parent.private_key, key.data(), 32);
    // The parent key itself is valid, so the refusal below can only be due to the child key.
    ASSERT_EQ(nostr_secp256k1_ec_seckey_verify(parent.private_key), 1);

    nostr_bip32_key child = filled_key(0xaa);
    EXPECT_EQ(nostr_bip32_derive_child(&parent, index, &child), -1);
    EXPECT_TRUE(is_all_zero(child));
    // The next index hashes to another IL, so the same parent works again.
    EXPECT_EQ(nostr_bip32_derive_child(&parent, index + 1, &child), 0);
}

// A record derives into itself as into another record, at either kind of index;
// a failing step in place still leaves it all zero.
TEST_F(Bip32, ChildDerivesIntoItsOwnParentRecord) {
    const nostr_bip32_key master = vector1_master();
    for (uint32_t index : {HARDENED, 1u}) {
        SCOPED_TRACE(index);
        nostr_bip32_key apart{};
        ASSERT_EQ(nostr_bip32_derive_child(&master, index, &apart), 0);
        // Input and output are one record here, so the step must not overwrite a parent field that
        // it still has to read.
        nostr_bip32_key key = master;
        ASSERT_EQ(nostr_bip32_derive_child(&key, index, &key), 0);
        expect_same_key(key, apart);
    }
    const uint32_t path[] = {HARDENED, 1};
    nostr_bip32_key apart{};
    ASSERT_EQ(nostr_bip32_derive_path(&master, path, 2, &apart), 0);
    nostr_bip32_key key = master;
    ASSERT_EQ(nostr_bip32_derive_path(&key, path, 2, &key), 0);
    expect_same_key(key, apart);

    key.depth = 255;
    EXPECT_EQ(nostr_bip32_derive_child(&key, 1, &key), -1);
    EXPECT_TRUE(is_all_zero(key));
}

// Without the shared context every function fails, and no key material is
// left in the output.
TEST_F(Bip32, FailsWithoutAStartedLibrary) {
    // Derived before the library is stopped, since afterwards no master key can be made.
    const nostr_bip32_key master = vector1_master();
    nostr_cleanup();
    const auto seed = from_hex("000102030405060708090a0b0c0d0e0f");
    nostr_bip32_key out = filled_key(0xaa);
    EXPECT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &out), -1);
    // Arguments are fine here, so this is a failure on the way and the output is zeroed, not left
    // alone as for a bad seed length.
    EXPECT_TRUE(is_all_zero(out));
    out = filled_key(0xaa);
    EXPECT_EQ(nostr_bip32_derive_child(&master, HARDENED, &out), -1);
    EXPECT_TRUE(is_all_zero(out));
    const uint32_t index = 1;
    out = filled_key(0xaa);
    EXPECT_EQ(nostr_bip32_derive_path(&master, &index, 1, &out), -1);
    EXPECT_TRUE(is_all_zero(out));
}

} // namespace
