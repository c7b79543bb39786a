// NIP-50 search in the relay's index (SQLite FTS5, as the relay keeps it with
// --search): a one-word query on 1,000,000 note-like events, for a word in
// about one note in six, one in six hundred and one in twelve thousand, asking
// for the 500 best matches as the relay does for a search filter; and the
// index's bytes per event. The notes draw 8 to 30 words from a vocabulary of
// 50,000 made-up words with Zipf frequencies, as natural text has them. The
// index is made once into build/.../bench-cache and kept for later runs;
// NOSTR_BENCH_SEARCH_EVENTS sets another count.
//   taskset -c 2 build/bench/bin/nostr_bench --benchmark_filter=Search
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "relay/search_index.hpp"

#ifndef NOSTR_BENCH_CACHE_DIR
#define NOSTR_BENCH_CACHE_DIR "bench-cache"
#endif

namespace {

using nostr::detail::relay::search_entry;
using nostr::detail::relay::search_index;

constexpr std::size_t vocabulary = 50'000;
constexpr std::size_t candidates = 500; // what the relay asks of the index for a search

std::size_t event_count() {
    const char *n = std::getenv("NOSTR_BENCH_SEARCH_EVENTS");
    return n != nullptr && std::atol(n) > 0 ? static_cast<std::size_t>(std::atol(n)) : 1'000'000;
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

// The word of a rank: syllables spelled from its number, so that words are
// distinct and look like words to the tokenizer.
std::string word(std::size_t rank) {
    static constexpr const char *syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                                "ze", "pa", "do", "gu", "fe", "ha", "ji", "by"};
    std::string w;
    std::size_t n = rank + 16;
    while (n != 0) {
        w += syllables[n % 16];
        n /= 16;
    }
    return w;
}

struct words_source {
    std::vector<double> cdf; // Zipf, s = 1
    std::vector<std::string> spelled;
    words_source() {
        double sum = 0;
        for (std::size_t r = 1; r <= vocabulary; ++r) {
            sum += 1.0 / static_cast<double>(r);
            cdf.push_back(sum);
            spelled.push_back(word(r));
        }
        for (double &c : cdf)
            c /= sum;
    }
    const std::string &draw(std::uint64_t random) const {
        const double u = static_cast<double>(random >> 11) * 0x1.0p-53;
        const auto at = std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
        return spelled[static_cast<std::size_t>(std::min<std::ptrdiff_t>(at, vocabulary - 1))];
    }
};

struct built_index {
    std::unique_ptr<search_index> index;
    std::size_t events = 0;
    std::uint64_t bytes = 0;
    double build_seconds = 0; // 0 when it came from the cache
};

std::uint64_t file_bytes(const std::filesystem::path &p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

const built_index &index_of_notes() {
    static const built_index made = [] {
        built_index b;
        b.events = event_count();
        const std::filesystem::path cache(NOSTR_BENCH_CACHE_DIR);
        std::filesystem::create_directories(cache);
        const std::filesystem::path path =
            cache / ("search_notes_" + std::to_string(b.events) + ".sqlite");
        if (!std::filesystem::exists(path)) {
            const std::filesystem::path part = path.string() + ".part";
            std::filesystem::remove(part);
            std::filesystem::remove(part.string() + "-wal");
            std::filesystem::remove(part.string() + "-shm");
            const auto start = std::chrono::steady_clock::now();
            {
                auto index = search_index::open(part.string());
                if (!index) std::abort();
                const words_source words;
                constexpr std::size_t group = 10'000;
                std::vector<std::string> ids, contents;
                std::vector<search_entry> entries;
                for (std::size_t first = 0; first < b.events; first += group) {
                    ids.clear();
                    contents.clear();
                    entries.clear();
                    const std::size_t last = std::min(b.events, first + group);
                    for (std::size_t i = first; i < last; ++i) {
                        char id[65];
                        std::snprintf(id, sizeof id, "%016llx%016llx%016llx%016llx",
                                      static_cast<unsigned long long>(mix(4 * i)),
                                      static_cast<unsigned long long>(mix(4 * i + 1)),
                                      static_cast<unsigned long long>(mix(4 * i + 2)),
                                      static_cast<unsigned long long>(mix(4 * i + 3)));
                        ids.emplace_back(id, 64);
                        std::uint64_t r = mix(i ^ 0x5eed);
                        const std::size_t n = 8 + r % 23;
                        std::string text;
                        for (std::size_t k = 0; k < n; ++k) {
                            r = mix(r);
                            if (k != 0) text += k % 7 == 0 ? ", " : " ";
                            text += words.draw(r);
                        }
                        contents.push_back(std::move(text));
                    }
                    for (std::size_t k = 0; k < ids.size(); ++k)
                        entries.push_back({ids[k],
                                           static_cast<std::int64_t>(1700000000 + first + k),
                                           contents[k]});
                    if (!index->add(entries)) std::abort();
                }
            }
            b.build_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Closing the last connection folded the write-ahead log into the file.
            std::filesystem::rename(part, path);
        }
        b.bytes = file_bytes(path);
        b.index = search_index::open(path.string());
        if (!b.index) std::abort();
        return b;
    }();
    return made;
}

// Arg: the rank of the word searched for.
void BM_SearchOneWord(benchmark::State &state) {
    const built_index &b = index_of_notes();
    const std::string w = word(static_cast<std::size_t>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        const auto ids = b.index->query(w, candidates);
        if (!ids) {
            state.SkipWithError("the query failed");
            return;
        }
        found = ids->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["events"] = static_cast<double>(b.events);
    state.counters["found"] = static_cast<double>(found);
    state.counters["index_bytes_per_event"] =
        static_cast<double>(b.bytes) / static_cast<double>(b.events);
    if (b.build_seconds > 0) state.counters["build_s"] = b.build_seconds;
}
BENCHMARK(BM_SearchOneWord)->Arg(10)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
