// The thread counts that multi-thread benchmarks report: 1, 2, 4, 8 and all
// cores.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_threads {

inline std::vector<int> counts() {
    std::vector<int> counts = {1, 2, 4, 8};
    int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    counts.erase(std::remove_if(counts.begin(), counts.end(), [all](int n) { return n > all; }),
                 counts.end());
    if (std::find(counts.begin(), counts.end(), all) == counts.end()) counts.push_back(all);
    return counts;
}

// As Google Benchmark threads: each thread runs the benchmark body.
inline void as_threads(benchmark::internal::Benchmark *bench) {
    for (int n : counts())
        bench->Threads(n);
}

// As an argument named "threads", for code that starts its own threads.
inline void as_argument(benchmark::internal::Benchmark *bench) {
    for (int n : counts())
        bench->Arg(n);
    bench->ArgName("threads");
}

} // namespace bench_threads
