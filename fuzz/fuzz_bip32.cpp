// BIP-32 derivation from random seeds along random paths, and from arbitrary
// parent records. No input crashes; a path gives the same key as deriving
// child by child; every key returned is valid and carries its own public key,
// depth, child number and parent fingerprint; the parent is only read.
#include <cstdint>
#include <cstring>

#include "fuzz_support.hpp"

namespace {

// The low bit of the first input byte picks one of two checks, and the reader carries the
// remaining bytes into it. One check builds a master key from a seed, derives a path in a single
// call and again child by child, and compares the two. The other fills a parent record with raw
// input and derives a single child from it. Both finish on the same consistency check of a
// returned key and compare the parent with a copy taken before the call.
constexpr std::size_t max_path = 6;

// Cursor over the input that yields zeros once it runs out, so an input of any length gives a
// complete, repeatable case.
struct reader {
    const std::uint8_t *p;
    std::size_t left;

    std::uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    // Big-endian: the bytes 80 00 00 01 give 0x80000001, a hardened index.
    std::uint32_t index() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
};

// Compares field by field, so padding in the struct cannot make equal keys differ.
bool same_key(const nostr_bip32_key &a, const nostr_bip32_key &b) {
    return std::memcmp(a.private_key, b.private_key, 32) == 0 &&
           std::memcmp(a.public_key, b.public_key, 33) == 0 &&
           std::memcmp(a.chain_code, b.chain_code, 32) == 0 && a.depth == b.depth &&
           a.parent_fingerprint == b.parent_fingerprint && a.child_number == b.child_number;
}

// The recomputed key is x-only and has no parity, so the prefix is only required to be one of the
// two compressed forms.
void require_consistent(const nostr_bip32_key &key) {
    FUZZ_REQUIRE(nostr_ec_private_key_verify(key.private_key) == 0);
    unsigned char x[32];
    FUZZ_REQUIRE(nostr_ec_public_key_from_private_key(key.private_key, x) == 0);
    FUZZ_REQUIRE(key.public_key[0] == 0x02 || key.public_key[0] == 0x03);
    FUZZ_REQUIRE(std::memcmp(key.public_key + 1, x, 32) == 0);
}

void require_child_of(const nostr_bip32_key &parent, std::uint32_t index,
                      const nostr_bip32_key &child) {
    require_consistent(child);
    FUZZ_REQUIRE(child.depth == parent.depth + 1);
    FUZZ_REQUIRE(child.child_number == index);
    unsigned char digest[32];
    FUZZ_REQUIRE(nostr_sha256(parent.public_key, 33, digest) == 0);
    const std::uint32_t fingerprint = std::uint32_t{digest[0]} << 24 |
                                      std::uint32_t{digest[1]} << 16 |
                                      std::uint32_t{digest[2]} << 8 | digest[3];
    FUZZ_REQUIRE(child.parent_fingerprint == fingerprint);
}

void from_seed(reader in) {
    // The remainder is 0..71, so lengths on both sides of the accepted range occur: a byte of 80
    // gives 8, which must be refused.
    const std::size_t seed_len = in.byte() % 72; // 16..64 are accepted
    unsigned char seed[72] = {};
    for (std::size_t i = 0; i < seed_len; ++i)
        seed[i] = in.byte();
    nostr_bip32_key master{};
    const int result = nostr_bip32_key_from_seed(seed, seed_len, &master);
    if (seed_len < 16 || seed_len > 64) {
        FUZZ_REQUIRE(result == -1);
        return;
    }
    if (result != 0) return; // IL outside 1..n-1: about one seed in 2^127
    require_consistent(master);
    FUZZ_REQUIRE(master.depth == 0 && master.parent_fingerprint == 0 && master.child_number == 0);
    // Recomputes the master independently: the left half of the HMAC is the private key, the right
    // half the chain code.
    unsigned char i[64];
    const unsigned char hmac_key[] = {'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd'};
    FUZZ_REQUIRE(nostr_hmac_sha512(hmac_key, sizeof hmac_key, seed, seed_len, i) == 0);
    FUZZ_REQUIRE(std::memcmp(master.private_key, i, 32) == 0);
    FUZZ_REQUIRE(std::memcmp(master.chain_code, i + 32, 32) == 0);

    std::uint32_t path[max_path];
    const std::size_t path_len = in.byte() % (max_path + 1);
    for (std::size_t k = 0; k < path_len; ++k)
        path[k] = in.index();

    const nostr_bip32_key master_before = master;
    nostr_bip32_key derived{};
    const int path_result = nostr_bip32_derive_path(&master, path, path_len, &derived);
    FUZZ_REQUIRE(same_key(master, master_before));
    // An empty path is refused; it does not return the master itself.
    if (path_len == 0) {
        FUZZ_REQUIRE(path_result == -1);
        return;
    }

    nostr_bip32_key key = master;
    int step_result = 0;
    // Stops at the first failing step, so step_result keeps that failure. The key is then
    // overwritten with the failed child, which is harmless because it is compared only on success.
    for (std::size_t k = 0; k < path_len && step_result == 0; ++k) {
        nostr_bip32_key child{};
        step_result = nostr_bip32_derive_child(&key, path[k], &child);
        if (step_result == 0) require_child_of(key, path[k], child);
        key = child;
    }
    FUZZ_REQUIRE(path_result == step_result);
    if (path_result == 0) {
        FUZZ_REQUIRE(same_key(derived, key));
        FUZZ_REQUIRE(derived.depth == static_cast<std::int32_t>(path_len));
    }
}

// Any bytes as a parent record: depths out of range, invalid keys, public
// keys that do not belong to the private key.
void from_record(reader in) {
    nostr_bip32_key parent{};
    unsigned char raw[sizeof parent];
    for (unsigned char &b : raw)
        b = in.byte();
    std::memcpy(&parent, raw, sizeof parent);
    const std::uint32_t index = in.index();
    const nostr_bip32_key before = parent;
    // The nonzero fill keeps a field that the call left unset from passing as a valid zero.
    nostr_bip32_key child;
    std::memset(&child, 0xa5, sizeof child);
    const int result = nostr_bip32_derive_child(&parent, index, &child);
    FUZZ_REQUIRE(result == 0 || result == -1);
    FUZZ_REQUIRE(same_key(parent, before));
    if (result != 0) return;
    // Success implies a parent depth of 0..254, since a child of depth 255 would need 256.
    FUZZ_REQUIRE(parent.depth >= 0 && parent.depth < 255);
    FUZZ_REQUIRE(child.depth == parent.depth + 1 && child.child_number == index);
    require_consistent(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    reader in{data, size};
    // Empty input reads as byte 0, so it takes the seed path with length 0 and expects a refusal.
    if ((in.byte() & 1) == 0)
        from_seed(in);
    else
        from_record(in);
    return 0;
}
