// BIP-340 signing and verification straight through libsecp256k1 on a context
// of the test's own, so event tests can make and check signatures without the
// library's key helpers.
#pragma once

#include <array>
#include <stdexcept>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "test_support.hpp"

namespace test_support {

// Owns one context for its whole life. Key and signing failures throw, so a broken fixture stops
// the test, while verify reports failure as false.
class test_schnorr {
  public:
    test_schnorr() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
        if (ctx_ == nullptr) throw std::runtime_error("no secp256k1 context");
    }
    // A copy would hold the same context and destroy it a second time.
    test_schnorr(const test_schnorr &) = delete;
    test_schnorr &operator=(const test_schnorr &) = delete;
    ~test_schnorr() { secp256k1_context_destroy(ctx_); }

    bytes32 xonly_public_key(const unsigned char *seckey32) const {
        secp256k1_keypair keypair = make_keypair(seckey32);
        secp256k1_xonly_pubkey xonly;
        bytes32 out{};
        // The null argument drops the parity of y, which an x-only key does not carry. Serializing
        // runs only if the extraction succeeded.
        if (!secp256k1_keypair_xonly_pub(ctx_, &xonly, nullptr, &keypair) ||
            !secp256k1_xonly_pubkey_serialize(ctx_, out.data(), &xonly))
            throw std::runtime_error("x-only key failed");
        return out;
    }

    // Deterministic: no auxiliary randomness.
    bytes64 sign(const unsigned char *seckey32, const unsigned char *msg32) const {
        secp256k1_keypair keypair = make_keypair(seckey32);
        bytes64 sig{};
        // msg32 must point to 32 bytes. The null auxiliary data makes the same key and message
        // give the same signature.
        if (!secp256k1_schnorrsig_sign32(ctx_, sig.data(), msg32, &keypair, nullptr))
            throw std::runtime_error("signing failed");
        return sig;
    }

    bool verify(const unsigned char *sig64, const unsigned char *msg32,
                const unsigned char *xonly32) const {
        secp256k1_xonly_pubkey key;
        // A key that does not parse gives false, and && keeps the unset key from reaching the
        // signature check.
        return secp256k1_xonly_pubkey_parse(ctx_, &key, xonly32) == 1 &&
               secp256k1_schnorrsig_verify(ctx_, sig64, msg32, 32, &key) == 1;
    }

  private:
    secp256k1_keypair make_keypair(const unsigned char *seckey32) const {
        secp256k1_keypair keypair;
        // Fails for a secret key of zero or not below the curve order.
        if (!secp256k1_keypair_create(ctx_, &keypair, seckey32))
            throw std::runtime_error("invalid test key");
        return keypair;
    }

    secp256k1_context *ctx_;
};

} // namespace test_support
