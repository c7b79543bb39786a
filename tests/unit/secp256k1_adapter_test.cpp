/*
 * Exercises the nostr_secp256k1_* functions, which depend on the shared context that nostr_init
 * sets up and nostr_cleanup removes. A table of calls with valid arguments runs before start-up,
 * with the context and after shutdown, so a refusal can only come from the missing context. The
 * table reads its arguments from adapter_inputs and writes into adapter_outputs, whose marker
 * bytes reveal any write. The later tests use a fixture that starts and stops the library around
 * each one, and check limits, refused input and round trips.
 */
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_secp256k1.h"
#include "nostr_secp256k1/context.hpp"
#include "nostr_secp256k1/lib_local.hpp"
#include "secp256k1_test_support.hpp"

namespace {

using namespace secp_test;

// BIP-340 vector 1: the message signed with bip340_vector1_secret_hex.
constexpr std::string_view vector1_message_hex =
    "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89";
// BIP-32 test vector 1, master key: its public point has odd y.
constexpr std::string_view bip32_v1_master_secret_hex =
    "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35";
// The prefix 03 stands for an odd y. The generator has an even y and prefix 02, so it alone could
// not show that the prefix follows y.
constexpr std::string_view bip32_v1_master_public_hex =
    "0339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2";

// Valid arguments for every adapter function, made with a context of the test's
// own so that they exist before the library is started.
struct adapter_inputs {
    bytes32 seckey = hex32(bip340_vector1_secret_hex);
    // The secret key plus one is still below n, so ec_seckey_tweak_add succeeds with this tweak.
    bytes32 tweak = key_one();
    bytes32 message = hex32(vector1_message_hex);
    bytes32 xonly32{};
    bytes33 compressed{};
    bytes64 signature{};
    nostr_secp256k1_pubkey pubkey{};
    nostr_secp256k1_xonly_pubkey xonly{};
    nostr_secp256k1_keypair keypair{};

    // Derives the remaining fields with direct libsecp256k1 calls. The && chain stops at the first
    // failure, so no step reads an object that an earlier step failed to fill.
    adapter_inputs() {
        secp256k1_context *ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        secp256k1_pubkey pk;
        secp256k1_keypair kp;
        secp256k1_xonly_pubkey xk;
        size_t len = compressed.size();
        bool ok =
            secp256k1_ec_pubkey_create(ctx, &pk, seckey.data()) == 1 &&
            secp256k1_ec_pubkey_serialize(ctx, compressed.data(), &len, &pk,
                                          SECP256K1_EC_COMPRESSED) == 1 &&
            secp256k1_keypair_create(ctx, &kp, seckey.data()) == 1 &&
            secp256k1_keypair_xonly_pub(ctx, &xk, nullptr, &kp) == 1 &&
            secp256k1_xonly_pubkey_serialize(ctx, xonly32.data(), &xk) == 1 &&
            secp256k1_schnorrsig_sign32(ctx, signature.data(), message.data(), &kp, nullptr) == 1;
        // Destroyed before the check below, so that a throw does not leak the context.
        secp256k1_context_destroy(ctx);
        if (!ok) throw std::runtime_error("cannot prepare adapter inputs");
        // Raw bytes are copied from the library's objects into the adapter's types. This relies on
        // both having the same size and layout, so a change to an adapter type has to keep that
        // match.
        std::memcpy(&pubkey, &pk, sizeof pubkey);
        std::memcpy(&keypair, &kp, sizeof keypair);
        std::memcpy(&xonly, &xk, sizeof xonly);
    }
};

// Every buffer an adapter function may write.
struct adapter_outputs {
    nostr_secp256k1_pubkey pubkey;
    nostr_secp256k1_xonly_pubkey xonly;
    nostr_secp256k1_keypair keypair;
    bytes64 signature;
    bytes32 out32;
    bytes33 out33;
    bytes32 tweaked;
};

// Outputs filled with a marker, so that any write shows.
adapter_outputs marked_outputs(const adapter_inputs &in) {
    adapter_outputs out;
    // Marks the object as raw memory, which is also how same_bytes compares it.
    std::memset(&out, 0xA5, sizeof out);
    // ec_seckey_tweak_add reads and writes the same buffer, so this field has to start as a valid
    // key instead of the marker.
    out.tweaked = in.seckey;
    return out;
}

bool same_bytes(const adapter_outputs &a, const adapter_outputs &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The lambdas in the table capture nothing, so each converts to this plain function pointer;
// whatever a row needs has to come in through the two parameters.
struct adapter_call {
    const char *name;
    int (*call)(const adapter_inputs &, adapter_outputs &);
};

// One row per adapter function, each with arguments that succeed with a context.
const adapter_call adapter_calls[] = {
    {"ec_seckey_verify",
     [](const adapter_inputs &in, adapter_outputs &) {
         // This row and schnorrsig_verify have no output buffer, so only their return value can
         // show a refusal.
         return nostr_secp256k1_ec_seckey_verify(in.seckey.data());
     }},
    {"ec_pubkey_create",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_ec_pubkey_create(&out.pubkey, in.seckey.data());
     }},
    {"keypair_create",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_keypair_create(&out.keypair, in.seckey.data());
     }},
    {"keypair_xonly_pub",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_keypair_xonly_pub(&out.xonly, &in.keypair);
     }},
    {"xonly_pubkey_parse",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_xonly_pubkey_parse(&out.xonly, in.xonly32.data());
     }},
    {"xonly_pubkey_serialize",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_xonly_pubkey_serialize(out.out32.data(), &in.xonly);
     }},
    {"schnorrsig_sign32",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_schnorrsig_sign32(out.signature.data(), in.message.data(),
                                                  &in.keypair, nullptr);
     }},
    {"schnorrsig_verify",
     [](const adapter_inputs &in, adapter_outputs &) {
         return nostr_secp256k1_schnorrsig_verify(in.signature.data(), in.message.data(),
                                                  &in.xonly);
     }},
    {"ec_pubkey_serialize_compressed",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_ec_pubkey_serialize_compressed(out.out33.data(), &in.pubkey);
     }},
    {"ec_seckey_tweak_add",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_ec_seckey_tweak_add(out.tweaked.data(), in.tweak.data());
     }},
    {"ec_pubkey_parse",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_ec_pubkey_parse(&out.pubkey, in.compressed.data(),
                                                in.compressed.size());
     }},
    {"ecdh",
     [](const adapter_inputs &in, adapter_outputs &out) {
         return nostr_secp256k1_ecdh(out.out32.data(), &in.pubkey, in.seckey.data(), nullptr,
                                     nullptr);
     }},
};
// Adding or removing a row breaks the build until this count is changed too, so the table cannot
// shrink unnoticed.
static_assert(std::size(adapter_calls) == 12);

// Each row gets freshly marked outputs and its own copy of them, so a stray write is reported
// under the name of the call that made it. EXPECT keeps the loop going, and one run lists every
// offending row.
void expect_every_call_refused(const adapter_inputs &in, const char *when) {
    for (const adapter_call &row : adapter_calls) {
        adapter_outputs out = marked_outputs(in);
        const adapter_outputs before = out;
        EXPECT_EQ(row.call(in, out), 0) << row.name << " " << when;
        EXPECT_TRUE(same_bytes(out, before)) << row.name << " wrote its output " << when;
    }
}

TEST(AdapterWithoutContext, EveryFunctionRefusesAndWritesNothing) {
    const adapter_inputs in;
    // Another test in the same process may have run first, so the library is shut down explicitly;
    // the assertion then confirms that no context is left.
    nostr_cleanup();
    ASSERT_EQ(nostr::detail::g_ctx, nullptr);
    expect_every_call_refused(in, "before nostr_init");

    // The same arguments succeed with a context, so the refusals are the context's doing.
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    // Outputs are marked again for each row, because ec_seckey_tweak_add needs an untouched copy
    // of the secret key to start from.
    for (const adapter_call &row : adapter_calls) {
        adapter_outputs out = marked_outputs(in);
        EXPECT_EQ(row.call(in, out), 1) << row.name;
    }

    // Shutdown has to bring back the refusals seen before start-up. A context pointer left behind
    // by nostr_cleanup would show up here.
    nostr_cleanup();
    expect_every_call_refused(in, "after nostr_cleanup");
}

// Builds the object by placement new in a buffer owned by the test, so its bytes can still be read
// after the destructor has run. An ordinary local variable would take its storage with it.
TEST(AdapterLocals, KeypairCopiesAreWipedWhenTheirScopeEnds) {
    using keypair_local = nostr::detail::lib_local<nostr_secp256k1_keypair>;
    nostr_secp256k1_keypair keypair;
    std::memset(&keypair, 0x5A, sizeof keypair);
    alignas(keypair_local) unsigned char storage[sizeof(keypair_local)];
    auto *local = new (storage) keypair_local(keypair);
    ASSERT_EQ(std::memcmp(local->get(), &keypair, sizeof keypair), 0);
    // Ends the object's lifetime by hand. The buffer is a plain byte array, so no second
    // destructor call follows at the end of the test.
    local->~keypair_local();
    // Looks at the whole wrapper object, not just the keypair inside it, so every byte of
    // lib_local has to be zero.
    for (unsigned char byte : storage)
        ASSERT_EQ(byte, 0);
}

using Adapter = library_started;

TEST_F(Adapter, SeckeyVerifyAcceptsExactlyOneToOrderMinusOne) {
    bytes32 all_ff;
    all_ff.fill(0xFF);
    // The last byte of n-1 is 40 and that of n is 41 in hex, so these two rows pin the upper limit
    // to a single step, as zero and one do for the lower limit.
    const struct {
        const char *name;
        bytes32 key;
        int expected;
    } cases[] = {
        {"zero", bytes32{}, 0},
        {"one", key_one(), 1},
        {"n-1", hex32(order_n_minus_1_hex), 1},
        {"n", hex32(order_n_hex), 0},
        {"2^256-1", all_ff, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nostr_secp256k1_ec_seckey_verify(c.key.data()), c.expected) << c.name;
}

TEST_F(Adapter, XonlyParseRefusesNonPointsAndKeepsTheOutput) {
    // BIP-340 vectors 5 (not on the curve) and 14 (not below the field size).
    for (std::string_view hex :
         {not_on_curve_x_hex,
          std::string_view("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC30")}) {
        nostr_secp256k1_xonly_pubkey xonly;
        // libsecp256k1's own parser clears its output object when it refuses the input. The marker
        // therefore tells an adapter that keeps the caller's object from one that merely forwards
        // the call.
        std::memset(&xonly, 0x5A, sizeof xonly);
        const nostr_secp256k1_xonly_pubkey before = xonly;
        EXPECT_EQ(nostr_secp256k1_xonly_pubkey_parse(&xonly, hex32(hex).data()), 0) << hex;
        EXPECT_EQ(std::memcmp(&xonly, &before, sizeof xonly), 0) << hex;
    }

    // The refusals above would also hold for a parser that rejects everything, so a valid x has to
    // be accepted and come back unchanged.
    nostr_secp256k1_xonly_pubkey xonly;
    bytes32 round_trip{};
    ASSERT_EQ(nostr_secp256k1_xonly_pubkey_parse(&xonly, hex32(generator_x_hex).data()), 1);
    ASSERT_EQ(nostr_secp256k1_xonly_pubkey_serialize(round_trip.data(), &xonly), 1);
    EXPECT_EQ(round_trip, hex32(generator_x_hex));
}

TEST_F(Adapter, PubkeyParseTakesOnlyCompressedPrefixesAndRoundTrips) {
    const bytes32 gx = hex32(generator_x_hex);
    // 02 and 03 select the even and the odd point with the same x, so both parse. 04 and 06 belong
    // to 65-byte encodings and cannot match a 33-byte input; 00 and 05 are no prefixes for a key
    // with coordinates.
    const struct {
        unsigned char prefix;
        int expected;
    } cases[] = {{0x02, 1}, {0x03, 1}, {0x00, 0}, {0x04, 0}, {0x05, 0}, {0x06, 0}};
    for (const auto &c : cases) {
        bytes33 input{};
        input[0] = c.prefix;
        std::copy(gx.begin(), gx.end(), input.begin() + 1);
        nostr_secp256k1_pubkey pubkey;
        std::memset(&pubkey, 0x5A, sizeof pubkey);
        const nostr_secp256k1_pubkey before = pubkey;
        ASSERT_EQ(nostr_secp256k1_ec_pubkey_parse(&pubkey, input.data(), input.size()), c.expected)
            << int(c.prefix);
        if (c.expected == 0) {
            EXPECT_EQ(std::memcmp(&pubkey, &before, sizeof pubkey), 0) << int(c.prefix);
            // After a refusal pubkey still holds marker bytes, which are not a key and must not
            // reach the serializer.
            continue;
        }
        bytes33 serialized{};
        ASSERT_EQ(nostr_secp256k1_ec_pubkey_serialize_compressed(serialized.data(), &pubkey), 1);
        EXPECT_EQ(serialized, input) << int(c.prefix);
    }
}

TEST_F(Adapter, PubkeyParsePassesTheLengthOn) {
    // G uncompressed (SEC 2): 65 bytes are accepted; the same bytes cut to 33 are not.
    const auto uncompressed =
        test_support::from_hex("0479BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"
                               "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
    nostr_secp256k1_pubkey pubkey;
    ASSERT_EQ(nostr_secp256k1_ec_pubkey_parse(&pubkey, uncompressed.data(), uncompressed.size()),
              1);
    bytes33 serialized{};
    ASSERT_EQ(nostr_secp256k1_ec_pubkey_serialize_compressed(serialized.data(), &pubkey), 1);
    // y ends in the byte B8, an even number, so the compressed form starts with 02.
    EXPECT_EQ(test_support::to_hex(serialized),
              "02" + test_support::to_hex(hex32(generator_x_hex)));
    // Together the two parses pin the length argument: an adapter with a fixed 33 would fail the
    // first one, and an adapter with a fixed 65 would accept this one.
    EXPECT_EQ(nostr_secp256k1_ec_pubkey_parse(&pubkey, uncompressed.data(), 33), 0);
}

TEST_F(Adapter, SerializeCompressedWritesExactly33Bytes) {
    // Secret key 1 yields the generator itself with prefix 02, and the second key yields prefix
    // 03, so both parities are written once.
    const struct {
        bytes32 seckey;
        std::string expected;
    } cases[] = {
        {key_one(), "02" + test_support::to_hex(hex32(generator_x_hex))},
        {hex32(bip32_v1_master_secret_hex), std::string(bip32_v1_master_public_hex)},
    };
    for (const auto &c : cases) {
        nostr_secp256k1_pubkey pubkey;
        ASSERT_EQ(nostr_secp256k1_ec_pubkey_create(&pubkey, c.seckey.data()), 1);
        // One byte more than the output needs: index 33 is a guard that must still read EE
        // afterwards.
        std::array<unsigned char, 34> buffer;
        buffer.fill(0xEE);
        ASSERT_EQ(nostr_secp256k1_ec_pubkey_serialize_compressed(buffer.data(), &pubkey), 1);
        EXPECT_EQ(test_support::to_hex(buffer.data(), 33), c.expected);
        EXPECT_EQ(buffer[33], 0xEE) << "wrote past 33 bytes";
    }
}

TEST_F(Adapter, TweakAddRefusesOverflowAndZero) {
    // Every row starts from key 1. The tweak n is itself out of range; n-1 is in range, but 1 +
    // (n-1) = n is zero modulo n and so no key; 1 + 1 gives the key 2.
    const struct {
        const char *name;
        bytes32 tweak;
        int expected;
    } cases[] = {
        {"tweak n", hex32(order_n_hex), 0},
        {"sum n", hex32(order_n_minus_1_hex), 0},
        {"1 + 1", key_one(), 1},
    };
    for (const auto &c : cases) {
        bytes32 seckey = key_one();
        EXPECT_EQ(nostr_secp256k1_ec_seckey_tweak_add(seckey.data(), c.tweak.data()), c.expected)
            << c.name;
        // The key is compared after a success only. What the buffer holds after a refusal is not
        // pinned here, so callers should not read anything into this test on that point.
        if (c.expected == 1) {
            bytes32 two{};
            two[31] = 2;
            EXPECT_EQ(seckey, two);
        }
    }
}

TEST_F(Adapter, SignVerifyRoundTripIsDeterministic) {
    const bytes32 seckey = hex32(bip340_vector1_secret_hex);
    bytes32 message = hex32(vector1_message_hex);
    nostr_secp256k1_keypair keypair;
    nostr_secp256k1_xonly_pubkey xonly;
    ASSERT_EQ(nostr_secp256k1_keypair_create(&keypair, seckey.data()), 1);
    ASSERT_EQ(nostr_secp256k1_keypair_xonly_pub(&xonly, &keypair), 1);

    bytes64 first{}, second{}, with_aux{};
    // Without auxiliary randomness the nonce depends on the key and the message alone, so signing
    // twice must give the same 64 bytes.
    ASSERT_EQ(nostr_secp256k1_schnorrsig_sign32(first.data(), message.data(), &keypair, nullptr),
              1);
    ASSERT_EQ(nostr_secp256k1_schnorrsig_sign32(second.data(), message.data(), &keypair, nullptr),
              1);
    EXPECT_EQ(first, second);
    const bytes32 aux = key_one();
    ASSERT_EQ(
        nostr_secp256k1_schnorrsig_sign32(with_aux.data(), message.data(), &keypair, aux.data()),
        1);
    EXPECT_NE(with_aux, first) << "aux_rand was not passed on";

    EXPECT_EQ(nostr_secp256k1_schnorrsig_verify(first.data(), message.data(), &xonly), 1);
    // The verifier is not given aux, yet both signatures must pass: auxiliary randomness changes
    // the nonce, not the validity.
    EXPECT_EQ(nostr_secp256k1_schnorrsig_verify(with_aux.data(), message.data(), &xonly), 1);
    bytes64 tampered = first;
    // A BIP-340 signature is R's x in bytes 0 to 31 and s in bytes 32 to 63. Flipping the lowest
    // bit of byte 63 changes s by one and leaves R alone.
    tampered[63] ^= 1;
    EXPECT_EQ(nostr_secp256k1_schnorrsig_verify(tampered.data(), message.data(), &xonly), 0);
    // Here the untouched signature meets a changed message; first was copied before the tampering
    // above, so only the message differs.
    message[31] ^= 1;
    EXPECT_EQ(nostr_secp256k1_schnorrsig_verify(first.data(), message.data(), &xonly), 0);
}

struct hook_record {
    int calls = 0;
    bytes32 x{};
};

// Stands in for the default hash function: it copies x32 to the output unhashed and counts its
// calls through the data pointer, which must point to a hook_record. Returning 1 reports success.
int recording_hook(unsigned char *output, const unsigned char *x32, const unsigned char *,
                   void *data) {
    auto *record = static_cast<hook_record *>(data);
    ++record->calls;
    std::memcpy(record->x.data(), x32, 32);
    std::memcpy(output, x32, 32);
    return 1;
}

// Returns 0 without touching the output; nostr_secp256k1_ecdh has to pass this failure on to its
// caller.
int refusing_hook(unsigned char *, const unsigned char *, const unsigned char *, void *) {
    return 0;
}

TEST_F(Adapter, EcdhUsesTheDefaultOrTheGivenHook) {
    const bytes32 a = hex32(bip340_vector1_secret_hex), b = hex32(bip32_v1_master_secret_hex);
    nostr_secp256k1_pubkey pub_a, pub_b;
    ASSERT_EQ(nostr_secp256k1_ec_pubkey_create(&pub_a, a.data()), 1);
    ASSERT_EQ(nostr_secp256k1_ec_pubkey_create(&pub_b, b.data()), 1);

    bytes32 ab{}, ba{};
    // Both sides reach the same point because a·(b·G) = b·(a·G), so the hashed secrets must be
    // equal whichever key is the private one.
    ASSERT_EQ(nostr_secp256k1_ecdh(ab.data(), &pub_b, a.data(), nullptr, nullptr), 1);
    ASSERT_EQ(nostr_secp256k1_ecdh(ba.data(), &pub_a, b.data(), nullptr, nullptr), 1);
    EXPECT_EQ(ab, ba);

    // With key one the shared point is the peer itself: the hook sees the peer's x.
    hook_record record;
    bytes32 out{};
    bytes33 compressed_b{};
    ASSERT_EQ(nostr_secp256k1_ec_pubkey_serialize_compressed(compressed_b.data(), &pub_b), 1);
    ASSERT_EQ(nostr_secp256k1_ecdh(out.data(), &pub_b, key_one().data(), recording_hook, &record),
              1);
    EXPECT_EQ(record.calls, 1);
    // Compares from byte 1 on, since byte 0 of the compressed key is the parity prefix and the
    // hook receives x alone.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), compressed_b.begin() + 1));
    EXPECT_NE(out, ab) << "the default hook hashes the point";

    EXPECT_EQ(nostr_secp256k1_ecdh(out.data(), &pub_b, a.data(), refusing_hook, nullptr), 0);
}

} // namespace
