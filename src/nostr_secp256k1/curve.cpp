/*
 * Does the curve work of the typed core on the shared context: deriving public keys, signing,
 * verifying and ECDH. Fixed-size views carry keys and hashes in and out, and libsecp256k1's own
 * types stay in locals or in the signing holder. Calls that take the private key run through
 * wiping_dead_stack, while those on public data go directly. A missing context is turned into an
 * ordinary failure before the library is called.
 */
#include "nostr_secp256k1/curve.hpp"

#include <cstring>

#include <secp256k1_ecdh.h>
#include <secp256k1_schnorrsig.h>

#include "internal/stack_wipe.hpp"
#include "nostr_secp256k1/context.hpp"

namespace nostr::detail {
namespace {

constexpr unsigned char even_y_prefix = 0x02;

bool public_point(private_key_in private_key, secp256k1_pubkey &point) noexcept {
    return g_ctx != nullptr &&
           wiping_dead_stack(
               [&] { return secp256k1_ec_pubkey_create(g_ctx, &point, private_key.data()); }) == 1;
}

// ECDH hook: the shared secret is the shared point's x coordinate, not hashed.
int copy_x(unsigned char *output, const unsigned char *x32, const unsigned char *, void *) {
    // x32 is the shared point's x; the unnamed parameter after it is y, which is dropped.
    std::memcpy(output, x32, NOSTR_SHARED_SECRET_BYTES);
    // secp256k1_ecdh reports failure when its hook returns 0.
    return 1;
}

} // namespace

bool curve_ready() noexcept {
    return g_ctx != nullptr;
}

bool private_key_valid(private_key_in private_key) noexcept {
    return g_ctx != nullptr && wiping_dead_stack([&] {
                                   return secp256k1_ec_seckey_verify(g_ctx, private_key.data());
                               }) == 1;
}

bool compressed_public_key(private_key_in private_key, compressed_key_out public_key) noexcept {
    secp256k1_pubkey point;
    if (!public_point(private_key, point)) return false;
    // In and out: libsecp256k1 reads it as the room available, which must be at least 33, and
    // writes back the size used.
    std::size_t length = public_key.size();
    return secp256k1_ec_pubkey_serialize(g_ctx, public_key.data(), &length, &point,
                                         SECP256K1_EC_COMPRESSED) == 1;
}

bool x_only_public_key(private_key_in private_key, public_key_out public_key) noexcept {
    // Working in a local leaves public_key untouched when the derivation fails.
    byte_array<NOSTR_COMPRESSED_PUBLIC_KEY_BYTES> compressed;
    if (!compressed_public_key(private_key, compressed)) return false;
    // The x-only key is the compressed form without its parity prefix.
    std::memcpy(public_key.data(), compressed.data() + 1, public_key.size());
    return true;
}

bool private_key_tweak_add(bytes_out<NOSTR_PRIVATE_KEY_BYTES> private_key,
                           bytes_in<32> tweak) noexcept {
    return g_ctx != nullptr &&
           wiping_dead_stack([&] {
               // Fails when the tweak is not below the group order or the sum is zero.
               return secp256k1_ec_seckey_tweak_add(g_ctx, private_key.data(), tweak.data());
           }) == 1;
}

bool signing_key::set(private_key_in private_key) noexcept {
    secp256k1_xonly_pubkey xonly;
    // The order matters: the pair is made first, then its x-only key is taken and serialized into
    // public_key_. A failure stops the chain, so public_key() is meaningful only after true.
    return g_ctx != nullptr &&
           wiping_dead_stack(
               [&] { return secp256k1_keypair_create(g_ctx, &pair_, private_key.data()); }) == 1 &&
           secp256k1_keypair_xonly_pub(g_ctx, &xonly, nullptr, &pair_) == 1 &&
           secp256k1_xonly_pubkey_serialize(g_ctx, public_key_.data(), &xonly) == 1;
}

bool signing_key::sign(hash_in hash, signature_out signature) const noexcept {
    // A null aux is BIP-340's 32 zero bytes: one key and one hash give one signature.
    return g_ctx != nullptr && wiping_dead_stack([&] {
                                   // pair_ is all zeros until set has succeeded, and libsecp256k1
                                   // does not accept that as a key pair, so set must have returned
                                   // true first.
                                   return secp256k1_schnorrsig_sign32(g_ctx, signature.data(),
                                                                      hash.data(), &pair_, nullptr);
                               }) == 1;
}

bool parse_public_key(public_key_in public_key, secp256k1_xonly_pubkey &parsed) noexcept {
    return g_ctx != nullptr && secp256k1_xonly_pubkey_parse(g_ctx, &parsed, public_key.data()) == 1;
}

verify_result schnorr_verify_parsed(const secp256k1_xonly_pubkey &public_key, hash_in hash,
                                    signature_in signature) noexcept {
    // A missing context comes out as bad_signature here, but as bad_public_key from
    // schnorr_verify, whose parse fails first.
    if (g_ctx == nullptr || secp256k1_schnorrsig_verify(g_ctx, signature.data(), hash.data(),
                                                        hash.size(), &public_key) != 1)
        return verify_result::bad_signature;
    return verify_result::ok;
}

verify_result schnorr_verify(public_key_in public_key, hash_in hash,
                             signature_in signature) noexcept {
    secp256k1_xonly_pubkey key;
    if (!parse_public_key(public_key, key)) return verify_result::bad_public_key;
    return schnorr_verify_parsed(key, hash, signature);
}

// The peer's key has no parity, so it is completed to 02 || x, 33 bytes, and parsed as the point
// with even y. Had the peer's real point the odd y, it would be the negation of this one; the
// product is then negated too, which changes y but not the x that copy_x returns.
bool ecdh_x(private_key_in private_key, public_key_in peer, secret_out secret) noexcept {
    if (g_ctx == nullptr) return false;
    byte_array<NOSTR_COMPRESSED_PUBLIC_KEY_BYTES> compressed;
    compressed[0] = even_y_prefix;
    std::memcpy(compressed.data() + 1, peer.data(), peer.size());
    secp256k1_pubkey point;
    // An x with no point on the curve is refused here, before the private key is used.
    return secp256k1_ec_pubkey_parse(g_ctx, &point, compressed.data(), compressed.size()) == 1 &&
           wiping_dead_stack([&] {
               return secp256k1_ecdh(g_ctx, secret.data(), &point, private_key.data(), copy_x,
                                     nullptr);
           }) == 1;
}

} // namespace nostr::detail
