// BIP-32 private derivation: master key from a seed, child keys by index and
// along a path. Curve work goes through the secp256k1 adapter, so the library
// must be started.
//
// The parent fingerprint is the first four bytes of SHA-256 of the parent's
// compressed key (there is no RIPEMD-160 here), so it differs from BIP-32's
// HASH160 fingerprint. Where BIP-32 says to skip an index whose key is
// invalid, derivation fails and leaves the choice to the caller.
#include <cstdint>
#include <cstring>

#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

constexpr std::size_t MIN_SEED_LEN = 16;
constexpr std::size_t MAX_SEED_LEN = 64;
constexpr unsigned char MASTER_HMAC_KEY[] = {'B', 'i', 't', 'c', 'o', 'i',
                                             'n', ' ', 's', 'e', 'e', 'd'};
static_assert(sizeof(MASTER_HMAC_KEY) == 12);

constexpr std::uint32_t HARDENED_INDEX = 0x80000000u;
constexpr std::int32_t MAX_DEPTH = 255;

// 0x00 || private key || index, or public key || index: 37 bytes either way.
constexpr std::size_t CHILD_DATA_LEN = 37;
static_assert(CHILD_DATA_LEN == 1 + sizeof(nostr_bip32_key::private_key) + 4);
static_assert(CHILD_DATA_LEN == sizeof(nostr_bip32_key::public_key) + 4);

void store_be32(unsigned char *out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

std::uint32_t load_be32(const unsigned char *in) {
    return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
           in[3];
}

bool set_public_key(nostr_bip32_key &key) {
    nostr_secp256k1_pubkey point;
    return nostr_secp256k1_ec_pubkey_create(&point, key.private_key) == 1 &&
           nostr_secp256k1_ec_pubkey_serialize_compressed(key.public_key, &point) == 1;
}

bool make_master(const unsigned char *seed, std::size_t seed_len, nostr_bip32_key &master) {
    unsigned char i[64];
    wipe_guard i_guard(i);
    if (nostr_hmac_sha512(MASTER_HMAC_KEY, sizeof(MASTER_HMAC_KEY), seed, seed_len, i) != 0)
        return false;
    std::memcpy(master.private_key, i, sizeof(master.private_key));
    std::memcpy(master.chain_code, i + 32, sizeof(master.chain_code));
    if (nostr_secp256k1_ec_seckey_verify(master.private_key) != 1) return false;
    if (!set_public_key(master)) return false;
    master.depth = 0;
    master.parent_fingerprint = 0;
    master.child_number = 0;
    return true;
}

std::uint32_t fingerprint_of(const nostr_bip32_key &key) {
    unsigned char digest[32];
    nostr_sha256(key.public_key, sizeof(key.public_key), digest);
    return load_be32(digest);
}

// child is all zero on entry and distinct from parent.
bool make_child(const nostr_bip32_key &parent, std::uint32_t index, nostr_bip32_key &child) {
    // Also refuses depths no function here produces: the child's depth must
    // stay within 0..255 (and parent.depth + 1 must not overflow).
    if (parent.depth < 0 || parent.depth >= MAX_DEPTH) return false;

    unsigned char data[CHILD_DATA_LEN];
    wipe_guard data_guard(data);
    if (index >= HARDENED_INDEX) {
        data[0] = 0x00;
        std::memcpy(data + 1, parent.private_key, sizeof(parent.private_key));
    } else {
        std::memcpy(data, parent.public_key, sizeof(parent.public_key));
    }
    store_be32(data + CHILD_DATA_LEN - 4, index);

    unsigned char i[64];
    wipe_guard i_guard(i);
    if (nostr_hmac_sha512(parent.chain_code, sizeof(parent.chain_code), data, sizeof(data), i) != 0)
        return false;
    // Child key = parent key + IL mod n; the chain code is IR.
    std::memcpy(child.chain_code, i + 32, sizeof(child.chain_code));
    std::memcpy(child.private_key, parent.private_key, sizeof(child.private_key));
    if (nostr_secp256k1_ec_seckey_tweak_add(child.private_key, i) != 1) return false;
    if (nostr_secp256k1_ec_seckey_verify(child.private_key) != 1) return false;
    if (!set_public_key(child)) return false;

    child.child_number = index;
    child.depth = parent.depth + 1;
    child.parent_fingerprint = fingerprint_of(parent);
    return true;
}

} // namespace
} // namespace nostr::detail

using namespace nostr::detail;

// On failure the output record is wiped: it may hold part of a secret key.
extern "C" int nostr_bip32_key_from_seed(const unsigned char *seed, size_t seed_len,
                                         nostr_bip32_key *master) {
    if (seed == nullptr || master == nullptr) return -1;
    if (seed_len < MIN_SEED_LEN || seed_len > MAX_SEED_LEN) return -1;
    if (make_master(seed, seed_len, *master)) return 0;
    secure_wipe(master, sizeof(*master));
    return -1;
}

// The child is made aside, so child may be the parent record itself.
extern "C" int nostr_bip32_derive_child(const nostr_bip32_key *parent, uint32_t index,
                                        nostr_bip32_key *child) {
    if (parent == nullptr || child == nullptr) return -1;
    nostr_bip32_key made{};
    wipe_guard made_guard(made);
    if (!make_child(*parent, index, made)) {
        secure_wipe(child, sizeof(*child));
        return -1;
    }
    *child = made;
    return 0;
}

extern "C" int nostr_bip32_derive_path(const nostr_bip32_key *master, const uint32_t *path,
                                       size_t path_len, nostr_bip32_key *derived) {
    if (master == nullptr || path == nullptr || derived == nullptr || path_len == 0) return -1;
    *derived = *master;
    for (std::size_t step = 0; step < path_len; ++step) {
        if (nostr_bip32_derive_child(derived, path[step], derived) != 0) return -1;
    }
    return 0;
}
