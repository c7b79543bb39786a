// Plain libsecp256k1 on a context of its own: the floor that the library's
// signing and verification are measured against.
#pragma once

#include <array>
#include <stdexcept>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

namespace raw_secp256k1 {

// A randomized context with one key, one 32-byte message and its signature.
// The key and message are those of BIP-340 test vector 1.
class setup {
  public:
    std::array<unsigned char, 32> seckey{0xB7, 0xE1, 0x51, 0x62, 0x8A, 0xED, 0x2A, 0x6A,
                                         0xBF, 0x71, 0x58, 0x80, 0x9C, 0xF4, 0xF3, 0xC7,
                                         0x62, 0xE7, 0x16, 0x0F, 0x38, 0xB4, 0xDA, 0x56,
                                         0xA7, 0x84, 0xD9, 0x04, 0x51, 0x90, 0xCF, 0xEF};
    std::array<unsigned char, 32> message{0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3,
                                          0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44,
                                          0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0,
                                          0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89};
    std::array<unsigned char, 32> xonly32{};
    std::array<unsigned char, 64> signature{};

    setup() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY)) {
        // A fixed seed: blinding costs the same whatever its value.
        const std::array<unsigned char, 32> seed{1, 2, 3, 4, 5, 6, 7, 8};
        secp256k1_keypair keypair;
        secp256k1_xonly_pubkey xonly;
        if (ctx_ == nullptr || secp256k1_context_randomize(ctx_, seed.data()) != 1 ||
            secp256k1_keypair_create(ctx_, &keypair, seckey.data()) != 1 ||
            secp256k1_keypair_xonly_pub(ctx_, &xonly, nullptr, &keypair) != 1 ||
            secp256k1_xonly_pubkey_serialize(ctx_, xonly32.data(), &xonly) != 1 ||
            !sign(signature.data()) || !verify()) {
            if (ctx_ != nullptr) secp256k1_context_destroy(ctx_);
            throw std::runtime_error("libsecp256k1 benchmark setup failed");
        }
    }
    ~setup() { secp256k1_context_destroy(ctx_); }
    setup(const setup &) = delete;
    setup &operator=(const setup &) = delete;

    // What signing a 32-byte hash from a serialized private key costs.
    bool sign(unsigned char *sig64) const {
        secp256k1_keypair keypair;
        return secp256k1_keypair_create(ctx_, &keypair, seckey.data()) == 1 &&
               secp256k1_schnorrsig_sign32(ctx_, sig64, message.data(), &keypair, nullptr) == 1;
    }

    // What verifying against a serialized x-only public key costs.
    bool verify() const {
        secp256k1_xonly_pubkey xonly;
        return secp256k1_xonly_pubkey_parse(ctx_, &xonly, xonly32.data()) == 1 &&
               secp256k1_schnorrsig_verify(ctx_, signature.data(), message.data(), message.size(),
                                           &xonly) == 1;
    }

  private:
    secp256k1_context *ctx_;
};

} // namespace raw_secp256k1
