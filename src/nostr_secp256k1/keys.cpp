// Key helpers on plain byte strings: private-key check, x-only public key,
// deterministic BIP-340 signing and raw-x ECDH, as shims over the curve core.
#include "nostr/nostr_utils.h"

#include "nostr_secp256k1/curve.hpp"

using namespace nostr::detail;

// Returns 0 for a usable key; -1 covers null, zero, a value not below the group order, and a
// library not yet started.
extern "C" int nostr_ec_private_key_verify(const unsigned char *private_key32) {
    if (private_key32 == nullptr) return -1;
    return private_key_valid(view_of<NOSTR_PRIVATE_KEY_BYTES>(private_key32)) ? 0 : -1;
}

extern "C" int nostr_ec_public_key_from_private_key(const unsigned char *private_key32,
                                                    unsigned char *public_key32) {
    if (private_key32 == nullptr || public_key32 == nullptr) return -1;
    return x_only_public_key(view_of<NOSTR_PRIVATE_KEY_BYTES>(private_key32),
                             buffer_of<NOSTR_PUBLIC_KEY_BYTES>(public_key32))
               ? 0
               : -1;
}

// Signs the 32 bytes as given, without hashing them again. The same key and hash give the same
// signature each time, as no auxiliary randomness goes in.
extern "C" int nostr_schnorr_sign(const unsigned char *private_key32, const unsigned char *hash32,
                                  unsigned char *signature64) {
    if (hash32 == nullptr || signature64 == nullptr || private_key32 == nullptr) return -1;
    // Holds the secret for this call only; its destructor wipes the pair on success and failure
    // alike.
    signing_key key;
    // The order matters: sign needs a key that set accepted, and when set fails signature64 is not
    // written.
    return key.set(view_of<NOSTR_PRIVATE_KEY_BYTES>(private_key32)) &&
                   key.sign(view_of<NOSTR_SHA256_BYTES>(hash32),
                            buffer_of<NOSTR_SIGNATURE_BYTES>(signature64))
               ? 0
               : -1;
}

// Gives a Schnorr signature, not ECDSA, and leaves the null checks to the function it calls.
extern "C" int nostr_ec_sign(const unsigned char *private_key32, const unsigned char *hash32,
                             unsigned char *signature64) {
    return nostr_schnorr_sign(private_key32, hash32, signature64);
}

// The secret is the bare x coordinate, not a hash of it.
extern "C" int nostr_ecdh_shared_secret(const unsigned char *private_key32,
                                        const unsigned char *peer_public_key32,
                                        unsigned char *shared_secret32) {
    if (peer_public_key32 == nullptr || shared_secret32 == nullptr || private_key32 == nullptr)
        return -1;
    return ecdh_x(view_of<NOSTR_PRIVATE_KEY_BYTES>(private_key32),
                  view_of<NOSTR_PUBLIC_KEY_BYTES>(peer_public_key32),
                  buffer_of<NOSTR_SHARED_SECRET_BYTES>(shared_secret32))
               ? 0
               : -1;
}
