// BIP-32 private derivation: master key from a seed, child keys by index and
// along a path. Curve work goes through the curve core on the shared context,
// so the library must be started.
//
// The parent fingerprint is the first four bytes of SHA-256 of the parent's
// compressed key (there is no RIPEMD-160 here), so it differs from BIP-32's
// HASH160 fingerprint. Where BIP-32 says to skip an index whose key is
// invalid, derivation fails and leaves the choice to the caller.
#include "crypto/bip32.hpp"

#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/hmac.hpp"
#include "crypto/sha2_internal.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {
namespace {

constexpr unsigned char master_hmac_key[] = {'B', 'i', 't', 'c', 'o', 'i',
                                             'n', ' ', 's', 'e', 'e', 'd'};
static_assert(sizeof(master_hmac_key) == 12);

constexpr std::int32_t max_depth = 255;

// 0x00 || private key || index, or public key || index: 37 bytes either way.
constexpr std::size_t child_data_bytes = 37;
static_assert(child_data_bytes == 1 + NOSTR_PRIVATE_KEY_BYTES + 4);
static_assert(child_data_bytes == NOSTR_COMPRESSED_PUBLIC_KEY_BYTES + 4);

// The record's private key as a fixed-size view.
bytes_out<NOSTR_PRIVATE_KEY_BYTES> private_key_of(nostr_bip32_key &key) noexcept {
    return bytes_out<NOSTR_PRIVATE_KEY_BYTES>(key.private_key);
}

// I = HMAC-SHA512(key, data) split into the record: IL into the private key
// (as a tweak when add_to_key), IR into the chain code; then the public key.
bool set_from_hmac(byte_view hmac_key, byte_view data, bool add_to_key,
                   nostr_bip32_key &key) noexcept {
    byte_array<NOSTR_SHA512_BYTES> i;
    wipe_guard i_guard(i);
    if (!hmac_sha512(hmac_key, data, i)) return false;
    const bytes_in<32> il = byte_view(i).first<32>();
    std::memcpy(key.chain_code, i.data() + 32, sizeof(key.chain_code));
    if (add_to_key) {
        if (!private_key_tweak_add(private_key_of(key), il)) return false;
    } else {
        std::memcpy(key.private_key, il.data(), il.size());
    }
    return private_key_valid(private_key_of(key)) &&
           compressed_public_key(private_key_of(key), compressed_key_out(key.public_key));
}

std::uint32_t fingerprint_of(const nostr_bip32_key &key) noexcept {
    byte_array<NOSTR_SHA256_BYTES> digest;
    sha256(byte_view(key.public_key), digest);
    return load_be32(digest.data());
}

// child is all zero on entry and distinct from parent.
bool make_child(const nostr_bip32_key &parent, std::uint32_t index,
                nostr_bip32_key &child) noexcept {
    // Also refuses depths no function here produces: the child's depth must
    // stay within 0..255 (and parent.depth + 1 must not overflow).
    if (parent.depth < 0 || parent.depth >= max_depth) return false;

    byte_array<child_data_bytes> data{};
    wipe_guard data_guard(data);
    if (index >= NOSTR_BIP32_HARDENED) {
        data[0] = 0x00;
        std::memcpy(data.data() + 1, parent.private_key, sizeof(parent.private_key));
    } else {
        std::memcpy(data.data(), parent.public_key, sizeof(parent.public_key));
    }
    store_be32(data.data() + child_data_bytes - 4, index);

    // Child key = parent key + IL mod n; the chain code is IR.
    std::memcpy(child.private_key, parent.private_key, sizeof(child.private_key));
    if (!set_from_hmac(byte_view(parent.chain_code), data, true, child)) return false;
    child.child_number = index;
    child.depth = parent.depth + 1;
    child.parent_fingerprint = fingerprint_of(parent);
    return true;
}

} // namespace

// On failure the output record is wiped: it may hold part of a secret key.
bool bip32_master(byte_view seed, nostr_bip32_key &master) noexcept {
    if (seed.size() < NOSTR_BIP32_SEED_MIN_BYTES || seed.size() > NOSTR_BIP32_SEED_MAX_BYTES)
        return false;
    master = nostr_bip32_key{};
    if (set_from_hmac(master_hmac_key, seed, false, master)) return true;
    secure_wipe(&master, sizeof master);
    return false;
}

// The child is made aside, so child may be the parent record itself.
bool bip32_child(const nostr_bip32_key &parent, std::uint32_t index,
                 nostr_bip32_key &child) noexcept {
    nostr_bip32_key made{};
    wipe_guard made_guard(made);
    if (!make_child(parent, index, made)) {
        secure_wipe(&child, sizeof child);
        return false;
    }
    child = made;
    return true;
}

bool bip32_path(const nostr_bip32_key &master, std::span<const std::uint32_t> path,
                nostr_bip32_key &derived) noexcept {
    if (path.empty()) return false;
    derived = master;
    for (const std::uint32_t index : path)
        if (!bip32_child(derived, index, derived)) return false;
    return true;
}

} // namespace nostr::detail

using namespace nostr::detail;

extern "C" int nostr_bip32_key_from_seed(const unsigned char *seed, size_t seed_len,
                                         nostr_bip32_key *master) {
    if (seed == nullptr || master == nullptr) return -1;
    return bip32_master(view_of(seed, seed_len), *master) ? 0 : -1;
}

extern "C" int nostr_bip32_derive_child(const nostr_bip32_key *parent, uint32_t index,
                                        nostr_bip32_key *child) {
    if (parent == nullptr || child == nullptr) return -1;
    return bip32_child(*parent, index, *child) ? 0 : -1;
}

extern "C" int nostr_bip32_derive_path(const nostr_bip32_key *master, const uint32_t *path,
                                       size_t path_len, nostr_bip32_key *derived) {
    if (master == nullptr || path == nullptr || derived == nullptr) return -1;
    return bip32_path(*master, {path, path_len}, *derived) ? 0 : -1;
}
