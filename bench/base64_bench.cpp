// Base64: the library's encoder, its lenient decoder (nostr_base64_decode)
// and the strict decoder of NIP-44 and NIP-04 payloads, against OpenSSL's
// EVP_EncodeBlock and EVP_DecodeBlock on the same bytes in the same run.
// Each benchmark times both sides in interleaved rounds and reports the
// median of the per-round ratios as x_openssl (below 1: faster than OpenSSL).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/base64_strict.hpp"
#include "nostr/nostr_utils.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<unsigned char> bytes_of(std::size_t n) {
    std::vector<unsigned char> data(n);
    std::uint32_t x = 0x9e3779b9u;
    for (unsigned char &b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return data;
}

std::string text_of(const std::vector<unsigned char> &data) {
    std::string text((data.size() + 2) / 3 * 4 + 1, '\0');
    text.resize(nostr_base64_encode(data.data(), data.size(), text.data(), text.size()));
    return text;
}

// Seconds that `reps` calls of f take.
template <class F> double timed(int reps, F &&f) {
    const auto start = clock_type::now();
    for (int i = 0; i < reps; ++i)
        f();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Runs ours and OpenSSL's in alternating rounds; the median ratio of their
// times goes in x_openssl, and ours is what the benchmark's time measures.
template <class Ours, class Theirs>
void compare(benchmark::State &state, std::size_t bytes, Ours &&ours, Theirs &&theirs) {
    // About 20 us a round whatever the size, so that both sides meet the
    // same machine.
    const int reps = std::max(1, static_cast<int>(20000 / (bytes / 64 + 1)));
    std::vector<double> ratios;
    for (auto _ : state) {
        const double a = timed(reps, ours);
        state.PauseTiming();
        const double b = timed(reps, theirs);
        ratios.push_back(a / b);
        state.ResumeTiming();
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2),
                     ratios.end());
    state.counters["x_openssl"] = ratios[ratios.size() / 2];
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * reps *
                            static_cast<std::int64_t>(bytes));
}

void BM_Base64_Encode(benchmark::State &state) {
    const auto data = bytes_of(static_cast<std::size_t>(state.range(0)));
    std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
    compare(
        state, data.size(),
        [&] {
            benchmark::DoNotOptimize(
                nostr_base64_encode(data.data(), data.size(), out.data(), out.size()));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                                     data.data(), static_cast<int>(data.size())));
            benchmark::ClobberMemory();
        });
}

void BM_Base64_DecodeLenient(benchmark::State &state) {
    const auto data = bytes_of(static_cast<std::size_t>(state.range(0)));
    const std::string text = text_of(data);
    std::vector<unsigned char> out(data.size() + 3);
    compare(
        state, data.size(),
        [&] {
            benchmark::DoNotOptimize(nostr_base64_decode(text.c_str(), out.data()));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(
                EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size())));
            benchmark::ClobberMemory();
        });
}

void BM_Base64_DecodeSized(benchmark::State &state) {
    const auto data = bytes_of(static_cast<std::size_t>(state.range(0)));
    const std::string text = text_of(data);
    std::vector<unsigned char> out(data.size() + 3);
    compare(
        state, data.size(),
        [&] {
            benchmark::DoNotOptimize(
                nostr_base64_decode_sized(text.data(), text.size(), out.data(), data.size()));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(
                EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size())));
            benchmark::ClobberMemory();
        });
}

void BM_Base64_DecodeStrict(benchmark::State &state) {
    const auto data = bytes_of(static_cast<std::size_t>(state.range(0)));
    const std::string text = text_of(data);
    std::vector<unsigned char> out(data.size() + 3);
    compare(
        state, data.size(),
        [&] {
            benchmark::DoNotOptimize(
                nostr::detail::base64_strict_decode(text, {out.data(), data.size()}));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(
                EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size())));
            benchmark::ClobberMemory();
        });
}

// A NIP-44 payload's bytes for a short and a long message, and the largest.
#define BASE64_SIZES Arg(100)->Arg(1024)->Arg(65603)->Iterations(201)
BENCHMARK(BM_Base64_Encode)->BASE64_SIZES;
BENCHMARK(BM_Base64_DecodeLenient)->BASE64_SIZES;
BENCHMARK(BM_Base64_DecodeSized)->BASE64_SIZES;
BENCHMARK(BM_Base64_DecodeStrict)->BASE64_SIZES;

} // namespace
