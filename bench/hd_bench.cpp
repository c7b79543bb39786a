// Mnemonic and HD-key costs: the BIP-39 seed (2048 PBKDF2 iterations), the
// NIP-06 derivation path, and validating a 24-word sentence. OpenSSL's PBKDF2
// is the reference for the seed.
#include <array>
#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_utils.h"

namespace {

// NIP-06 test vector 1.
constexpr const char *NIP06_MNEMONIC =
    "leader monkey parrot ring guide accident before fence cannon height naive bean";
constexpr uint32_t NIP06_PATH[] = {0x8000002c, 0x800004d5, 0x80000000, 0, 0};

// BIP-39 vector for 32 bytes of 0x7f.
constexpr const char *SENTENCE_24 =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";

void BM_bip39_mnemonic_to_seed(benchmark::State &state) {
    std::array<unsigned char, 64> seed{};
    for (auto _ : state) {
        if (nostr_bip39_mnemonic_to_seed(NIP06_MNEMONIC, "", seed.data(), seed.size()) != 0)
            state.SkipWithError("mnemonic_to_seed failed");
        benchmark::DoNotOptimize(seed.data());
    }
}
BENCHMARK(BM_bip39_mnemonic_to_seed)->Unit(benchmark::kMillisecond);

void BM_openssl_pbkdf2_sha512_2048(benchmark::State &state) {
    std::array<unsigned char, 64> seed{};
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(NIP06_MNEMONIC, static_cast<int>(std::strlen(NIP06_MNEMONIC)),
                          reinterpret_cast<const unsigned char *>("mnemonic"), 8, 2048,
                          EVP_sha512(), static_cast<int>(seed.size()), seed.data());
        benchmark::DoNotOptimize(seed.data());
    }
}
BENCHMARK(BM_openssl_pbkdf2_sha512_2048)->Unit(benchmark::kMillisecond);

void BM_bip32_derive_path_nip06(benchmark::State &state) {
    if (nostr_init() != NOSTR_SUCCESS) {
        state.SkipWithError("nostr_init failed");
        return;
    }
    std::array<unsigned char, 64> seed{};
    nostr_bip32_key master{}, key{};
    if (nostr_bip39_mnemonic_to_seed(NIP06_MNEMONIC, "", seed.data(), seed.size()) != 0 ||
        nostr_bip32_key_from_seed(seed.data(), seed.size(), &master) != 0) {
        state.SkipWithError("master key failed");
        return;
    }
    for (auto _ : state) {
        if (nostr_bip32_derive_path(&master, NIP06_PATH, std::size(NIP06_PATH), &key) != 0)
            state.SkipWithError("derive_path failed");
        benchmark::DoNotOptimize(key.private_key);
    }
    nostr_cleanup();
}
BENCHMARK(BM_bip32_derive_path_nip06)->Unit(benchmark::kMicrosecond);

void BM_bip39_validate_24_words(benchmark::State &state) {
    for (auto _ : state) {
        if (nostr_bip39_mnemonic_validate(SENTENCE_24) != 0) state.SkipWithError("validate failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_bip39_validate_24_words);

} // namespace
