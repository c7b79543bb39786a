// SHA-256 and SHA-512 throughput against OpenSSL's libcrypto in the same run.
// The low-level OpenSSL calls are deprecated in 3.0 but remain its fastest path.
// Timings on a shared machine swing by a third from run to run, so compare medians
// of interleaved repetitions:
//   --benchmark_filter=sha --benchmark_repetitions=10
//   --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/sha2_internal.hpp"
#include "internal/test_seams.hpp"
#include "nostr/nostr_utils.h"

namespace {

// Each byte is the low eight bits of i * 131 + 17, so a message begins 17, 148, 23. As 131 is odd,
// the pattern takes every byte value once before it repeats after 256 bytes.
std::vector<unsigned char> message(std::size_t n) {
    std::vector<unsigned char> m(n);
    for (std::size_t i = 0; i < n; ++i)
        m[i] = static_cast<unsigned char>(i * 131 + 17);
    return m;
}

// Counts range(0) bytes per iteration, so it needs a benchmark registered with an Arg. Padding is
// not counted: a 64-byte SHA-256 message costs two compressions but counts as 64 bytes, while
// 16384 bytes cost 257 for 256 blocks' worth, so short messages show a lower rate.
void set_throughput(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

using nostr::detail::sha2_path;

// The hash is a template argument, so the call target is fixed at compile time. digest_size must
// hold all that the hash writes: 32 bytes for SHA-256, 64 for SHA-512.
template <int (*hash)(const unsigned char *, size_t, unsigned char *), std::size_t digest_size>
void BM_nostr(benchmark::State &state, sha2_path path) {
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[digest_size];
    nostr::detail::sha2_force_path(path);
    for (auto _ : state) {
        hash(m.data(), m.size(), digest);
        // Makes the digest count as used, so that the compiler cannot drop work whose result is
        // not read.
        benchmark::DoNotOptimize(digest);
    }
    // The forced path outlasts this function. Left in place, it would also govern the next
    // benchmark, which under random interleaving can be any other one.
    nostr::detail::sha2_force_path(sha2_path::detected);
    set_throughput(state);
}

void BM_nostr_sha256(benchmark::State &state) {
    BM_nostr<nostr_sha256, 32>(state, sha2_path::detected);
}
void BM_nostr_sha256_portable(benchmark::State &state) {
    BM_nostr<nostr_sha256, 32>(state, sha2_path::portable);
}
void BM_nostr_sha512(benchmark::State &state) {
    BM_nostr<nostr_sha512, 64>(state, sha2_path::detected);
}
void BM_nostr_sha512_avx2(benchmark::State &state) {
    BM_nostr<nostr_sha512, 64>(state, sha2_path::avx2);
}
void BM_nostr_sha512_portable(benchmark::State &state) {
    BM_nostr<nostr_sha512, 64>(state, sha2_path::portable);
}

// The context is set up and finished inside the timed loop, so each message pays for init and
// padding, as it does in the one-call nostr_sha256.
void BM_openssl_sha256_lowlevel(benchmark::State &state) {
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[32];
    for (auto _ : state) {
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, m.data(), m.size());
        SHA256_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    set_throughput(state);
}

// Here 1024 bytes take nine compressions: eight 128-byte blocks of message and one of padding.
void BM_openssl_sha512_lowlevel(benchmark::State &state) {
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[64];
    for (auto _ : state) {
        SHA512_CTX ctx;
        SHA512_Init(&ctx);
        SHA512_Update(&ctx, m.data(), m.size());
        SHA512_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    set_throughput(state);
}

// EVP with the digest fetched once and one context reused for every message.
void BM_openssl_evp(benchmark::State &state, const char *name) {
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    // The lookup by name stays outside the loop, so only hashing is timed.
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // The name picks the digest at run time, so the buffer has room for the largest one.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    for (auto _ : state) {
        // Starts a new message in the context that the previous final call finished.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m.data(), m.size());
        EVP_DigestFinal_ex(ctx, digest, &digest_len);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    set_throughput(state);
}

void BM_openssl_sha256_evp(benchmark::State &state) {
    BM_openssl_evp(state, "SHA256");
}
void BM_openssl_sha512_evp(benchmark::State &state) {
    BM_openssl_evp(state, "SHA512");
}

// One compression of a 128-byte block: the unit of cost in PBKDF2-HMAC-SHA512.
void BM_nostr_sha512_compress(benchmark::State &state, sha2_path path) {
    const auto block = message(128);
    nostr::detail::sha512_state s;
    // The state is set once and then chained: each compression starts from the result of the one
    // before, so successive calls cannot overlap. No padding or final step enters the figure.
    nostr::detail::sha512_init(s);
    nostr::detail::sha2_force_path(path);
    for (auto _ : state) {
        nostr::detail::sha512_blocks(s, block.data(), 1);
        benchmark::DoNotOptimize(s);
    }
    nostr::detail::sha2_force_path(sha2_path::detected);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128);
}

// SHA512_Transform compresses one block without buffering, length counting or padding, which makes
// it the counterpart of sha512_blocks with a count of 1.
void BM_openssl_sha512_compress(benchmark::State &state) {
    const auto block = message(128);
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    for (auto _ : state) {
        SHA512_Transform(&ctx, block.data());
        benchmark::DoNotOptimize(ctx);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 128);
}

} // namespace

BENCHMARK(BM_nostr_sha256)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_nostr_sha256_portable)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_openssl_sha256_lowlevel)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_openssl_sha256_evp)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_nostr_sha512)->Arg(1024)->Arg(16384);
BENCHMARK(BM_nostr_sha512_avx2)->Arg(1024)->Arg(16384);
BENCHMARK(BM_nostr_sha512_portable)->Arg(1024)->Arg(16384);
BENCHMARK(BM_openssl_sha512_lowlevel)->Arg(1024)->Arg(16384);
BENCHMARK(BM_openssl_sha512_evp)->Arg(1024)->Arg(16384);
// The second argument becomes the suffix of the benchmark's name and the third is passed as path.
// The block size is fixed, so there is no Arg.
BENCHMARK_CAPTURE(BM_nostr_sha512_compress, detected, sha2_path::detected);
BENCHMARK_CAPTURE(BM_nostr_sha512_compress, avx2, sha2_path::avx2);
BENCHMARK_CAPTURE(BM_nostr_sha512_compress, portable, sha2_path::portable);
BENCHMARK(BM_openssl_sha512_compress);
