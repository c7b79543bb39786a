// Queries of the relay's store holding 1,000,000 events, and its size:
//  - one author's last 100 events (1,000 authors of 1,000 events each), a
//    #t query (1,000 topics; the newest 100) and an #e query (a thread root
//    with about 30 replies and reactions), each through store::query and end
//    to end as a REQ over a WebSocket to an embedded relay on the same store
//    (until EOSE); microseconds per query, and x_store, the WebSocket's time
//    over the store's for the same queries;
//  - the store's bytes on disk per event, and that over the event's text.
// The store is made once with the store itself (not through the WebSocket)
// into build/.../bench-cache and kept for later runs (a few minutes the first
// time). The events have the shape and sizes of real ones; their signatures
// are not checked by the store and are random.
//   taskset -c 2 build/bench/bin/nostr_bench --benchmark_filter=RelayQuery
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/tool/raw_websocket.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "relay/store.hpp"

#ifndef NOSTR_BENCH_CACHE_DIR
#define NOSTR_BENCH_CACHE_DIR "bench-cache"
#endif

namespace {

using nostr::detail::json_ptr;
using nostr::detail::relay::put_item;
using nostr::detail::relay::store;

constexpr std::size_t total_events = 1'000'000;
constexpr std::size_t authors = 1'000;
constexpr std::size_t topics = 1'000;
constexpr std::size_t roots = 30'000; // the events replies point at
constexpr std::size_t map_size_mib = 8192;

std::string hex(std::mt19937_64 &rng, std::size_t digits) {
    static constexpr char d[] = "0123456789abcdef";
    std::string s(digits, '0');
    for (std::size_t i = 0; i < digits; i += 16) {
        std::uint64_t r = rng();
        for (std::size_t j = 0; j < 16 && i + j < digits; ++j, r >>= 4)
            s[i + j] = d[r & 15];
    }
    return s;
}

// The corpus, made the same way every time from one seed: who wrote what.
struct corpus_keys {
    std::vector<std::string> pubkeys;
    std::vector<std::string> root_ids; // the first `roots` events' ids
    corpus_keys() {
        std::mt19937_64 rng(2026);
        for (std::size_t i = 0; i < authors; ++i)
            pubkeys.push_back(hex(rng, 64));
    }
};

// Event number i: kind 1 (80%), 7 (15%) or 6; a #t topic; replies and
// reactions point at a root with #e and #p.
std::string event_text(std::size_t i, std::mt19937_64 &rng, corpus_keys &k) {
    const std::string id = hex(rng, 64);
    if (k.root_ids.size() < roots) k.root_ids.push_back(id);
    const std::size_t r = rng() % 100;
    const int kind = r < 80 ? 1 : r < 95 ? 7 : 6;
    std::string tags = R"([["t","topic-)" + std::to_string(rng() % topics) + "\"]";
    if (i >= roots && (kind != 1 || rng() % 3 == 0)) {
        const std::size_t root = rng() % roots;
        tags +=
            R"(,["e",")" + k.root_ids[root] + R"("],["p",")" + k.pubkeys[root % authors] + "\"]";
    }
    tags += "]";
    const std::string content =
        kind == 7 ? "+"
                  : "note " + std::to_string(i) +
                        ": a few words about the day, as most notes have, and a link or two";
    return R"({"id":")" + id + R"(","pubkey":")" + k.pubkeys[i % authors] + R"(","created_at":)" +
           std::to_string(1700000000 + i) + R"(,"kind":)" + std::to_string(kind) + R"(,"tags":)" +
           tags + R"(,"content":")" + content + R"(","sig":")" + hex(rng, 128) + "\"}";
}

struct million_store {
    std::filesystem::path dir;
    corpus_keys keys;
    double text_bytes_per_event = 0;
    std::string error;

    million_store() {
        const std::filesystem::path cache(NOSTR_BENCH_CACHE_DIR);
        dir = cache / "relay-1m";
        const std::filesystem::path done = cache / "relay-1m.done";
        // The corpus is made again to know its keys and sizes; it is stored
        // only when the cache has no store made to the end.
        const bool have = std::filesystem::exists(done);
        std::filesystem::create_directories(cache);
        if (!have) std::filesystem::remove_all(dir);
        store s;
        if (!have && !s.open(dir.string(), map_size_mib << 20)) {
            error = "cannot make the store";
            return;
        }
        if (!have) std::fprintf(stderr, "making %s (once) ...\n", dir.c_str());
        std::mt19937_64 rng(7);
        constexpr std::size_t group = 10'000;
        std::vector<std::string> texts;
        std::vector<json_ptr> trees;
        std::vector<put_item> items;
        double bytes = 0;
        for (std::size_t i = 0; i < total_events; ++i) {
            texts.push_back(event_text(i, rng, keys));
            bytes += static_cast<double>(texts.back().size());
            if (texts.size() == group || i + 1 == total_events) {
                if (!have) {
                    for (const std::string &t : texts) {
                        trees.emplace_back(cJSON_ParseWithLength(t.data(), t.size()));
                        items.push_back({trees.back().get(), t});
                    }
                    s.put_all(items);
                    for (const put_item &item : items)
                        if (item.result != nostr::detail::relay::put_result::stored) {
                            error = "the store refused an event";
                            return;
                        }
                }
                texts.clear();
                trees.clear();
                items.clear();
            }
        }
        text_bytes_per_event = bytes / static_cast<double>(total_events);
        if (!have) std::ofstream(done) << "1000000 events\n";
    }
};

million_store &corpus() {
    static million_store m;
    return m;
}

// The filter of query q (0 author, 1 #t, 2 #e) number n.
std::string filter_of(int q, std::size_t n) {
    const corpus_keys &k = corpus().keys;
    switch (q) {
    case 0:
        return R"({"authors":[")" + k.pubkeys[(n * 7919) % authors] + R"("],"limit":100})";
    case 1:
        return R"({"#t":["topic-)" + std::to_string((n * 104729) % topics) + R"("],"limit":100})";
    default:
        return R"({"#e":[")" + k.root_ids[(n * 15485863) % roots] + R"("]})";
    }
}

constexpr std::size_t query_count = 256;

double store_query_us(store &s, int q, std::size_t &found) {
    std::vector<json_ptr> filters;
    for (std::size_t n = 0; n < query_count; ++n)
        filters.emplace_back(cJSON_Parse(filter_of(q, n).c_str()));
    found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const json_ptr &f : filters)
        if (!s.query(f.get(), 500, [&](std::string_view) { ++found; })) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
               .count() /
           query_count;
}

double websocket_query_us(raw_ws::client &ws, int q, std::size_t &found) {
    std::vector<std::string> frames;
    const std::string close = raw_ws::frame(R"(["CLOSE","q"])");
    for (std::size_t n = 0; n < query_count; ++n)
        frames.push_back(raw_ws::frame(R"(["REQ","q",)" + filter_of(q, n) + "]"));
    found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &f : frames) {
        if (!ws.write_all(f)) return -1;
        bool eose = false;
        while (!eose)
            if (!ws.read_frames([&](std::string_view m) {
                    if (m.rfind("[\"EOSE\"", 0) == 0)
                        eose = true;
                    else if (m.rfind("[\"EVENT\"", 0) == 0)
                        ++found;
                }))
                return -1;
        if (!ws.write_all(close)) return -1;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
               .count() /
           query_count;
}

void BM_RelayQuery(benchmark::State &state) {
    million_store &m = corpus();
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    if (nostr_init() != NOSTR_SUCCESS) std::abort();
    const int q = static_cast<int>(state.range(0));
    store s;
    if (!s.open(m.dir.string(), map_size_mib << 20)) {
        state.SkipWithError("cannot open the store");
        return;
    }
    const std::string db = m.dir.string();
    nostr_relay_options options{};
    options.db_dir = db.c_str();
    options.map_size_mib = map_size_mib;
    nostr_relay *relay = nullptr;
    if (nostr_relay_start(&options, &relay) != NOSTR_SUCCESS) {
        state.SkipWithError("cannot start the relay");
        return;
    }
    {
        raw_ws::client ws(nostr_relay_port(relay));
        std::size_t found = 0, found_ws = 0;
        for (auto _ : state) {
            const double us = store_query_us(s, q, found);
            if (us < 0) state.SkipWithError("the store could not be read");
            state.SetIterationTime(us * 1e-6);
        }
        // Interleaved: store, WebSocket, WebSocket, store, ...
        std::vector<double> store_us, ws_us, ratio;
        for (int r = 0; r < 7; ++r) {
            double a = 0, b = 0;
            if (r % 2 == 0) {
                a = store_query_us(s, q, found);
                b = websocket_query_us(ws, q, found_ws);
            } else {
                b = websocket_query_us(ws, q, found_ws);
                a = store_query_us(s, q, found);
            }
            store_us.push_back(a);
            ws_us.push_back(b);
            ratio.push_back(b / a);
        }
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return v[v.size() / 2];
        };
        if (found != found_ws) state.SkipWithError("the store and the relay disagree");
        state.counters["store_us"] = median(store_us);
        state.counters["websocket_us"] = median(ws_us);
        state.counters["x_store"] = median(ratio);
        state.counters["events_per_query"] =
            static_cast<double>(found) / static_cast<double>(query_count);
    }
    nostr_relay_stop(relay);
}
BENCHMARK(BM_RelayQuery)
    ->ArgName("author_t_e")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_RelayStoreSize(benchmark::State &state) {
    million_store &m = corpus();
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    struct stat st {};
    for (auto _ : state)
        if (stat((m.dir / "data.mdb").c_str(), &st) != 0) state.SkipWithError("no data.mdb");
    const double n = static_cast<double>(total_events);
    state.counters["bytes_per_event"] = static_cast<double>(st.st_blocks) * 512.0 / n;
    state.counters["text_bytes_per_event"] = m.text_bytes_per_event;
    state.counters["x_text"] =
        static_cast<double>(st.st_blocks) * 512.0 / n / m.text_bytes_per_event;
}
BENCHMARK(BM_RelayStoreSize)->Iterations(1);

} // namespace
