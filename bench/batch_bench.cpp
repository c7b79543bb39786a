// Batch validation of 100,000 small events on 1..all threads, beside the
// one-event function called on each event in turn.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/json.hpp"
#include "nostr/nostr.h"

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

void BM_ValidateEvents(benchmark::State &state) {
    const corpus &c = shared_corpus();
    auto threads = static_cast<unsigned>(state.range(0));
    std::vector<int> results(c.texts.size());
    for (auto _ : state) {
        nostr_validate_events(c.pointers.data(), c.lengths.data(), c.pointers.size(),
                              results.data(), threads);
        benchmark::DoNotOptimize(results.data());
    }
    if (!check(state, c, results)) return;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.texts.size()));
}

void thread_counts(benchmark::internal::Benchmark *bench) {
    std::vector<unsigned> counts = {1, 2, 4, 8};
    unsigned all = std::max(1u, std::thread::hardware_concurrency());
    if (std::find(counts.begin(), counts.end(), all) == counts.end()) counts.push_back(all);
    for (unsigned n : counts)
        bench->Arg(n);
    bench->ArgName("threads");
}
BENCHMARK(BM_ValidateEvents)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
