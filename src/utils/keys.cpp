// Key helpers on plain byte strings: private-key check, x-only public key,
// deterministic BIP-340 signing and raw-x ECDH. All curve work goes through
// the adapter on the shared context.
#include <array>
#include <cstring>

#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"

namespace {

constexpr size_t key_size = 32;
constexpr size_t compressed_size = 33;
constexpr unsigned char even_y_prefix = 0x02;
constexpr unsigned char odd_y_prefix = 0x03;

// ECDH hook: the shared secret is the shared point's x coordinate, not hashed.
int ecdh_hash_function_copy_x(unsigned char *output, const unsigned char *x32,
                              const unsigned char *y32, void *data) {
    (void)y32;
    (void)data;
    std::memcpy(output, x32, key_size);
    return 1;
}

// One ECDH attempt with the peer point whose y has the given parity.
bool ecdh_with_prefix(const unsigned char *private_key32, const unsigned char *peer_public_key32,
                      unsigned char prefix, unsigned char *shared_secret32) {
    std::array<unsigned char, compressed_size> compressed{};
    compressed[0] = prefix;
    std::memcpy(compressed.data() + 1, peer_public_key32, key_size);
    nostr_secp256k1_pubkey peer;
    if (nostr_secp256k1_ec_pubkey_parse(&peer, compressed.data(), compressed.size()) != 1)
        return false;
    return nostr_secp256k1_ecdh(shared_secret32, &peer, private_key32, ecdh_hash_function_copy_x,
                                nullptr) == 1;
}

} // namespace

extern "C" int nostr_ec_private_key_verify(const unsigned char *private_key32) {
    if (private_key32 == nullptr) return -1;
    return nostr_secp256k1_ec_seckey_verify(private_key32) != 0 ? 0 : -1;
}

extern "C" int nostr_ec_public_key_from_private_key(const unsigned char *private_key32,
                                                    unsigned char *public_key32) {
    if (private_key32 == nullptr || public_key32 == nullptr) return -1;
    if (nostr_ec_private_key_verify(private_key32) != 0) return -1;
    nostr_secp256k1_pubkey pubkey;
    if (nostr_secp256k1_ec_pubkey_create(&pubkey, private_key32) != 1) return -1;
    std::array<unsigned char, compressed_size> compressed{};
    if (nostr_secp256k1_ec_pubkey_serialize_compressed(compressed.data(), &pubkey) != 1) return -1;
    // The x-only key is the compressed form without its parity prefix.
    std::memcpy(public_key32, compressed.data() + 1, key_size);
    return 0;
}

extern "C" int nostr_schnorr_sign(const unsigned char *private_key32, const unsigned char *hash32,
                                  unsigned char *signature64) {
    if (hash32 == nullptr || signature64 == nullptr || private_key32 == nullptr) return -1;
    if (nostr_ec_private_key_verify(private_key32) != 0) return -1;
    nostr_secp256k1_keypair keypair;
    nostr::detail::wipe_guard keypair_wipe(keypair);
    if (nostr_secp256k1_keypair_create(&keypair, private_key32) != 1) return -1;
    // No auxiliary randomness: one key and one hash always give one signature.
    return nostr_secp256k1_schnorrsig_sign32(signature64, hash32, &keypair, nullptr) == 1 ? 0 : -1;
}

// Despite the general name this yields the same BIP-340 signature as nostr_schnorr_sign, not an
// ECDSA one.
extern "C" int nostr_ec_sign(const unsigned char *private_key32, const unsigned char *hash32,
                             unsigned char *signature64) {
    return nostr_schnorr_sign(private_key32, hash32, signature64);
}

extern "C" int ecdh_shared_secret(const unsigned char *private_key32,
                                  const unsigned char *peer_public_key32,
                                  unsigned char *shared_secret32) {
    if (peer_public_key32 == nullptr || shared_secret32 == nullptr || private_key32 == nullptr)
        return -1;
    // Both parities of the peer point give the same x, so the first that works decides.
    if (ecdh_with_prefix(private_key32, peer_public_key32, even_y_prefix, shared_secret32))
        return 0;
    return ecdh_with_prefix(private_key32, peer_public_key32, odd_y_prefix, shared_secret32) ? 0
                                                                                             : -1;
}
