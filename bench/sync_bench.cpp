// nostr_sync --down of a relay's events into an empty store, against a plain
// REQ download (pages of 100,000) of the same events from the same relay into
// an empty store, each event validated and stored the same way (in groups of
// 500); items are events. The relay is embedded, on a store of signed events made once into
// build/.../bench-cache (NOSTR_BENCH_SYNC_EVENTS of them, 100,000 by default).
//   taskset -c 2-5 build/bench/bin/nostr_bench --benchmark_filter=Sync
//     --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "relay/store.hpp"

#ifndef NOSTR_BENCH_CACHE_DIR
// Used when the build does not set the directory; being relative, it then depends on where the
// program is started.
#define NOSTR_BENCH_CACHE_DIR "bench-cache"
#endif

namespace {

using nostr::detail::json_ptr;
using nostr::detail::relay::put_item;
using nostr::detail::relay::put_result;
using nostr::detail::relay::store;

// In MiB, as the relay's option takes it; signed_store shifts it by 20 to get bytes, 8 GiB.
constexpr std::size_t map_size_mib = 8192;
constexpr std::size_t group = 500;

// atol gives 0 for text that is not a number, so an unset, unreadable, zero or negative value
// falls back to the default.
std::size_t event_count() {
    const char *n = std::getenv("NOSTR_BENCH_SYNC_EVENTS");
    const long v = n != nullptr ? std::atol(n) : 0;
    return v > 0 ? static_cast<std::size_t>(v) : 100'000;
}

// Stores the events of texts (the trees they parse to) in one group.
bool put_texts(store &s, const std::vector<std::string> &texts, std::size_t &stored) {
    // The items hold raw pointers into these trees, so the trees must live until put_all has
    // returned.
    std::vector<json_ptr> trees;
    std::vector<put_item> items;
    for (const std::string &t : texts) {
        trees.emplace_back(cJSON_ParseWithLength(t.data(), t.size()));
        items.push_back({trees.back().get(), t});
    }
    s.put_all(items);
    // put_all leaves its verdict in each item. A failed or full one ends the count at once; any
    // other result but stored is passed over without being counted, so callers compare stored with
    // the number they expect.
    for (const put_item &i : items) {
        if (i.result == put_result::failed || i.result == put_result::full) return false;
        stored += i.result == put_result::stored;
    }
    return true;
}

// The relay's store: notes of 200 authors, signed on every core, one second apart.
struct signed_store {
    // Initialised before the constructor body, which puts the count into the names of the
    // directory and the marker. Runs with different counts thus keep separate stores.
    std::size_t events = event_count();
    std::filesystem::path dir;
    std::string error;

    signed_store() {
        const std::filesystem::path cache(NOSTR_BENCH_CACHE_DIR);
        dir = cache / ("sync-" + std::to_string(events));
        const std::filesystem::path done = cache / ("sync-" + std::to_string(events) + ".done");
        // The marker is written last, so its presence means that a complete store was made. A run
        // that broke off leaves none, and the next one clears the directory and starts again.
        if (std::filesystem::exists(done)) return;
        if (nostr_init() != NOSTR_SUCCESS) {
            error = "nostr_init failed";
            return;
        }
        std::filesystem::create_directories(cache);
        std::filesystem::remove_all(dir);
        std::fprintf(stderr, "making %s (once) ...\n", dir.c_str());
        // Sized in advance so that each thread writes only its own elements and needs no lock; the
        // vector must not grow while they run.
        std::vector<std::string> texts(events);
        // hardware_concurrency may return 0 when the number is not known, hence the lower bound of
        // one.
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Threads take interleaved events: with four, thread 1 signs 1, 5, 9 and so on.
                for (std::size_t i = t; i < events; i += threads) {
                    // The last two bytes give the keys 257 to 456, so none is zero. Events 0 and
                    // 200 share a key, which makes 200 authors.
                    std::array<unsigned char, 32> key{};
                    key[30] = 1;
                    key[31] = static_cast<unsigned char>(1 + i % 200);
                    const std::string content =
                        "note " + std::to_string(i) +
                        ": a few words about the day, as most notes have, and a link or two";
                    json_ptr e(nostr_create_and_sign_event(1, content.c_str(), nullptr, key.data(),
                                                           1700000000 + i));
                    const std::unique_ptr<char, decltype(&cJSON_free)> text(
                        e ? cJSON_PrintUnformatted(e.get()) : nullptr, &cJSON_free);
                    // An event that could not be signed or printed leaves its slot empty.
                    if (text) texts[i] = text.get();
                }
            });
        for (std::thread &t : pool)
            t.join();
        store s;
        if (!s.open(dir.string(), map_size_mib << 20)) {
            error = "cannot make the store";
            return;
        }
        std::size_t stored = 0;
        // The default 100,000 events go in as ten parts; min shortens the last part when the count
        // is not a multiple of 10,000.
        for (std::size_t at = 0; at < events; at += 10'000) {
            const std::vector<std::string> part(
                texts.begin() + static_cast<std::ptrdiff_t>(at),
                texts.begin() + static_cast<std::ptrdiff_t>(std::min(events, at + 10'000)));
            if (!put_texts(s, part, stored)) break;
        }
        // Also catches the early break above, since stored then falls short of events.
        if (stored != events) {
            error = "the store refused events";
            return;
        }
        std::ofstream(done) << events << " events\n";
    }
};

// Made on the first call and shared by both benchmarks. They reach it before their timed loops, so
// making the store is not measured.
signed_store &corpus() {
    static signed_store m;
    return m;
}

// The relay on the corpus, for the whole run.
struct running_relay {
    // An empty url is the sign of failure: the benchmarks test it and skip, while the reason goes
    // to stderr.
    nostr_relay *relay = nullptr;
    std::string url;
    running_relay() {
        // Must come before the relay starts: the constructor behind it fills the directory through
        // a local store, which is closed again by the time corpus() returns.
        signed_store &m = corpus();
        if (!m.error.empty()) std::fprintf(stderr, "%s\n", m.error.c_str());
        if (!m.error.empty() || nostr_init() != NOSTR_SUCCESS) return;
        // Static, so that the pointer placed in the options stays valid after this constructor
        // returns.
        static const std::string db = m.dir.string();
        nostr_relay_options o{};
        o.db_dir = db.c_str();
        o.map_size_mib = map_size_mib;
        o.max_limit = 100000;                    // a REQ's page
        o.negentropy_max_records = m.events + 1; // and one NEG-OPEN
        if (nostr_relay_start(&o, &relay) == NOSTR_SUCCESS)
            url = "ws://127.0.0.1:" + std::to_string(nostr_relay_port(relay));
    }
};

running_relay &relay() {
    static running_relay r;
    return r;
}

// Removes what an earlier run left, which is no error if there is nothing, and returns the path
// without creating the directory.
std::filesystem::path fresh_dir(const char *name) {
    const std::filesystem::path d = std::filesystem::path(NOSTR_BENCH_CACHE_DIR) / name;
    std::filesystem::remove_all(d);
    return d;
}

void BM_SyncDown(benchmark::State &state) {
    running_relay &r = relay();
    if (r.url.empty()) {
        state.SkipWithError("no relay");
        return;
    }
    const std::size_t n = corpus().events;
    for (auto _ : state) {
        // Deleting the previous target can take long and is no part of a sync, so the clock stops
        // for it.
        state.PauseTiming();
        const std::string dir = fresh_dir("sync-down-target").string();
        state.ResumeTiming();
        nostr_sync_summary s{};
        // Success alone is not enough: the target starts empty, so a full sync must have
        // downloaded all n events.
        if (nostr_sync(r.url.c_str(), dir.c_str(), nullptr, NOSTR_SYNC_DOWN, 60000, &s) !=
                NOSTR_SUCCESS ||
            s.downloaded != n) {
            state.SkipWithError(s.reason[0] != '\0' ? s.reason : "not every event came");
            return;
        }
        state.counters["rounds"] = static_cast<double>(s.rounds);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// The reference: REQs for everything, a page at a time, each event
// validated and stored in groups as nostr_sync stores what it fetches.
void BM_SyncReqDownload(benchmark::State &state) {
    running_relay &r = relay();
    if (r.url.empty()) {
        state.SkipWithError("no relay");
        return;
    }
    const std::size_t n = corpus().events;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string dir = fresh_dir("req-down-target").string();
        state.ResumeTiming();
        // The store is opened and the connection made while the clock runs, because nostr_sync is
        // given only a directory and a URL and does both within its own time.
        store local;
        nostr_ws *ws = nullptr;
        // The size_t matters: 16 << 30 does not fit in a 32-bit int.
        if (!local.open(dir, std::size_t{16} << 30) ||
            nostr_ws_connect(r.url.c_str(), 10000, &ws) != NOSTR_SUCCESS) {
            state.SkipWithError("cannot connect or open the store");
            return;
        }
        std::vector<std::string> texts;
        std::size_t stored = 0;
        // Pages of at most 100,000, newest first, each older than the last:
        // a REQ reads only so many index entries.
        long long until = -1;
        // Asks for pages until one brings no valid event. If the first page holds all 100,000
        // events, until drops to 1699999999 and a second, empty page ends the loop.
        for (bool more = true; more;) {
            more = false;
            std::string req = "[\"REQ\",\"page\",{\"limit\":100000";
            if (until >= 0) req += ",\"until\":" + std::to_string(until);
            req += "}]";
            nostr_ws_send(ws, req.data(), req.size(), 10000);
            // Reads one page, up to EOSE or a failed receive. Other messages, and any that do not
            // parse, are skipped: the cJSON getters return null for a null tree, so type is null.
            for (;;) {
                char *text = nullptr;
                std::size_t len = 0;
                if (nostr_ws_receive(ws, 60000, &text, &len) != NOSTR_SUCCESS) break;
                json_ptr m(cJSON_ParseWithLength(text, len));
                // The tree has its own copies of the strings, so the text can go at once.
                nostr_ws_free(text);
                const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
                if (type != nullptr && std::strcmp(type, "EOSE") == 0) break;
                if (type == nullptr || std::strcmp(type, "EVENT") != 0) continue;
                const cJSON *event = cJSON_GetArrayItem(m.get(), 2);
                if (nostr_validate_event(event) != NOSTR_SUCCESS) continue;
                more = true;
                const auto at = static_cast<long long>(
                    cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "created_at")));
                // until is inclusive, so the next page starts one second below the oldest event
                // seen. This loses nothing only because no two events of the corpus share a
                // created_at.
                if (until < 0 || at - 1 < until) until = at - 1;
                // The tree ends with this pass of the loop, while the event waits for its group,
                // so it is kept as text.
                const std::unique_ptr<char, decltype(&cJSON_free)> printed(
                    cJSON_PrintUnformatted(event), &cJSON_free);
                texts.emplace_back(printed.get());
                if (texts.size() == group) {
                    put_texts(local, texts, stored);
                    texts.clear();
                }
            }
            // After EOSE a subscription stays open for new events; closing it frees the id for the
            // next page.
            const std::string close = "[\"CLOSE\",\"page\"]";
            nostr_ws_send(ws, close.data(), close.size(), 10000);
        }
        // Stores the last group of fewer than 500, which is empty when the count divides evenly.
        put_texts(local, texts, stored);
        nostr_ws_close(ws);
        // The results of put_texts are not looked at above; a refused event shows up here as a
        // short count.
        if (stored != n) {
            state.SkipWithError("not every event came");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// One iteration is a whole download, so samples come from repetitions. Real time is used because
// much of the work is done in the relay's threads or spent waiting on the socket, which this
// thread's CPU time would miss.
BENCHMARK(BM_SyncDown)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SyncReqDownload)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
