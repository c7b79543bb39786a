// `nostr verify --jobs N` against raw libsecp256k1 verification on N threads,
// in the same run: the speed-up of each over its own one-thread time, and the
// tool's speed-up over raw's (counter x_raw_speedup_N; 1.0 means the tool
// gains from threads all that the signature checks alone gain). The events:
// 20,000 signed notes by 200 authors, written once to a file. Raw parses each
// key, hashes nothing (the ids are given) and verifies, on threads started for
// the purpose, each taking an equal share. The tool runs as users run it,
// process start and reading the file included. Medians of interleaved rounds;
// "all" is the number of processors the run may use (taskset).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

#ifdef NOSTR_TOOL_PATH
namespace {

using clock_type = std::chrono::steady_clock;

struct raw_event {
    std::array<unsigned char, 32> pubkey{}, id{};
    std::array<unsigned char, 64> sig{};
};

constexpr int event_count = 20000;

std::array<unsigned char, 32> author_key(int n) {
    std::array<unsigned char, 32> key{};
    key[0] = 0x42;
    key[30] = static_cast<unsigned char>(n >> 8);
    key[31] = static_cast<unsigned char>(n | 1);
    return key;
}

void unhex(const cJSON *event, const char *name, unsigned char *out, std::size_t n) {
    if (nostr_hex_to_bytes(cJSON_GetStringValue(cJSON_GetObjectItem(event, name)), out, n) != 0)
        throw std::runtime_error("hex");
}

// The events, and the file of their lines (written once per run).
const std::vector<raw_event> &events(std::string &file) {
    static std::string path;
    static const std::vector<raw_event> made = [] {
        if (nostr_init() != NOSTR_SUCCESS) throw std::runtime_error("nostr_init");
        path =
            (std::filesystem::temp_directory_path() / "nostr_bench_verify_events.jsonl").string();
        std::ofstream out(path);
        std::vector<raw_event> list;
        for (int i = 0; i < event_count; ++i) {
            const std::string content =
                "note " + std::to_string(i) + " about relays, keys and the weather today";
            nostr::detail::json_ptr tags(cJSON_CreateArray());
            nostr::detail::json_ptr e(nostr_create_and_sign_event(
                1, content.c_str(), tags.get(), author_key(i % 200).data(), 1700000000 + i));
            if (!e) throw std::runtime_error("signing");
            nostr::detail::json_text text(cJSON_PrintUnformatted(e.get()));
            out << text.get() << '\n';
            raw_event r;
            unhex(e.get(), "pubkey", r.pubkey.data(), 32);
            unhex(e.get(), "id", r.id.data(), 32);
            unhex(e.get(), "sig", r.sig.data(), 64);
            list.push_back(r);
        }
        return list;
    }();
    file = path;
    return made;
}

// Raw verification of every event on `threads` threads, each its share.
double raw_seconds(const std::vector<raw_event> &list, int threads, secp256k1_context *ctx) {
    const auto start = clock_type::now();
    std::vector<std::thread> pool;
    std::vector<int> bad(static_cast<std::size_t>(threads), 0);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const std::size_t begin =
                list.size() * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
            const std::size_t end =
                list.size() * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads);
            for (std::size_t i = begin; i < end; ++i) {
                secp256k1_xonly_pubkey key;
                if (secp256k1_xonly_pubkey_parse(ctx, &key, list[i].pubkey.data()) != 1 ||
                    secp256k1_schnorrsig_verify(ctx, list[i].sig.data(), list[i].id.data(), 32,
                                                &key) != 1)
                    ++bad[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread &t : pool)
        t.join();
    if (std::any_of(bad.begin(), bad.end(), [](int n) { return n != 0; }))
        throw std::runtime_error("raw verification failed");
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double tool_seconds(const std::string &file, int jobs) {
    const std::string command = std::string(NOSTR_TOOL_PATH) + " verify --jobs " +
                                std::to_string(jobs) + " " + file + " > /dev/null";
    const auto start = clock_type::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("nostr verify failed");
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::vector<int> job_counts() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int all = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8})
        if (n < all) counts.push_back(n);
    counts.push_back(all);
    return counts;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_tool_verify_speedup_vs_raw(benchmark::State &state) {
    std::string file;
    const std::vector<raw_event> &list = events(file);
    secp256k1_context *ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const std::vector<int> counts = job_counts();
    const int rounds = static_cast<int>(state.range(0));
    // seconds[c][r]: round r at counts[c].
    std::vector<std::vector<double>> tool(counts.size()), raw(counts.size());
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r)
            for (std::size_t c = 0; c < counts.size(); ++c) {
                if (r % 2 == 0) {
                    tool[c].push_back(tool_seconds(file, counts[c]));
                    raw[c].push_back(raw_seconds(list, counts[c], ctx));
                } else {
                    raw[c].push_back(raw_seconds(list, counts[c], ctx));
                    tool[c].push_back(tool_seconds(file, counts[c]));
                }
            }
    }
    secp256k1_context_destroy(ctx);
    for (std::size_t c = 0; c < counts.size(); ++c) {
        // Each round's speed-ups, from that round's one-thread times.
        std::vector<double> tool_up, raw_up, ratio;
        for (std::size_t r = 0; r < tool[c].size(); ++r) {
            tool_up.push_back(tool[0][r] / tool[c][r]);
            raw_up.push_back(raw[0][r] / raw[c][r]);
            ratio.push_back(tool_up.back() / raw_up.back());
        }
        const std::string n = std::to_string(counts[c]);
        state.counters["tool_speedup_" + n] = median(tool_up);
        state.counters["raw_speedup_" + n] = median(raw_up);
        state.counters["x_raw_speedup_" + n] = median(ratio);
    }
    state.counters["tool_1_job_ms"] = median(tool[0]) * 1e3;
    state.counters["raw_1_thread_ms"] = median(raw[0]) * 1e3;
}
BENCHMARK(BM_tool_verify_speedup_vs_raw)
    ->ArgName("rounds")
    ->Arg(7)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
#endif
