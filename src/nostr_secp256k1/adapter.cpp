// The adapter over libsecp256k1: every call runs on the shared context, and the
// library's value types are reached only through stack copies of the caller's
// opaque byte arrays.
#include <type_traits>

#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "internal/stack_wipe.hpp"
#include "nostr/nostr_secp256k1.h"
#include "nostr_secp256k1/context.hpp"
#include "nostr_secp256k1/curve.hpp"
#include "nostr_secp256k1/lib_local.hpp"

using nostr::detail::g_ctx;
using nostr::detail::lib_local;
using nostr::detail::wiping_dead_stack;

namespace {

// The hook is handed to libsecp256k1 as it is, so both types must be one.
static_assert(std::is_same_v<nostr_secp256k1_ecdh_hash_function, secp256k1_ecdh_hash_function>);

constexpr size_t compressed_size = 33;
// Passed to the verify call, which takes a message length; the signing call has 32 bytes built in.
constexpr size_t message_size = 32;

// Runs call on a fresh local and copies the value out only when it succeeded,
// so a failure leaves the caller's object as it was.
template <class Adapter, class Call> int produce(Adapter &out, Call call) noexcept {
    // Starts zeroed and, when it is a keypair, is wiped on both return paths as it leaves scope.
    lib_local<Adapter> local;
    if (call(local.get()) == 0) return 0;
    local.copy_to(out);
    return 1;
}

// True when the context exists and every required pointer is set.
template <class... Pointers> bool ready(const Pointers *...required) noexcept {
    // Pointers for which null has a meaning to libsecp256k1, such as aux_rand32 and hashfp, are
    // left out of the list by the callers.
    return g_ctx != nullptr && ((required != nullptr) && ...);
}

} // namespace

// Needs no ready(), since private_key_valid tests the context itself. A 0 can therefore mean a bad
// key or a library that is not started.
extern "C" int nostr_secp256k1_ec_seckey_verify(const unsigned char *seckey32) {
    if (seckey32 == nullptr) return 0;
    return nostr::detail::private_key_valid(nostr::detail::view_of<32>(seckey32)) ? 1 : 0;
}

// Fails for a key that is zero or not below the group order; pubkey then keeps its old bytes.
extern "C" int nostr_secp256k1_ec_pubkey_create(nostr_secp256k1_pubkey *pubkey,
                                                const unsigned char *seckey32) {
    if (!ready(pubkey, seckey32)) return 0;
    // produce runs inside the wrapper, so its stack frame and those of libsecp256k1, which worked
    // on the private key, are already dead when the wrapper gets control back.
    return wiping_dead_stack([&] {
        return produce(*pubkey, [&](secp256k1_pubkey *local) {
            return secp256k1_ec_pubkey_create(g_ctx, local, seckey32);
        });
    });
}

// After success the caller's keypair holds the private key, and wiping it is the caller's task;
// what is wiped here is the local copy.
extern "C" int nostr_secp256k1_keypair_create(nostr_secp256k1_keypair *keypair,
                                              const unsigned char *seckey32) {
    if (!ready(keypair, seckey32)) return 0;
    return wiping_dead_stack([&] {
        return produce(*keypair, [&](secp256k1_keypair *local) {
            return secp256k1_keypair_create(g_ctx, local, seckey32);
        });
    });
}

extern "C" int nostr_secp256k1_keypair_xonly_pub(nostr_secp256k1_xonly_pubkey *xonly,
                                                 const nostr_secp256k1_keypair *keypair) {
    if (!ready(xonly, keypair)) return 0;
    lib_local<nostr_secp256k1_keypair> pair(*keypair);
    return produce(*xonly, [&](secp256k1_xonly_pubkey *local) {
        // The nullptr declines the parity of the full point's y; an x-only key stands for the
        // point with even y.
        return secp256k1_keypair_xonly_pub(g_ctx, local, nullptr, pair.get());
    });
}

// Fails when the 32 bytes are not the x coordinate of a curve point, so a successful parse is also
// the key's validity check.
extern "C" int nostr_secp256k1_xonly_pubkey_parse(nostr_secp256k1_xonly_pubkey *xonly,
                                                  const unsigned char *input32) {
    if (!ready(xonly, input32)) return 0;
    return produce(*xonly, [&](secp256k1_xonly_pubkey *local) {
        return secp256k1_xonly_pubkey_parse(g_ctx, local, input32);
    });
}

extern "C" int nostr_secp256k1_xonly_pubkey_serialize(unsigned char *output32,
                                                      const nostr_secp256k1_xonly_pubkey *xonly) {
    if (!ready(output32, xonly)) return 0;
    lib_local<nostr_secp256k1_xonly_pubkey> key(*xonly);
    // The output is plain bytes, not one of the opaque types, so it is written directly without
    // produce.
    return secp256k1_xonly_pubkey_serialize(g_ctx, output32, key.get());
}

// aux_rand32 may be null, which counts as 32 zero bytes and makes the signature depend on key and
// message alone. sig64 goes straight to the library instead of through a local, so its old content
// is not kept on failure.
extern "C" int nostr_secp256k1_schnorrsig_sign32(unsigned char *sig64, const unsigned char *msg32,
                                                 const nostr_secp256k1_keypair *keypair,
                                                 const unsigned char *aux_rand32) {
    if (!ready(sig64, msg32, keypair)) return 0;
    lib_local<nostr_secp256k1_keypair> pair(*keypair);
    return wiping_dead_stack(
        [&] { return secp256k1_schnorrsig_sign32(g_ctx, sig64, msg32, pair.get(), aux_rand32); });
}

extern "C" int nostr_secp256k1_schnorrsig_verify(const unsigned char *sig64,
                                                 const unsigned char *msg32,
                                                 const nostr_secp256k1_xonly_pubkey *xonly) {
    if (!ready(sig64, msg32, xonly)) return 0;
    lib_local<nostr_secp256k1_xonly_pubkey> key(*xonly);
    // A 0 covers a wrong signature, a malformed one and, through ready above, a missing context or
    // pointer.
    return secp256k1_schnorrsig_verify(g_ctx, sig64, msg32, message_size, key.get());
}

extern "C" int
nostr_secp256k1_ec_pubkey_serialize_compressed(unsigned char *output33,
                                               const nostr_secp256k1_pubkey *pubkey) {
    if (!ready(output33, pubkey)) return 0;
    lib_local<nostr_secp256k1_pubkey> key(*pubkey);
    size_t length = compressed_size; // written back by libsecp256k1; always 33 here
    // Byte 0 is 2 or 3 by the parity of y and x fills the rest: 1 + 32 = 33 bytes.
    return secp256k1_ec_pubkey_serialize(g_ctx, output33, &length, key.get(),
                                         SECP256K1_EC_COMPRESSED);
}

// Adds the tweak to the key modulo the group order, in place. It fails when the tweak is not below
// the order or the sum is zero; seckey32 must not be used as a key after a 0.
extern "C" int nostr_secp256k1_ec_seckey_tweak_add(unsigned char *seckey32,
                                                   const unsigned char *tweak32) {
    if (!ready(seckey32, tweak32)) return 0;
    return wiping_dead_stack(
        [&] { return secp256k1_ec_seckey_tweak_add(g_ctx, seckey32, tweak32); });
}

// input_len selects the encoding: 33 bytes for a compressed point, 65 for an uncompressed one.
// Other lengths fail and leave pubkey as it was.
extern "C" int nostr_secp256k1_ec_pubkey_parse(nostr_secp256k1_pubkey *pubkey,
                                               const unsigned char *input, size_t input_len) {
    if (!ready(pubkey, input)) return 0;
    return produce(*pubkey, [&](secp256k1_pubkey *local) {
        return secp256k1_ec_pubkey_parse(g_ctx, local, input, input_len);
    });
}

// A null hashfp selects libsecp256k1's default, the 32-byte SHA-256 of the compressed shared
// point. With a hook, the hook decides how much is written, so output must be large enough for it;
// data is passed through to it.
extern "C" int nostr_secp256k1_ecdh(unsigned char *output, const nostr_secp256k1_pubkey *pubkey,
                                    const unsigned char *seckey32,
                                    nostr_secp256k1_ecdh_hash_function hashfp, void *data) {
    if (!ready(output, pubkey, seckey32)) return 0;
    lib_local<nostr_secp256k1_pubkey> key(*pubkey);
    return wiping_dead_stack(
        [&] { return secp256k1_ecdh(g_ctx, output, key.get(), seckey32, hashfp, data); });
}
