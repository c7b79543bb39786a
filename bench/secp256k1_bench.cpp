// BIP-340 signing and verification: plain libsecp256k1 beside the same work
// through the library's adapter and key helpers on the shared context.
#include <array>

#include <benchmark/benchmark.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"
#include "raw_secp256k1.hpp"

namespace {

// The setup is built before the loop, so its cost stays out of the measured time, and each
// iteration signs the same message into the same buffer.
void BM_raw_secp256k1_sign(benchmark::State &state) {
    const raw_secp256k1::setup raw;
    std::array<unsigned char, 64> sig{};
    for (auto _ : state) {
        // SkipWithError does not leave the function: the current iteration finishes and the loop
        // then ends.
        if (!raw.sign(sig.data())) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_raw_secp256k1_sign);

void BM_raw_secp256k1_verify(benchmark::State &state) {
    const raw_secp256k1::setup raw;
    for (auto _ : state) {
        bool ok = raw.verify();
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("verify failed");
    }
}
BENCHMARK(BM_raw_secp256k1_verify);

void BM_adapter_schnorr_sign(benchmark::State &state) {
    // A failed init returns before the loop and so never reaches nostr_cleanup; a signing error
    // inside the loop does reach it.
    if (nostr_init() != NOSTR_SUCCESS) return state.SkipWithError("nostr_init failed");
    const raw_secp256k1::setup raw;
    std::array<unsigned char, 64> sig{};
    for (auto _ : state) {
        if (nostr_schnorr_sign(raw.seckey.data(), raw.message.data(), sig.data()) != 0)
            state.SkipWithError("nostr_schnorr_sign failed");
        benchmark::DoNotOptimize(sig);
    }
    nostr_cleanup();
}
BENCHMARK(BM_adapter_schnorr_sign);

void BM_adapter_schnorr_verify(benchmark::State &state) {
    if (nostr_init() != NOSTR_SUCCESS) return state.SkipWithError("nostr_init failed");
    const raw_secp256k1::setup raw;
    for (auto _ : state) {
        nostr_secp256k1_xonly_pubkey xonly;
        // The 32-byte key is parsed again in each iteration, so the reported time is parse plus
        // verify. The && keeps verify from running on a key that did not parse.
        bool ok = nostr_secp256k1_xonly_pubkey_parse(&xonly, raw.xonly32.data()) == 1 &&
                  nostr_secp256k1_schnorrsig_verify(raw.signature.data(), raw.message.data(),
                                                    &xonly) == 1;
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("verify failed");
    }
    nostr_cleanup();
}
BENCHMARK(BM_adapter_schnorr_verify);

} // namespace
