// Keyed hashing against OpenSSL in the same run: a BIP-39 seed (PBKDF2-HMAC-SHA512,
// 2048 iterations, 64 bytes) and HMAC-SHA256 of 32 bytes.
#include <cstring>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "nostr/nostr_utils.h"

namespace {

// Passed with strlen in both PBKDF2 benchmarks, so the terminating NUL is not part of the
// password.
constexpr char mnemonic[] = "abandon abandon abandon abandon abandon abandon abandon abandon "
                            "abandon abandon abandon about";
// BIP-39 builds the salt from the word "mnemonic" followed by the passphrase, which here is
// "TREZOR".
constexpr char salt[] = "mnemonicTREZOR";
constexpr int bip39_iterations = 2048;

// Both libraries take unsigned bytes; this only changes the pointer type and copies nothing.
const unsigned char *bytes_of(const char *s) {
    return reinterpret_cast<const unsigned char *>(s);
}

// A 64-byte seed is one SHA-512 output, so the cost is one PBKDF2 block: 2048 chained HMACs.
void BM_Pbkdf2Sha512_Bip39Seed_Nostr(benchmark::State &state) {
    unsigned char seed[64];
    for (auto _ : state) {
        int rc = nostr_pbkdf2_hmac_sha512(bytes_of(mnemonic), std::strlen(mnemonic), bytes_of(salt),
                                          std::strlen(salt), bip39_iterations, seed, sizeof seed);
        if (rc != 0) state.SkipWithError("nostr_pbkdf2_hmac_sha512 failed");
        benchmark::DoNotOptimize(seed);
    }
}
BENCHMARK(BM_Pbkdf2Sha512_Bip39Seed_Nostr)->Unit(benchmark::kMicrosecond);

void BM_Pbkdf2Sha512_Bip39Seed_OpenSSL(benchmark::State &state) {
    unsigned char seed[64];
    for (auto _ : state) {
        // OpenSSL reports success with 1, where the library's function above returns 0, hence the
        // different test.
        int ok = PKCS5_PBKDF2_HMAC(mnemonic, static_cast<int>(std::strlen(mnemonic)),
                                   bytes_of(salt), static_cast<int>(std::strlen(salt)),
                                   bip39_iterations, EVP_sha512(), sizeof seed, seed);
        if (ok != 1) state.SkipWithError("PKCS5_PBKDF2_HMAC failed");
        benchmark::DoNotOptimize(seed);
    }
}
BENCHMARK(BM_Pbkdf2Sha512_Bip39Seed_OpenSSL)->Unit(benchmark::kMicrosecond);

// The key is shorter than SHA-256's 64-byte block, so HMAC pads it instead of hashing it first.
// With a message this short, the fixed cost of HMAC dominates the figure.
void BM_HmacSha256_32Bytes_Nostr(benchmark::State &state) {
    unsigned char key[32], data[32], mac[32];
    std::memset(key, 0x0b, sizeof key);
    std::memset(data, 0x5a, sizeof data);
    for (auto _ : state) {
        if (nostr_hmac_sha256(key, sizeof key, data, sizeof data, mac) != 0)
            state.SkipWithError("nostr_hmac_sha256 failed");
        benchmark::DoNotOptimize(mac);
    }
}
BENCHMARK(BM_HmacSha256_32Bytes_Nostr);

void BM_HmacSha256_32Bytes_OpenSSL(benchmark::State &state) {
    unsigned char key[32], data[32], mac[32];
    std::memset(key, 0x0b, sizeof key);
    std::memset(data, 0x5a, sizeof data);
    for (auto _ : state) {
        unsigned int mac_len = 0;
        // The one-shot HMAC returns a pointer to the result, or null on failure. Its context setup
        // is part of every iteration.
        if (HMAC(EVP_sha256(), key, sizeof key, data, sizeof data, mac, &mac_len) == nullptr)
            state.SkipWithError("HMAC failed");
        benchmark::DoNotOptimize(mac);
    }
}
BENCHMARK(BM_HmacSha256_32Bytes_OpenSSL);

} // namespace
