// Every function that handles a secret leaves no copy of it, nor of the values
// derived from it, on its stack or in the heap blocks it releases. Each test
// names the secret and its obvious derived values (pads, midstates, seeds,
// outputs), runs the call on a fresh owned stack, and fails with the place of
// every trace found.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "crypto/sha2_internal.hpp"
#include "internal/heap.hpp"
#include "internal/test_seams.hpp"
#include "nip019/bech32.hpp"
#include "nip044/nip044.hpp"
#include "nip049/nip049.hpp"
#include "nip059/nip059.hpp"
#include "nostr/nostr.h"
#include "password.hpp"
#include "secp256k1_test_support.hpp"
#include "secret.hpp"
#include "test_support.hpp"
#include "trace_scan.hpp"

namespace {

using test_support::bytes;
using test_support::bytes32;
using test_support::bytes64;
using test_support::from_hex;
using wipe_test::trace_scan;

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &line : lines)
        out += "\n  " + line;
    return out;
}

// The optional third argument frees what the call made, after it (see
// trace_scan::run).
#define EXPECT_NO_TRACE(scan, ...)                                                                 \
    do {                                                                                           \
        const std::vector<std::string> findings = (scan).run(__VA_ARGS__);                         \
        EXPECT_TRUE(findings.empty()) << "traces left:" << joined(findings);                       \
    } while (0)

// For the calls into libsecp256k1. Under AddressSanitizer its runtime's
// interceptors (memcpy, memset) run in frames of their own around
// libsecp256k1's, and copies of the key show up just above the area that the
// library wipes: there only the heap is judged. Every other build judges both.
#if defined(__SANITIZE_ADDRESS__)
#define EXPECT_NO_TRACE_CURVE(scan, ...)                                                           \
    do {                                                                                           \
        std::vector<std::string> findings = (scan).run(__VA_ARGS__);                               \
        std::erase_if(findings, [](const std::string &f) { return f.starts_with("stack:"); });     \
        EXPECT_TRUE(findings.empty()) << "traces left:" << joined(findings);                       \
    } while (0)
#else
#define EXPECT_NO_TRACE_CURVE EXPECT_NO_TRACE
#endif

// Inputs and outputs live here, off the scanned stack.
struct secrets {
    bytes32 key = secp_test::hex32(secp_test::bip340_vector1_secret_hex);
    bytes32 hash{};
    std::array<unsigned char, 200> long_key{};
    std::array<unsigned char, 150> data{};
    unsigned char out[256] = {};
    secrets() {
        for (std::size_t i = 0; i < hash.size(); ++i)
            hash[i] = static_cast<unsigned char>(0xa0 + i);
        // 13 is odd, so the 200 values (7, 20, 33, ...) all differ modulo 256. No two 16-byte
        // windows of the key are alike, and none is a constant run that ordinary memory might hold
        // by chance.
        for (std::size_t i = 0; i < long_key.size(); ++i)
            long_key[i] = static_cast<unsigned char>(i * 13 + 7);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(0xd0 ^ i);
    }
};

// GoogleTest builds a new fixture object for each test, so no test sees another's s.out. The
// lambdas capture by reference: the scanned stack gets the address of s, and a copy of the key
// there can only come from the code under test.
class Wipe : public secp_test::library_started {
  protected:
    secrets s;
};

// Turns K0 into a pad block. The zero fill of a short key becomes a run of the pad value: a
// 20-byte key in a 64-byte block leaves 44 bytes of 0x36, and 16 of those in a row already count
// as a trace.
bytes xor_block(const bytes &k0, unsigned char value) {
    bytes out = k0;
    for (unsigned char &b : out)
        b ^= value;
    return out;
}

bytes concat(const bytes &a, const unsigned char *b, std::size_t n) {
    bytes out = a;
    out.insert(out.end(), b, b + n);
    return out;
}

// K0 of an HMAC key for a hash with the given block and digest sizes.
bytes hmac_k0(const unsigned char *key, std::size_t len, std::size_t block, bool sha512) {
    // The vector starts as zeros, which is the padding HMAC asks for, so both branches below need
    // to write only the front part.
    bytes k0(block, 0);
    // Strictly greater: a 64-byte key for SHA-256 is copied whole, while a 200-byte key is
    // replaced by its 32-byte digest with 32 zero bytes after it. For SHA-512 the limit is 128, so
    // there the 64-byte key is copied and padded.
    if (len > block) {
        if (sha512)
            nostr_sha512(key, len, k0.data());
        else
            nostr_sha256(key, len, k0.data());
    } else {
        std::memcpy(k0.data(), key, len);
    }
    return k0;
}

// The key, K0 when it differs, both pads and the inner digest of one HMAC.
void add_hmac_values(trace_scan &scan, const unsigned char *key, std::size_t key_len,
                     const unsigned char *data, std::size_t data_len, bool sha512,
                     const std::string &name) {
    const std::size_t block = sha512 ? 128 : 64;
    const bytes k0 = hmac_k0(key, key_len, block, sha512);
    scan.add(name + " key", key, key_len);
    // Only the digest part of K0 is added. The rest is zeros, and 16 zero bytes in a row would be
    // found in almost any memory. For a key that fits the block, K0 is just the key and zeros, so
    // the key needle covers it.
    if (key_len > block) scan.add(name + " K0", k0.data(), sha512 ? 64 : 32);
    const bytes ipad = xor_block(k0, 0x36);
    scan.add(name + " ipad block", ipad);
    scan.add(name + " opad block", xor_block(k0, 0x5c));
    const bytes opad = xor_block(k0, 0x5c);
    // The states after each pad block, as the compressions hold them.
    if (sha512) {
        // Each state absorbs exactly one block, the pad. Together the two midstates are enough to
        // compute HMACs under this key without knowing it, so they are as secret as the key. The
        // needle takes h as its words lie in memory, not as the big-endian bytes of a digest;
        // add() multiplies the element count by the element size.
        nostr::detail::sha512_state in{}, out{};
        nostr::detail::sha512_init(in);
        nostr::detail::sha512_blocks(in, ipad.data(), 1);
        nostr::detail::sha512_init(out);
        nostr::detail::sha512_blocks(out, opad.data(), 1);
        scan.add(name + " inner midstate", in.h);
        scan.add(name + " outer midstate", out.h);
    } else {
        nostr::detail::sha256_state in{}, out{};
        nostr::detail::sha256_init(in);
        nostr::detail::sha256_blocks(in, ipad.data(), 1);
        nostr::detail::sha256_init(out);
        nostr::detail::sha256_blocks(out, opad.data(), 1);
        scan.add(name + " inner midstate", in.h);
        scan.add(name + " outer midstate", out.h);
    }
    // The inner digest is the hash of ipad || data, computed here in one pass through the public
    // hash functions, so this needle does not depend on the HMAC code being tested.
    const bytes inner = concat(ipad, data, data_len);
    bytes inner_digest(sha512 ? 64 : 32);
    if (sha512)
        nostr_sha512(inner.data(), inner.size(), inner_digest.data());
    else
        nostr_sha256(inner.data(), inner.size(), inner_digest.data());
    scan.add(name + " inner digest", inner_digest);
}

__attribute__((noinline)) void leave_a_copy(const unsigned char (&secret)[24]) {
    unsigned char copy[sizeof secret];
    std::memcpy(copy, secret, sizeof copy);
    asm volatile("" : : "r"(copy) : "memory");
}

// A deep frame written in full, as a release path's calls would write.
__attribute__((noinline)) void overwrite_stack() {
    unsigned char frame[4096];
    std::memset(frame, 0, sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
}

TEST(TraceScan, FindsWhatACallLeavesOnItsStackAndInReleasedBlocks) {
    static const unsigned char secret[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    trace_scan scan;
    scan.add("secret", secret);
    const auto on_stack = scan.run([] {
        unsigned char copy[sizeof secret];
        std::memcpy(copy, secret, sizeof copy);
        // Kept: the compiler may not drop the copy.
        asm volatile("" : : "r"(copy) : "memory");
    });
    ASSERT_EQ(on_stack.size(), 1u);
    EXPECT_EQ(on_stack[0].rfind("stack: secret", 0), 0u);

    // Only the last 16 bytes survive: still found.
    const auto in_heap = scan.run([] {
        auto *p = static_cast<unsigned char *>(nostr::detail::heap_alloc(64));
        ASSERT_NE(p, nullptr);
        std::memcpy(p + 30, secret + 8, 16);
        nostr::detail::heap_release(p);
    });
    ASSERT_EQ(in_heap.size(), 1u);
    EXPECT_EQ(in_heap[0].rfind("heap block of 64 bytes: secret", 0), 0u);

    const auto wiped = scan.run([] {
        unsigned char copy[sizeof secret];
        std::memcpy(copy, secret, sizeof copy);
        nostr::detail::secure_wipe(copy, sizeof copy);
    });
    EXPECT_TRUE(wiped.empty()) << joined(wiped);

    // What release frees is judged as well, and release runs on another
    // stack: its frames cannot overwrite what the call left on its own.
    unsigned char *held = nullptr;
    const auto released_after = scan.run(
        [&] {
            held = static_cast<unsigned char *>(nostr::detail::heap_alloc(sizeof secret));
            ASSERT_NE(held, nullptr);
            std::memcpy(held, secret, sizeof secret);
            leave_a_copy(secret);
        },
        [&] {
            overwrite_stack();
            nostr::detail::heap_release(held);
        });
    ASSERT_EQ(released_after.size(), 2u) << joined(released_after);
    EXPECT_EQ(released_after[0].rfind("heap block of 24 bytes: secret", 0), 0u);
    EXPECT_EQ(released_after[1].rfind("stack: secret", 0), 0u);
}

// The return values are checked inside the run, so a call that gave up early, before it touched
// the key, cannot pass as one that left no trace.
TEST_F(Wipe, Keys) {
    trace_scan scan;
    scan.add("private key", s.key);
    EXPECT_NO_TRACE(scan, [&] {
        EXPECT_EQ(nostr_ec_private_key_verify(s.key.data()), 0);
        EXPECT_EQ(nostr_ec_public_key_from_private_key(s.key.data(), s.out), 0);
    });
}

// The key is the only needle: the signature written to s.out is public.
TEST_F(Wipe, Signing) {
    trace_scan scan;
    scan.add("private key", s.key);
    EXPECT_NO_TRACE_CURVE(
        scan, [&] { EXPECT_EQ(nostr_schnorr_sign(s.key.data(), s.hash.data(), s.out), 0); });
}

TEST_F(Wipe, EventCreation) {
    trace_scan scan;
    scan.add("private key", s.key);
    cJSON *tags = cJSON_Parse(R"([["p","aa"],["t","x"]])");
    cJSON *event = nullptr;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            event = nostr_create_and_sign_event(1, "hello", tags, s.key.data(), 1700000000);
            EXPECT_NE(event, nullptr);
        },
        [&] { cJSON_Delete(event); });
    cJSON_Delete(tags);
}

TEST_F(Wipe, Ecdh) {
    // Changing the last byte gives a second private key that differs from s.key; the assertion on
    // its public key confirms that it is usable.
    bytes32 peer_secret = s.key;
    peer_secret[31] ^= 0x55;
    bytes32 peer{};
    ASSERT_EQ(nostr_ec_public_key_from_private_key(peer_secret.data(), peer.data()), 0);
    bytes32 shared{};
    // Computed ahead on the test's own stack, which is not scanned. The same inputs give the same
    // secret again inside the run, so this value serves as the needle.
    ASSERT_EQ(ecdh_shared_secret(s.key.data(), peer.data(), shared.data()), 0);

    trace_scan scan;
    scan.add("private key", s.key);
    scan.add("shared secret", shared);
    EXPECT_NO_TRACE_CURVE(
        scan, [&] { EXPECT_EQ(ecdh_shared_secret(s.key.data(), peer.data(), s.out), 0); });
}

// The hardware SHA-2 code (where there is one) and the portable code.
class portable_sha2 {
  public:
    explicit portable_sha2(bool on) { nostr::detail::sha2_use_portable(on); }
    ~portable_sha2() { nostr::detail::sha2_use_portable(false); }
    portable_sha2(const portable_sha2 &) = delete;
    portable_sha2 &operator=(const portable_sha2 &) = delete;
};

TEST_F(Wipe, Hmac) {
    // A short key, one of exactly a SHA-256 block, and one hashed first.
    for (const std::size_t key_len : {std::size_t{20}, std::size_t{64}, std::size_t{200}}) {
        for (const bool sha512 : {false, true}) {
            for (const bool portable : {false, true}) {
                const portable_sha2 code(portable);
                SCOPED_TRACE((sha512 ? "HMAC-SHA512, key of " : "HMAC-SHA256, key of ") +
                             std::to_string(key_len) + " bytes" + (portable ? ", portable" : ""));
                trace_scan scan;
                add_hmac_values(scan, s.long_key.data(), key_len, s.data.data(), s.data.size(),
                                sha512, "HMAC");
                auto *hmac = sha512 ? &nostr_hmac_sha512 : &nostr_hmac_sha256;
                EXPECT_NO_TRACE(scan, [&] {
                    EXPECT_EQ(hmac(s.long_key.data(), key_len, s.data.data(), s.data.size(), s.out),
                              0);
                });
            }
        }
    }
}

TEST_F(Wipe, Hkdf) {
    const unsigned char salt[] = "salt of the extract step";
    const unsigned char info[] = "info";
    constexpr std::size_t okm_len = 100; // four blocks, the last one partial
    bytes32 prk{};
    ASSERT_EQ(nostr_hkdf_extract(salt, sizeof salt, s.key.data(), 32, prk.data()), 0);
    bytes okm(okm_len);
    ASSERT_EQ(nostr_hkdf_expand(prk.data(), 32, info, sizeof info, okm.data(), okm_len), 0);
    // The caller gets only 4 of the 32 bytes of T(4), since 100 - 96 = 4. The other 28 appear in
    // no output, so the block is rebuilt here to have all of it as a needle.
    bytes t4(32);
    {
        // The partial last block in full: T(4) = HMAC(PRK, T(3) || info || 4).
        bytes m(okm.begin() + 64, okm.begin() + 96);
        // The sizes of info and salt include the terminating zero, here and in the calls alike.
        // The message is 32 + 5 + 1 = 38 bytes; leaving the zero out in one place would give a
        // different T(4), and the needle would match nothing.
        m.insert(m.end(), info, info + sizeof info);
        m.push_back(4);
        ASSERT_EQ(nostr_hmac_sha256(prk.data(), 32, m.data(), m.size(), t4.data()), 0);
    }

    trace_scan scan;
    scan.add("input key material", s.key);
    scan.add("PRK", prk);
    for (std::size_t i = 0; i < 3; ++i)
        scan.add("T(" + std::to_string(i + 1) + ")", okm.data() + 32 * i, 32);
    scan.add("T(4)", t4);
    const bytes prk_k0 = hmac_k0(prk.data(), prk.size(), 64, false);
    scan.add("PRK ipad block", xor_block(prk_k0, 0x36));
    scan.add("PRK opad block", xor_block(prk_k0, 0x5c));
    // The needles come from extract and expand called one after the other; the run uses the
    // combined call, which goes through the same PRK and blocks for the same inputs.
    EXPECT_NO_TRACE(scan, [&] {
        EXPECT_EQ(
            nostr_hkdf(salt, sizeof salt, s.key.data(), 32, info, sizeof info, s.out, okm_len), 0);
    });
}

TEST_F(Wipe, Pbkdf2) {
    const unsigned char password[] = "legal winner thank year wave sausage worth useful legal";
    const unsigned char salt[] = "mnemonicTREZOR";
    // Minus 1 drops the terminating zero, which is not part of the password. The 55 bytes that
    // remain fit the 128-byte block, so K0 is the password and 73 zeros, not a digest.
    constexpr std::size_t password_len = sizeof password - 1;
    constexpr std::size_t salt_len = sizeof salt - 1;

    // The two midstates every iteration resumes from, as they lie in memory.
    const bytes k0 = hmac_k0(password, password_len, 128, true);
    nostr::detail::sha512_state inner{};
    nostr::detail::sha512_state outer{};
    nostr::detail::sha512_init(inner);
    nostr::detail::sha512_blocks(inner, xor_block(k0, 0x36).data(), 1);
    nostr::detail::sha512_init(outer);
    nostr::detail::sha512_blocks(outer, xor_block(k0, 0x5c).data(), 1);
    // U_1 = HMAC(password, salt || INT(1)).
    unsigned char message[salt_len + 4];
    std::memcpy(message, salt, salt_len);
    const unsigned char one[4] = {0, 0, 0, 1};
    std::memcpy(message + salt_len, one, 4);
    bytes64 u1{};
    ASSERT_EQ(nostr_hmac_sha512(password, password_len, message, sizeof message, u1.data()), 0);
    // 128 bytes are two SHA-512 outputs, so the block loop runs twice. With three iterations the
    // first block is U_1 ^ U_2 ^ U_3; with a single one it would equal U_1, and the two needles
    // would be the same.
    bytes output(128);
    ASSERT_EQ(nostr_pbkdf2_hmac_sha512(password, password_len, salt, salt_len, 3, output.data(),
                                       output.size()),
              0);

    trace_scan scan;
    scan.add("password", password, password_len);
    scan.add("ipad block", xor_block(k0, 0x36));
    scan.add("opad block", xor_block(k0, 0x5c));
    scan.add("inner midstate", inner.h);
    scan.add("outer midstate", outer.h);
    scan.add("U_1", u1);
    scan.add("first block", output.data(), 64);
    scan.add("second block", output.data() + 64, 64);
    for (const bool portable : {false, true}) {
        const portable_sha2 code(portable);
        EXPECT_NO_TRACE(scan, [&] {
            EXPECT_EQ(
                nostr_pbkdf2_hmac_sha512(password, password_len, salt, salt_len, 3, s.out, 128), 0);
        });
    }
}

// RFC 6979 derives the nonce from the key and the hash alone, so a value computed beforehand is
// the one the run produces. It is as secret as the key: with an ECDSA signature, a known nonce
// gives the private key away.
TEST_F(Wipe, Rfc6979) {
    bytes32 k{};
    ASSERT_EQ(nostr_rfc6979_generate_k(s.key.data(), s.hash.data(), k.data()), 0);
    trace_scan scan;
    scan.add("private key", s.key);
    scan.add("nonce", k);
    EXPECT_NO_TRACE(
        scan, [&] { EXPECT_EQ(nostr_rfc6979_generate_k(s.key.data(), s.hash.data(), s.out), 0); });
}

// Both texts are longer than 16 bytes (75 and 27), so a surviving part of either can be found. At
// namespace scope they have static storage, away from the scanned stack.
constexpr char mnemonic[] = "legal winner thank year wave sausage worth useful legal winner "
                            "thank yellow";
constexpr char passphrase[] = "a passphrase of some length";

TEST_F(Wipe, Bip39Seed) {
    bytes64 seed{};
    ASSERT_EQ(nostr_bip39_mnemonic_to_seed(mnemonic, passphrase, seed.data(), 64), 0);
    trace_scan scan;
    scan.add("mnemonic", mnemonic, sizeof mnemonic - 1);
    scan.add("passphrase", passphrase, sizeof passphrase - 1);
    scan.add("seed", seed);
    EXPECT_NO_TRACE(
        scan, [&] { EXPECT_EQ(nostr_bip39_mnemonic_to_seed(mnemonic, passphrase, s.out, 64), 0); });
}

TEST_F(Wipe, Bip39SentenceAndCheck) {
    // 32 bytes of entropy and 8 checksum bits make 264 / 11 = 24 words. With at most 8 letters
    // each, 23 spaces and the final zero, that is at most 216 bytes. The run writes the same
    // sentence here again and then validates it.
    static char sentence[256];
    ASSERT_EQ(nostr_bip39_mnemonic_from_bytes(s.key.data(), 32, sentence), 0);
    trace_scan scan;
    scan.add("entropy", s.key);
    scan.add("sentence", sentence, std::strlen(sentence));
    EXPECT_NO_TRACE(scan, [&] {
        EXPECT_EQ(nostr_bip39_mnemonic_from_bytes(s.key.data(), 32, sentence), 0);
        EXPECT_EQ(nostr_bip39_mnemonic_validate(sentence), 0);
    });
}

TEST_F(Wipe, Bip32) {
    // 16 bytes, so the needle has a single window and only a complete copy of the seed is found.
    const bytes seed = from_hex("000102030405060708090a0b0c0d0e0f");
    nostr_bip32_key master{};
    ASSERT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &master), 0);
    constexpr std::uint32_t hardened = 0x80000000u;
    nostr_bip32_key child{};
    ASSERT_EQ(nostr_bip32_derive_child(&master, hardened | 7, &child), 0);
    // Three hardened steps and two normal ones, so both kinds of derivation run: the first feeds
    // the parent's private key into the HMAC, the second its public key.
    const std::uint32_t path[] = {hardened | 44, hardened | 1237, hardened, 0, 0};
    nostr_bip32_key end{};
    ASSERT_EQ(nostr_bip32_derive_path(&master, path, 5, &end), 0);

    trace_scan scan;
    scan.add("seed", seed);
    scan.add("master key", master.private_key);
    scan.add("master chain code", master.chain_code);
    scan.add("child key", child.private_key);
    scan.add("child chain code", child.chain_code);
    scan.add("end key", end.private_key);
    scan.add("end chain code", end.chain_code);
    // One run per call, so that a later call cannot overwrite what an earlier one left.
    static nostr_bip32_key out[3];
    EXPECT_NO_TRACE(
        scan, [&] { EXPECT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &out[0]), 0); });
    EXPECT_NO_TRACE(
        scan, [&] { EXPECT_EQ(nostr_bip32_derive_child(&master, hardened | 7, &out[1]), 0); });
    EXPECT_NO_TRACE(scan,
                    [&] { EXPECT_EQ(nostr_bip32_derive_path(&master, path, 5, &out[2]), 0); });
}

TEST_F(Wipe, Nip06) {
    // mnemonic -> seed -> m/44'/1237'/0'/0/0, the chain `nostr key from-mnemonic` runs.
    constexpr std::uint32_t hardened = 0x80000000u;
    const std::uint32_t path[] = {hardened | 44, hardened | 1237, hardened, 0, 0};
    bytes64 seed{};
    ASSERT_EQ(nostr_bip39_mnemonic_to_seed(mnemonic, "", seed.data(), 64), 0);
    nostr_bip32_key master{};
    nostr_bip32_key derived{};
    ASSERT_EQ(nostr_bip32_key_from_seed(seed.data(), 64, &master), 0);
    ASSERT_EQ(nostr_bip32_derive_path(&master, path, 5, &derived), 0);

    trace_scan scan;
    scan.add("mnemonic", mnemonic, sizeof mnemonic - 1);
    scan.add("seed", seed);
    scan.add("master key", master.private_key);
    scan.add("nostr key", derived.private_key);
    // The four steps share one run, each reading what the one before wrote: seed_out, then
    // keys[0], then keys[1]. These results hold real needles, so they are static and stay off the
    // scanned stack.
    static nostr_bip32_key keys[2];
    static unsigned char seed_out[64];
    EXPECT_NO_TRACE(scan, [&] {
        EXPECT_EQ(nostr_bip39_mnemonic_to_seed(mnemonic, "", seed_out, 64), 0);
        EXPECT_EQ(nostr_bip32_key_from_seed(seed_out, 64, &keys[0]), 0);
        EXPECT_EQ(nostr_bip32_derive_path(&keys[0], path, 5, &keys[1]), 0);
        EXPECT_EQ(nostr_ec_public_key_from_private_key(keys[1].private_key, s.out), 0);
    });
}

// NIP-49: the password as given and as normalized (a decomposed spelling, so
// that NFKC makes a copy), the scrypt output and the key, both ways.
TEST_F(Wipe, Nip49) {
    static const std::string password = "pa\xcc\x88ssword"; // a, combining diaeresis
    static const std::string normalized = "p\xc3\xa4ssword";
    constexpr unsigned log_n = 4;
    static char text[NOSTR_NIP49_TEXT_SIZE];
    ASSERT_EQ(nostr_nip49_encrypt(s.key.data(), password.data(), password.size(), log_n, 1, text,
                                  sizeof text),
              0);
    // The salt is bytes 2 to 17 of the text's 91.
    unsigned char salt[16];
    {
        nostr::detail::bech32::hrp_text hrp;
        std::array<unsigned char, 91> data{};
        std::size_t size = 0;
        ASSERT_TRUE(nostr::detail::bech32::decode(text, 200, hrp, data, size));
        std::memcpy(salt, data.data() + 2, 16);
    }
    bytes32 symmetric{};
    ASSERT_EQ(nostr::detail::nip49::symmetric_key(password, nostr::detail::bytes_in<16>(salt, 16),
                                                  log_n, symmetric),
              0);
    trace_scan scan;
    scan.add("private key", s.key);
    scan.add("password", password.data(), password.size());
    scan.add("normalized password", normalized.data(), normalized.size());
    scan.add("scrypt output", symmetric);
    static char again[NOSTR_NIP49_TEXT_SIZE];
    EXPECT_NO_TRACE(scan, [&] {
        EXPECT_EQ(nostr_nip49_encrypt(s.key.data(), password.data(), password.size(), log_n, 1,
                                      again, sizeof again),
                  0);
    });
    EXPECT_NO_TRACE(scan, [&] {
        EXPECT_EQ(
            nostr_nip49_decrypt(text, password.data(), password.size(), s.out, nullptr, nullptr),
            0);
    });
    EXPECT_EQ(std::memcmp(s.out, s.key.data(), 32), 0);
}

// NIP-46 requests sealed and opened: the conversation key and the secret a
// request carries (here a text to decrypt) leave no copy behind.
TEST_F(Wipe, Nip46) {
    bytes32 peer_secret = s.key;
    peer_secret[31] ^= 0x33;
    bytes32 peer{}, own{};
    ASSERT_EQ(nostr_ec_public_key_from_private_key(peer_secret.data(), peer.data()), 0);
    ASSERT_EQ(nostr_ec_public_key_from_private_key(s.key.data(), own.data()), 0);
    bytes32 conversation{};
    ASSERT_EQ(nostr_nip44_conversation_key(s.key.data(), peer.data(), conversation.data()), 0);
    static const char param[] = "a private note that only the signer may read, 0123456789";
    static const char *const params[] = {param};
    static cJSON *event = nullptr;
    ASSERT_EQ(
        nostr_nip46_request(s.key.data(), peer.data(), "r1", "nip44_decrypt", params, 1, 0, &event),
        0);
    trace_scan scan;
    scan.add("private key", s.key);
    scan.add("peer private key", peer_secret);
    scan.add("conversation key", conversation);
    scan.add("request parameter", param, sizeof param - 1);
    // What the calls hand out is released after them (see trace_scan::run).
    cJSON *again = nullptr;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            EXPECT_EQ(nostr_nip46_request(s.key.data(), peer.data(), "r1", "nip44_decrypt", params,
                                          1, 0, &again),
                      0);
        },
        [&] { cJSON_Delete(again); });
    nostr_nip46_message *m = nullptr;
    EXPECT_NO_TRACE_CURVE(
        scan, [&] { EXPECT_EQ(nostr_nip46_open(peer_secret.data(), event, &m), 0); },
        [&] {
            EXPECT_STREQ(m != nullptr && m->param_count == 1 ? m->params[0] : "", param);
            nostr_nip46_message_free(m);
        });
    cJSON_Delete(event);
}

// The relay client's AUTH key and a NIP-46 session's client key: copied in,
// and wiped when the client or the session goes (here one that cannot reach
// its relay, so the session goes before connect returns).
TEST_F(Wipe, ClientKeys) {
    trace_scan scan;
    scan.add("private key", s.key);
    static const char *const urls[] = {"ws://127.0.0.1:1"};
    static nostr_client_options options{};
    options.auth_private_key = s.key.data();
    EXPECT_NO_TRACE_CURVE(scan, [&] {
        nostr_client *client = nullptr;
        EXPECT_EQ(nostr_client_new(urls, 1, &options, &client), 0);
        nostr_client_free(client);
    });
    static char relay[] = "ws://127.0.0.1:1";
    static char *relays[] = {relay};
    static nostr_nip46_uri bunker{};
    bunker.type = NOSTR_NIP46_BUNKER;
    bunker.relays = relays;
    bunker.relay_count = 1;
    static nostr_nip46_client_options session_options{};
    session_options.timeout_ms = 50;
    EXPECT_NO_TRACE_CURVE(scan, [&] {
        nostr_nip46_client *session = nullptr;
        EXPECT_EQ(nostr_nip46_client_connect(s.key.data(), &bunker, nullptr, &session_options,
                                             &session, nullptr),
                  NOSTR_ERROR_NETWORK_FAILED);
    });
}

// NIP-59: the sender's key, the wrap's one-time key and both conversation
// keys, when wrapping and when opening.
TEST_F(Wipe, GiftWrap) {
    bytes32 recipient = s.key;
    recipient[31] ^= 0x5a;
    bytes32 one_time = s.key;
    one_time[0] ^= 0x11;
    bytes32 recipient_pub{}, one_time_pub{}, sender_pub{};
    ASSERT_EQ(nostr_ec_public_key_from_private_key(recipient.data(), recipient_pub.data()), 0);
    ASSERT_EQ(nostr_ec_public_key_from_private_key(one_time.data(), one_time_pub.data()), 0);
    ASSERT_EQ(nostr_ec_public_key_from_private_key(s.key.data(), sender_pub.data()), 0);
    bytes32 seal_conversation{}, wrap_conversation{};
    ASSERT_EQ(
        nostr_nip44_conversation_key(s.key.data(), recipient_pub.data(), seal_conversation.data()),
        0);
    ASSERT_EQ(nostr_nip44_conversation_key(one_time.data(), recipient_pub.data(),
                                           wrap_conversation.data()),
              0);
    cJSON *made = nullptr;
    ASSERT_EQ(
        nostr_nip59_rumor(sender_pub.data(), 14, "see you at noon", nullptr, 1700000000, &made), 0);
    const nostr::detail::json_ptr rumor(made);

    trace_scan scan;
    scan.add("sender key", s.key);
    scan.add("one-time key", one_time);
    scan.add("recipient key", recipient);
    scan.add("seal conversation key", seal_conversation);
    scan.add("wrap conversation key", wrap_conversation);
    // What the library allocates under the scan's hooks is released there too.
    static std::string wrap_text;
    // Made and released outside the scanned calls (see trace_scan::run).
    nostr::detail::json_ptr wrap;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            nostr::detail::nip59::wrap_request request;
            request.rumor = rumor.get();
            request.seal_time = 1700000000;
            request.wrap_time = 1700000001;
            EXPECT_EQ(
                nostr::detail::nip59::gift_wrap(request, s.key, recipient_pub, one_time, wrap), 0);
        },
        [&] {
            const nostr::detail::json_text text(cJSON_PrintUnformatted(wrap.get()));
            wrap_text = text ? text.get() : "";
            wrap.reset();
        });
    EXPECT_NE(wrap_text.find(test_support::to_hex(one_time_pub)), std::string::npos);
    cJSON *opened = nullptr;
    cJSON *parsed = nullptr;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            parsed = cJSON_Parse(wrap_text.c_str());
            EXPECT_EQ(nostr_nip59_unwrap(parsed, recipient.data(), &opened, nullptr), 0);
        },
        [&] {
            cJSON_Delete(opened);
            cJSON_Delete(parsed);
        });

    // Each layer's encryption and decryption on its own: what gift_wrap and
    // unwrap do after them writes over their frames, which would hide a
    // conversation key left there.
    static std::string payload_text;
    nostr::detail::heap_ptr<char> payload;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            EXPECT_EQ(
                nostr::detail::nip59::encrypt_event(rumor.get(), s.key, recipient_pub, payload), 0);
        },
        [&] {
            payload_text = payload ? payload.get() : "";
            payload.reset();
        });
    ASSERT_FALSE(payload_text.empty());
    const nostr::detail::json_ptr sealed(cJSON_CreateObject());
    cJSON_AddStringToObject(sealed.get(), "pubkey", test_support::to_hex(sender_pub).c_str());
    cJSON_AddStringToObject(sealed.get(), "content", payload_text.c_str());
    static std::string opened_text;
    nostr::detail::heap_ptr<unsigned char> plain;
    std::size_t plain_size = 0;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            EXPECT_EQ(
                nostr::detail::nip59::decrypt_content(sealed.get(), recipient, plain, plain_size),
                0);
        },
        [&] {
            opened_text.assign(reinterpret_cast<const char *>(plain.get()), plain_size);
            plain.reset();
        });
    EXPECT_NE(opened_text.find("see you at noon"), std::string::npos);
}

// The tool reads a password from a file into a wiped buffer and cuts it at its
// line end, wiping what followed.
TEST_F(Wipe, ToolPasswordFile) {
    static const std::string password = "a long password of the tool";
    char path[] = "/tmp/nostr-wipe-password-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = password + "\nsecond line of the file\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    trace_scan scan;
    scan.add("password", password.data(), password.size());
    scan.add("second line", "second line of the file", 23);
    // Held off the scanned stack, and wiped (by its destructor) only after the scan.
    auto read = std::make_unique<nostr_tool::password_text>();
    EXPECT_NO_TRACE(
        scan,
        [&] {
            std::string error;
            EXPECT_TRUE(
                nostr_tool::read_password(std::string_view(path), "unused", false, *read, error))
                << error;
        },
        [&] {
            EXPECT_EQ(read->view(), password);
            read.reset();
        });
    unlink(path);
}

// The tool reads a key from a pipe and decodes it in wiped buffers.
TEST_F(Wipe, ToolSecretKeyInput) {
    const std::string hex = test_support::to_hex(s.key);
    const std::string text = "  " + hex + "\n";
    trace_scan scan;
    scan.add("key text", hex.data(), hex.size());
    scan.add("private key", s.key);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    // Held off the scanned stack, and wiped (by their destructors) only after the scan.
    auto read = std::make_unique<nostr_tool::secret_text<1024>>();
    auto key = std::make_unique<nostr_tool::secret_key>();
    EXPECT_NO_TRACE(
        scan,
        [&] {
            EXPECT_EQ(nostr_tool::read_secret_input(fds[0], *read, nullptr),
                      nostr_tool::read_status::ok);
            std::string error;
            EXPECT_TRUE(nostr_tool::parse_secret_key(read->view(), "the test", *key, error));
        },
        [&] {
            EXPECT_EQ(std::memcmp(key->bytes.data(), s.key.data(), 32), 0);
            read.reset();
            key.reset();
        });
    close(fds[0]);
}

// An nsec is a secret key: neither its bytes, nor its hex, nor its text, nor
// its 5-bit groups stay behind when it is encoded or decoded.
TEST_F(Wipe, Nsec) {
    char text[NOSTR_NIP19_KEY_TEXT_SIZE];
    ASSERT_EQ(nostr_nip19_encode_key("nsec", s.key.data(), text, sizeof text), 0);
    const std::string hex = test_support::to_hex(s.key);
    bytes groups; // the key as bech32 holds it, 5 bits a byte
    for (std::size_t bit = 0; bit < 8 * s.key.size(); bit += 5) {
        unsigned v = 0;
        for (std::size_t k = bit; k < bit + 5; ++k)
            v = v << 1 | (k < 256 ? (s.key[k / 8] >> (7 - k % 8)) & 1u : 0u);
        groups.push_back(static_cast<unsigned char>(v));
    }
    trace_scan scan;
    scan.add("private key", s.key);
    scan.add("key hex", hex.data(), hex.size());
    scan.add("nsec text", text + 5, std::strlen(text) - 5);
    scan.add("5-bit groups", groups);

    static char encoded[NOSTR_NIP19_KEY_TEXT_SIZE];
    EXPECT_NO_TRACE(scan, [&] {
        EXPECT_EQ(nostr_nip19_encode_key("nsec", s.key.data(), encoded, sizeof encoded), 0);
    });
    EXPECT_NO_TRACE(scan, [&] { EXPECT_EQ(nostr_nip19_decode_key(text, "nsec", s.out), 0); });

    // The entity's hex and the text handed out are the caller's to wipe:
    // done in release, after the scan of the call's stack.
    cJSON *entity = nullptr;
    EXPECT_NO_TRACE(
        scan, [&] { EXPECT_EQ(nostr_nip19_decode(text, &entity), 0); },
        [&] {
            char *data = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entity, "data"));
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::string(data), hex);
            explicit_bzero(data, std::strlen(data));
            cJSON_Delete(entity);
        });
    cJSON *shape = cJSON_CreateObject();
    cJSON_AddStringToObject(shape, "type", "nsec");
    cJSON_AddStringToObject(shape, "data", hex.c_str());
    char *out = nullptr;
    EXPECT_NO_TRACE(
        scan, [&] { EXPECT_EQ(nostr_nip19_encode(shape, &out), 0); },
        [&] {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, text);
            explicit_bzero(out, std::strlen(out));
            nostr::detail::heap_release(out);
        });
    // Made before the scan's hooks, so released after them.
    char *data = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(shape, "data"));
    explicit_bzero(data, std::strlen(data));
    cJSON_Delete(shape);
}

// NIP-44: the ECDH x coordinate and the conversation key made from it; and
// for each message, the conversation key's HMAC pads and the message keys
// (ChaCha20 key and nonce, HMAC key) with their HMAC pads.
class WipeNip44 : public Wipe {
  protected:
    bytes32 peer_secret = [this] {
        bytes32 b = s.key;
        b[0] ^= 0x33;
        return b;
    }();
    bytes32 peer{};
    bytes32 own_public{};
    bytes32 shared{};
    bytes32 conversation{};
    bytes32 nonce{};
    void SetUp() override {
        Wipe::SetUp();
        ASSERT_EQ(nostr_ec_public_key_from_private_key(peer_secret.data(), peer.data()), 0);
        ASSERT_EQ(nostr_ec_public_key_from_private_key(s.key.data(), own_public.data()), 0);
        ASSERT_EQ(nostr_ecdh_shared_secret(s.key.data(), peer.data(), shared.data()), 0);
        ASSERT_EQ(nostr_nip44_conversation_key(s.key.data(), peer.data(), conversation.data()), 0);
        for (std::size_t i = 0; i < nonce.size(); ++i)
            nonce[i] = static_cast<unsigned char>(0x40 + i);
    }
    void add_message_values(trace_scan &scan) {
        const bytes k0 = hmac_k0(conversation.data(), 32, 64, false);
        scan.add("conversation key", conversation);
        scan.add("conversation key ipad block", xor_block(k0, 0x36));
        scan.add("conversation key opad block", xor_block(k0, 0x5c));
        nostr::detail::nip44::message_keys keys;
        ASSERT_EQ(nostr::detail::nip44::derive_message_keys(conversation, nonce, keys), 0);
        scan.add("ChaCha20 key", keys.chacha_key);
        scan.add("ChaCha20 nonce", keys.chacha_nonce);
        scan.add("HMAC key", keys.hmac_key);
        const bytes mac_k0 = hmac_k0(keys.hmac_key.data(), 32, 64, false);
        scan.add("HMAC key ipad block", xor_block(mac_k0, 0x36));
        scan.add("HMAC key opad block", xor_block(mac_k0, 0x5c));
    }
};

TEST_F(WipeNip44, ConversationKey) {
    trace_scan scan;
    scan.add("private key", s.key);
    scan.add("ECDH x", shared);
    scan.add("conversation key", conversation);
    EXPECT_NO_TRACE_CURVE(scan, [&] {
        EXPECT_EQ(nostr_nip44_conversation_key(s.key.data(), peer.data(), s.out), 0);
    });
}

// Alone, so that no later step of a message can overwrite what it left; the
// keys it hands out are held off the stack and wiped after the scan.
TEST_F(WipeNip44, MessageKeys) {
    trace_scan scan;
    add_message_values(scan);
    auto keys = std::make_unique<nostr::detail::nip44::message_keys>();
    EXPECT_NO_TRACE(
        scan,
        [&] {
            EXPECT_EQ(nostr::detail::nip44::derive_message_keys(conversation, nonce, *keys), 0);
        },
        [&] { keys.reset(); });
}

TEST_F(WipeNip44, EncryptAndDecrypt) {
    trace_scan scan;
    add_message_values(scan);
    static const unsigned char message[] = "a message of more than one ChaCha20 block, so that "
                                           "the key stream runs past its first 64 bytes";
    char *made = nullptr;
    ASSERT_EQ(
        nostr_nip44_encrypt(conversation.data(), nonce.data(), message, sizeof message, &made), 0);
    const std::string payload = made;
    std::free(made);
    // What the calls hand out came from the scan's heap hooks: released there.
    char *encrypted = nullptr;
    EXPECT_NO_TRACE(
        scan,
        [&] {
            EXPECT_EQ(nostr_nip44_encrypt(conversation.data(), nonce.data(), message,
                                          sizeof message, &encrypted),
                      0);
        },
        [&] {
            EXPECT_EQ(encrypted, payload);
            nostr::detail::heap_release(encrypted);
        });
    unsigned char *plain = nullptr;
    std::size_t plain_len = 0;
    EXPECT_NO_TRACE(
        scan,
        [&] {
            EXPECT_EQ(nostr_nip44_decrypt(conversation.data(), payload.data(), payload.size(),
                                          &plain, &plain_len),
                      0);
        },
        [&] {
            EXPECT_EQ(plain_len, sizeof message);
            nostr::detail::heap_release(plain);
        });
}

// NIP-04: the AES key is the ECDH x coordinate itself.
TEST_F(WipeNip44, Nip04EncryptAndDecrypt) {
    trace_scan scan;
    scan.add("private key", s.key);
    scan.add("AES key (ECDH x)", shared);
    static const unsigned char message[] = "a message of three AES blocks, padded to four";
    char *made = nullptr;
    ASSERT_EQ(nostr_nip04_encrypt(s.key.data(), peer.data(), message, sizeof message, &made), 0);
    const std::string content = made;
    std::free(made);
    char *encrypted = nullptr;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            EXPECT_EQ(
                nostr_nip04_encrypt(s.key.data(), peer.data(), message, sizeof message, &encrypted),
                0);
        },
        [&] { nostr::detail::heap_release(encrypted); });
    unsigned char *plain = nullptr;
    std::size_t plain_len = 0;
    EXPECT_NO_TRACE_CURVE(
        scan,
        [&] {
            EXPECT_EQ(nostr_nip04_decrypt(peer_secret.data(), own_public.data(), content.data(),
                                          content.size(), &plain, &plain_len),
                      0);
        },
        [&] {
            EXPECT_EQ(plain_len, sizeof message);
            nostr::detail::heap_release(plain);
        });
}

} // namespace
