// Batch validation of 100,000 small events on 1..all threads, beside the
// one-event function called on each event in turn.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "thread_counts.hpp"

namespace {

constexpr std::size_t corpus_size = 100'000;

// Mostly valid notes; one in 20 with a wrong signature, one in 50 with a
// wrong id, one in 100 with a kind out of range (rejected before any hashing).
struct corpus {
    std::vector<std::string> texts;
    std::vector<const char *> pointers;
    std::vector<std::size_t> lengths;
    std::size_t expected_valid = 0;
};

std::string printed(const cJSON *event) {
    nostr::detail::json_text text(cJSON_PrintUnformatted(event));
    return text ? std::string(text.get()) : std::string();
}

void spoil(cJSON *event, std::size_t i, std::size_t &valid) {
    if (i % 100 == 99) {
        cJSON_ReplaceItemInObject(event, "kind", cJSON_CreateNumber(70000));
    } else if (i % 50 == 7) {
        cJSON_ReplaceItemInObject(event, "id", cJSON_CreateString(std::string(64, '0').c_str()));
    } else if (i % 20 == 3) {
        std::string sig = cJSON_GetStringValue(cJSON_GetObjectItem(event, "sig"));
        sig[10] = sig[10] == '0' ? '1' : '0';
        cJSON_ReplaceItemInObject(event, "sig", cJSON_CreateString(sig.c_str()));
    } else {
        ++valid;
    }
}

corpus make_corpus() {
    corpus c;
    if (nostr_init() != NOSTR_SUCCESS) return c;
    std::array<unsigned char, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x40 + i);
    nostr::detail::json_ptr tags(cJSON_Parse(R"([["t","bench"],["p","0123456789abcdef"]])"));
    for (std::size_t i = 0; i < corpus_size; ++i) {
        std::string content = "benchmark note number " + std::to_string(i);
        nostr::detail::json_ptr event(
            nostr_create_and_sign_event(1, content.c_str(), i % 3 == 0 ? tags.get() : nullptr,
                                        key.data(), static_cast<time_t>(1700000000 + i)));
        if (!event) return corpus{};
        spoil(event.get(), i, c.expected_valid);
        c.texts.push_back(printed(event.get()));
    }
    for (const std::string &text : c.texts) {
        c.pointers.push_back(text.data());
        c.lengths.push_back(text.size());
    }
    return c;
}

const corpus &shared_corpus() {
    static const corpus c = make_corpus();
    return c;
}

bool check(benchmark::State &state, const corpus &c, const std::vector<int> &results) {
    if (c.texts.size() != corpus_size) {
        state.SkipWithError("could not build the corpus");
        return false;
    }
    auto valid = static_cast<std::size_t>(std::count(results.begin(), results.end(), 0));
    if (valid != c.expected_valid) {
        state.SkipWithError("unexpected number of valid events");
        return false;
    }
    return true;
}

// The baseline: what a caller does today, one event after another.
void BM_ValidateEachEvent(benchmark::State &state) {
    const corpus &c = shared_corpus();
    std::vector<int> results(c.texts.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            nostr::detail::json_ptr event(cJSON_ParseWithLength(c.pointers[i], c.lengths[i]));
            results[i] = nostr_validate_event(event.get());
        }
        benchmark::DoNotOptimize(results.data());
    }
    if (!check(state, c, results)) return;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.texts.size()));
}
BENCHMARK(BM_ValidateEachEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference for the batch's scaling: each of N threads validates its own
// share one event after another, with no work shared out and nothing joined.
void BM_ValidateEachEventOnThreads(benchmark::State &state) {
    const corpus &c = shared_corpus();
    std::size_t share = c.texts.size() / static_cast<std::size_t>(state.threads());
    std::size_t begin = share * static_cast<std::size_t>(state.thread_index());
    std::size_t valid = 0;
    for (auto _ : state) {
        valid = 0;
        for (std::size_t i = begin; i < begin + share; ++i) {
            nostr::detail::json_ptr event(cJSON_ParseWithLength(c.pointers[i], c.lengths[i]));
            valid += nostr_validate_event(event.get()) == NOSTR_SUCCESS;
        }
        benchmark::DoNotOptimize(valid);
    }
    if (c.texts.size() != corpus_size || valid == 0) state.SkipWithError("no valid events");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * share));
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ValidateEvents(benchmark::State &state) {
    const corpus &c = shared_corpus();
    auto threads = static_cast<unsigned>(state.range(0));
    std::vector<int> results(c.texts.size());
    double cpu_before = process_cpu_seconds();
    auto wall_before = std::chrono::steady_clock::now();
    for (auto _ : state) {
        nostr_validate_events(c.pointers.data(), c.lengths.data(), c.pointers.size(),
                              results.data(), threads);
        benchmark::DoNotOptimize(results.data());
    }
    double cpu = process_cpu_seconds() - cpu_before;
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    if (!check(state, c, results)) return;
    auto events = static_cast<double>(state.iterations() * c.texts.size());
    state.SetItemsProcessed(static_cast<int64_t>(events));
    // Busy threads on average (CPU time over real time) and CPU time per
    // event: threads kept busy whose events cost more CPU point at the machine
    // (shared cores, clock), not at idle workers.
    state.counters["busy_threads"] = cpu / wall.count();
    state.counters["cpu_us_per_event"] = cpu * 1e6 / events;
}

BENCHMARK(BM_ValidateEvents)
    ->Apply(bench_threads::as_argument)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_ValidateEachEventOnThreads)
    ->Apply(bench_threads::as_threads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
