// secp256k1 in the typed core: key checks, public keys, BIP-340 signing and
// verification, ECDH, on the shared context. Every function fails (false, or
// a failure result) while the library is not started.
#pragma once

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include "internal/types.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

// Whether nostr_init made the shared context.
bool curve_ready() noexcept;

// Non-zero and below the group order.
bool private_key_valid(private_key_in private_key) noexcept;

// Written only on success.
bool x_only_public_key(private_key_in private_key, public_key_out public_key) noexcept;
bool compressed_public_key(private_key_in private_key, compressed_key_out public_key) noexcept;

// private_key = private_key + tweak mod n; unusable after false.
bool private_key_tweak_add(bytes_out<NOSTR_PRIVATE_KEY_BYTES> private_key,
                           bytes_in<32> tweak) noexcept;

// A private key made ready for signing once: libsecp256k1's key pair and the
// x-only public key, so one key check serves the public key and every
// signature. The key pair holds the secret and is wiped when it goes.
class signing_key {
  public:
    signing_key() noexcept = default;
    signing_key(const signing_key &) = delete;
    signing_key &operator=(const signing_key &) = delete;
    ~signing_key() { secure_wipe(&pair_, sizeof pair_); }

    // false for an invalid key or without a context; the holder is then unusable.
    bool set(private_key_in private_key) noexcept;
    const byte_array<NOSTR_PUBLIC_KEY_BYTES> &public_key() const noexcept { return public_key_; }
    // Deterministic BIP-340: no auxiliary randomness (32 zero bytes). After
    // false the signature buffer holds nothing usable.
    bool sign(hash_in hash, signature_out signature) const noexcept;

  private:
    secp256k1_keypair pair_{};
    byte_array<NOSTR_PUBLIC_KEY_BYTES> public_key_{};
};

enum class verify_result { ok, bad_public_key, bad_signature };

// BIP-340 verification against an x-only public key. Without a context the
// key counts as bad.
verify_result schnorr_verify(public_key_in public_key, hash_in hash,
                             signature_in signature) noexcept;

// A key parsed once for many verifications (the parse costs a square root).
// False for a key that is not on the curve, or without a context.
bool parse_public_key(public_key_in public_key, secp256k1_xonly_pubkey &parsed) noexcept;
// As schnorr_verify, with the key already parsed; never bad_public_key.
verify_result schnorr_verify_parsed(const secp256k1_xonly_pubkey &public_key, hash_in hash,
                                    signature_in signature) noexcept;

// The raw x coordinate of private_key times the peer's x-only point (either
// parity gives the same x). After false, secret holds nothing usable.
bool ecdh_x(private_key_in private_key, public_key_in peer, secret_out secret) noexcept;

} // namespace nostr::detail
