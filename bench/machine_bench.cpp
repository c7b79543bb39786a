// What this machine gives N threads that share none of the library's code:
// the ceiling for the library's own multi-thread figures. Each thread does a
// fixed piece of work per iteration; compare items_per_second at N threads
// with N times the one-thread figure.
#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "raw_secp256k1.hpp"
#include "thread_counts.hpp"

namespace {

// Plain libsecp256k1 verification (x-only key parse plus Schnorr verify) on
// one context shared by all threads, as batch validation shares its context.
void BM_MachineRawVerifyOnThreads(benchmark::State &state) {
    static const raw_secp256k1::setup raw;
    for (auto _ : state) {
        bool ok = raw.verify();
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("verify failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineRawVerifyOnThreads)->Apply(bench_threads::as_threads)->UseRealTime();

// Random reads from one shared, read-only 1 MiB table: larger than a core's
// L2, as libsecp256k1's verification tables are.
void BM_MachineSharedTableReadsOnThreads(benchmark::State &state) {
    static const std::vector<std::uint64_t> table = [] {
        std::vector<std::uint64_t> t(std::size_t{1} << 17);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = i * 0x9E3779B97F4A7C15ull;
        return t;
    }();
    std::uint64_t state_bits =
        0x2545F4914F6CDD1Dull + static_cast<std::uint64_t>(state.thread_index());
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (int i = 0; i < 1000; ++i) {
            state_bits ^= state_bits << 13;
            state_bits ^= state_bits >> 7;
            state_bits ^= state_bits << 17;
            sum += table[state_bits & (table.size() - 1)];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineSharedTableReadsOnThreads)->Apply(bench_threads::as_threads)->UseRealTime();

// Eight independent multiply chains in registers: no memory at all, so it
// shows whether the cores themselves slow down when many are busy.
void BM_MachineRegisterWorkOnThreads(benchmark::State &state) {
    std::array<std::uint64_t, 8> lanes{1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            for (std::uint64_t &lane : lanes) {
                lane = lane * 0x9E3779B97F4A7C15ull + 1;
                asm volatile("" : "+r"(lane)); // keeps each lane in a register, computed
            }
        }
    }
    benchmark::DoNotOptimize(lanes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineRegisterWorkOnThreads)->Apply(bench_threads::as_threads)->UseRealTime();

} // namespace
