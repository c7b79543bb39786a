// Queries of the relay's store holding 1,000,000 events, and its size:
//  - one author's last 100 events (1,000 authors of 1,000 events each), a
//    #t query (1,000 topics; the newest 100) and an #e query (a thread root
//    with about 30 replies and reactions), each through store::query and end
//    to end as a REQ over a WebSocket to an embedded relay on the same store
//    (until EOSE); microseconds per query, and x_store, the WebSocket's time
//    over the store's for the same queries;
//  - the store's bytes on disk per event, and that over the event's text;
//  - the author and #t queries against REQs for the same events by id;
//  - a publisher's OK latency, idle and while 8 connections run large REQs;
//  - author REQs per second from 1 and from 8 connections.
// The store is made once with the store itself (not through the WebSocket)
// into build/.../bench-cache and kept for later runs (a few minutes the first
// time). The events have the shape and sizes of real ones; their signatures
// are not checked by the store and are random.
//   taskset -c 2 build/bench/bin/nostr_bench --benchmark_filter=RelayQuery
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

double filters_store_us(store &s, const std::vector<std::string> &texts, std::size_t &found) {
    std::vector<json_ptr> filters;
    for (const std::string &t : texts)
        filters.emplace_back(cJSON_Parse(t.c_str()));
    found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const json_ptr &f : filters)
        if (!s.query(f.get(), 500, [&](std::string_view) { ++found; })) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
               .count() /
           static_cast<double>(texts.size());
}

double filters_websocket_us(raw_ws::client &ws, const std::vector<std::string> &texts,
                            std::size_t &found) {
    std::vector<std::string> frames;
    const std::string close = raw_ws::frame(R"(["CLOSE","q"])");
    for (const std::string &t : texts)
        frames.push_back(raw_ws::frame(R"(["REQ","q",)" + t + "]"));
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
           static_cast<double>(texts.size());
}

std::vector<std::string> filters_of(int q) {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < query_count; ++n)
        out.push_back(filter_of(q, n));
    return out;
}

double store_query_us(store &s, int q, std::size_t &found) {
    return filters_store_us(s, filters_of(q), found);
}

double websocket_query_us(raw_ws::client &ws, int q, std::size_t &found) {
    return filters_websocket_us(ws, filters_of(q), found);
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
    options.requests_per_second = 1000000; // the benchmark's pace is no abuse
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

// The ids of the events query q number n answers, as a filter of ids.
std::string ids_filter_of(store &s, int q, std::size_t n) {
    json_ptr f(cJSON_Parse(filter_of(q, n).c_str()));
    std::string out = R"({"ids":[)";
    bool first = true;
    s.query(f.get(), 500, [&](std::string_view text) {
        const std::size_t at = text.find("\"id\":\"");
        if (at == std::string_view::npos) return;
        out += first ? "\"" : ",\"";
        out.append(text.substr(at + 6, 64));
        out += "\"";
        first = false;
    });
    return out + "]}";
}

double median_of(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One author's newest 100 (0) and a #t topic's (1), against a REQ for the
// same events by their ids: through the store, and over WebSocket until EOSE.
void BM_RelayQueryAgainstIds(benchmark::State &state) {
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
    std::vector<std::string> by_query, by_ids;
    for (std::size_t n = 0; n < query_count; ++n) {
        by_query.push_back(filter_of(q, n));
        by_ids.push_back(ids_filter_of(s, q, n));
    }
    const std::string db = m.dir.string();
    nostr_relay_options options{};
    options.db_dir = db.c_str();
    options.map_size_mib = map_size_mib;
    options.requests_per_second = 1000000; // the benchmark's pace is no abuse
    nostr_relay *relay = nullptr;
    if (nostr_relay_start(&options, &relay) != NOSTR_SUCCESS) {
        state.SkipWithError("cannot start the relay");
        return;
    }
    {
        raw_ws::client ws(nostr_relay_port(relay));
        std::size_t a = 0, b = 0;
        for (auto _ : state)
            state.SetIterationTime(filters_store_us(s, by_query, a) * 1e-6);
        std::vector<double> store_q, store_i, ws_q, ws_i, x_store, x_ws;
        for (int r = 0; r < 7; ++r) {
            store_q.push_back(filters_store_us(s, by_query, a));
            store_i.push_back(filters_store_us(s, by_ids, b));
            if (a != b) state.SkipWithError("the ids filters found other events");
            ws_i.push_back(filters_websocket_us(ws, by_ids, b));
            ws_q.push_back(filters_websocket_us(ws, by_query, a));
            if (a != b) state.SkipWithError("the ids REQs found other events");
            x_store.push_back(store_q.back() / store_i.back());
            x_ws.push_back(ws_q.back() / ws_i.back());
        }
        state.counters["store_us"] = median_of(store_q);
        state.counters["store_ids_us"] = median_of(store_i);
        state.counters["x_ids_store"] = median_of(x_store);
        state.counters["websocket_us"] = median_of(ws_q);
        state.counters["websocket_ids_us"] = median_of(ws_i);
        state.counters["x_ids_websocket"] = median_of(x_ws);
    }
    nostr_relay_stop(relay);
}
BENCHMARK(BM_RelayQueryAgainstIds)
    ->ArgName("author_t")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Connections that each send REQs and read the answers, until stop.
struct req_load {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> reqs{0};
    std::vector<std::thread> threads;

    req_load(int port, int connections, std::vector<std::string> filters) {
        for (int c = 0; c < connections; ++c)
            threads.emplace_back([this, port, c, filters] {
                raw_ws::client ws(port);
                if (!ws.ok()) return;
                for (std::size_t n = static_cast<std::size_t>(c); !stop.load(); ++n) {
                    const std::string &f = filters[n % filters.size()];
                    if (!ws.write_all(raw_ws::frame(R"(["REQ","l",)" + f + "]"))) return;
                    bool eose = false;
                    while (!eose)
                        if (!ws.read_frames([&](std::string_view m) {
                                eose = eose || m.rfind("[\"EOSE\"", 0) == 0;
                            }))
                            return;
                    ++reqs;
                }
            });
    }
    ~req_load() {
        stop.store(true);
        for (std::thread &t : threads)
            t.join();
    }
};

// The process's anonymous resident memory in MiB (what the heap holds; the
// store's mapped pages are not counted).
double anon_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
    return 0;
}

// A publisher's OK latency (p50 and p99 over 400 EVENTs sent one at a time)
// with the relay idle, and while 8 connections run large REQs (the newest
// 500 notes, the newest 500 reactions and a topic's reposts, one after the
// other as fast as they are answered); x_idle is the loaded p99 over the
// idle one.
void BM_RelayOkLatencyUnderQueries(benchmark::State &state) {
    million_store &m = corpus();
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    if (nostr_init() != NOSTR_SUCCESS) std::abort();
    constexpr int per_round = 400;
    std::array<unsigned char, 32> key{};
    key[31] = 7;
    const std::time_t base = std::time(nullptr);
    std::vector<std::string> frames;
    for (int i = 0; i < 2 * per_round; ++i) {
        json_ptr e(nostr_create_and_sign_event(1, ("ok latency " + std::to_string(i)).c_str(),
                                               nullptr, key.data(), base + i));
        const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(e.get()),
                                                                &cJSON_free);
        frames.push_back(raw_ws::frame(std::string(R"(["EVENT",)") + text.get() + "]"));
    }
    const std::string db = m.dir.string();
    nostr_relay_options options{};
    options.db_dir = db.c_str();
    options.map_size_mib = map_size_mib;
    options.requests_per_second = 1000000; // the benchmark's pace is no abuse
    nostr_relay *relay = nullptr;
    if (nostr_relay_start(&options, &relay) != NOSTR_SUCCESS) {
        state.SkipWithError("cannot start the relay");
        return;
    }
    const int port = nostr_relay_port(relay);
    {
        raw_ws::client pub(port);
        auto round = [&](int first, double &p50, double &p99) {
            std::vector<double> us;
            for (int i = first; i < first + per_round; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (!pub.write_all(frames[static_cast<std::size_t>(i)])) return false;
                bool ok = false;
                while (!ok)
                    if (!pub.read_frames(
                            [&](std::string_view f) { ok = ok || f.rfind("[\"OK\"", 0) == 0; }))
                        return false;
                us.push_back(std::chrono::duration<double, std::micro>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
            }
            std::sort(us.begin(), us.end());
            p50 = us[us.size() / 2];
            p99 = us[us.size() * 99 / 100];
            return true;
        };
        double idle50 = 0, idle99 = 0, load50 = 0, load99 = 0, reqs_per_s = 0, rss_before = 0,
               rss_after = 0;
        for (auto _ : state) {
            rss_before = anon_rss_mib();
            if (!round(0, idle50, idle99)) state.SkipWithError("the publisher lost its relay");
            std::vector<std::string> large;
            for (std::size_t t = 0; t < 16; ++t)
                large.push_back(R"({"kinds":[1],"limit":500},{"kinds":[7],"limit":500},)"
                                R"({"#t":["topic-)" +
                                std::to_string(t * 61 % topics) + R"("],"kinds":[6]})");
            req_load load(port, 8, large);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::size_t before = load.reqs.load();
            const auto start = std::chrono::steady_clock::now();
            if (!round(per_round, load50, load99))
                state.SkipWithError("the publisher lost its relay");
            reqs_per_s =
                static_cast<double>(load.reqs.load() - before) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rss_after = anon_rss_mib();
        state.counters["idle_p50_us"] = idle50;
        state.counters["idle_p99_us"] = idle99;
        state.counters["loaded_p50_us"] = load50;
        state.counters["loaded_p99_us"] = load99;
        state.counters["x_idle"] = load99 / idle99;
        state.counters["large_reqs_per_s"] = reqs_per_s;
        state.counters["anon_rss_mib_before"] = rss_before;
        state.counters["anon_rss_mib_after"] = rss_after;
    }
    nostr_relay_stop(relay);
}
BENCHMARK(BM_RelayOkLatencyUnderQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

// Author REQs (the newest 100) per second from 1 and from 8 connections.
void BM_RelayReqScaling(benchmark::State &state) {
    million_store &m = corpus();
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    if (nostr_init() != NOSTR_SUCCESS) std::abort();
    const std::string db = m.dir.string();
    nostr_relay_options options{};
    options.db_dir = db.c_str();
    options.map_size_mib = map_size_mib;
    options.requests_per_second = 1000000; // the benchmark's pace is no abuse
    nostr_relay *relay = nullptr;
    if (nostr_relay_start(&options, &relay) != NOSTR_SUCCESS) {
        state.SkipWithError("cannot start the relay");
        return;
    }
    std::vector<std::string> filters;
    for (std::size_t n = 0; n < query_count; ++n)
        filters.push_back(filter_of(0, n));
    auto rate = [&](int connections) {
        req_load load(nostr_relay_port(relay), connections, filters);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t before = load.reqs.load();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return static_cast<double>(load.reqs.load() - before) / 2.0;
    };
    double one = 0, eight = 0;
    for (auto _ : state) {
        one = rate(1);
        eight = rate(8);
    }
    state.counters["reqs_per_s_1"] = one;
    state.counters["reqs_per_s_8"] = eight;
    state.counters["x_one"] = eight / one;
    nostr_relay_stop(relay);
}
BENCHMARK(BM_RelayReqScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
