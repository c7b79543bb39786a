// The relay on PostgreSQL against the relay on LMDB, in one run on the same
// cores: a PostgreSQL 15 server of the run's own (tests/pg, with fsync on,
// as a real one), 1, 2 and 4 relay front-ends in this process on one
// database, sixteen connections spread over them publishing 8,000 small
// signed events by 500 authors (signed and framed before timing), each
// connection keeping 200 EVENTs unanswered; an event counts when its OK
// true came, after its commit. Then the queries of a relay's usual REQs
// over the loaded stores, and the bytes each store takes per event.
//
//   taskset -c 2-5 build/bench/bin/nostr_bench --benchmark_filter=RelayPostgres
// Counters: x_pg1, x_pg2, x_pg4 the median over interleaved rounds of the
// rate with 1, 2 or 4 front-ends over LMDB's; *_events_per_s the rates;
// req_us_* the median microseconds of each REQ on each store, and
// bytes_per_event_* their sizes over the events stored.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/pg/pg_server.hpp"
#include "../tests/tool/raw_websocket.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "relay/open_store.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int connections = 16;
constexpr std::size_t total_events = 8000;
constexpr std::size_t authors = 500;
constexpr std::size_t window = 200;

struct corpus {
    std::vector<std::string> texts, frames, author_hex;
    corpus() {
        if (nostr_init() != NOSTR_SUCCESS) std::abort();
        for (std::size_t i = 0; i < total_events; ++i) {
            std::array<unsigned char, 32> key{};
            key[0] = 0x23;
            key[30] = static_cast<unsigned char>((i % authors) >> 8);
            key[31] = static_cast<unsigned char>(i % authors + 1);
            const std::string tags_text =
                R"([["t",")" + std::string(i % 3 == 0 ? "nostr" : "other") +
                R"("],["p","aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4"]])";
            const nostr::detail::json_ptr tags(cJSON_Parse(tags_text.c_str()));
            const std::string content = "a short note, number " + std::to_string(i) +
                                        ", about as long as most notes are on a relay";
            nostr::detail::json_ptr e(nostr_create_and_sign_event(
                1, content.c_str(), tags.get(), key.data(), 1700000000 + static_cast<long>(i)));
            if (!e) std::abort();
            nostr::detail::json_text t(cJSON_PrintUnformatted(e.get()));
            texts.emplace_back(t.get());
            frames.push_back(raw_ws::frame("[\"EVENT\"," + texts.back() + "]"));
            if (i < authors)
                author_hex.emplace_back(
                    cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e.get(), "pubkey")));
        }
    }
};

const corpus &events() {
    static const corpus c;
    return c;
}

pg_test::server &server() {
    static pg_test::server s(true);
    return s;
}

// One connection's share, at most window unanswered; the events accepted.
std::size_t publish(raw_ws::client &ws, const corpus &c, std::size_t first, std::size_t last) {
    std::size_t sent = first, answered = 0, accepted = 0;
    const std::size_t total = last - first;
    std::string out;
    while (answered < total) {
        out.clear();
        while (sent < last && sent - first - answered < window)
            out += c.frames[sent++];
        if (!out.empty() && !ws.write_all(out)) break;
        if (!ws.read_frames([&](std::string_view m) {
                if (m.rfind("[\"OK\"", 0) != 0) return;
                ++answered;
                accepted += m.find("\",true,") != std::string_view::npos;
            }))
            break;
    }
    return accepted;
}

struct round_result {
    double rate = 0; // events per second accepted
    std::string db;  // where they are
};

// All the events through `front_ends` relays on db.
round_result ingest(const std::string &db, int front_ends) {
    const corpus &c = events();
    std::vector<nostr_relay *> relays;
    for (int i = 0; i < front_ends; ++i) {
        nostr_relay_options options{};
        options.db_dir = db.c_str();
        options.events_per_second = 1000000;
        nostr_relay *r = nullptr;
        if (nostr_relay_start(&options, &r) != NOSTR_SUCCESS) std::abort();
        relays.push_back(r);
    }
    std::vector<std::unique_ptr<raw_ws::client>> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<raw_ws::client>(
            nostr_relay_port(relays[static_cast<std::size_t>(i % front_ends)])));
        if (!clients.back()->ok()) std::abort();
    }
    std::atomic<std::size_t> accepted{0};
    const auto start = clock_type::now();
    std::vector<std::thread> threads;
    const std::size_t share = c.frames.size() / connections;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&, i] {
            accepted +=
                publish(*clients[static_cast<std::size_t>(i)], c, i * share, (i + 1) * share);
        });
    for (std::thread &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    clients.clear();
    for (nostr_relay *r : relays)
        nostr_relay_stop(r);
    if (accepted.load() != share * connections) std::abort();
    return {static_cast<double>(accepted.load()) / seconds, db};
}

std::string new_lmdb() {
    static int serial = 0;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("nostr_bench_pg_lmdb_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(dir);
    return dir.string();
}

std::string id_of(const std::string &text) {
    const nostr::detail::json_ptr e(cJSON_Parse(text.c_str()));
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e.get(), "id"));
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Median microseconds of a REQ of these filters on the store at db, its
// answer read whole.
double req_us(nostr::detail::relay::event_store &s, const std::string &filter) {
    const nostr::detail::json_ptr f(cJSON_Parse(filter.c_str()));
    std::vector<double> us;
    std::size_t got = 0;
    for (int i = 0; i < 31; ++i) {
        const auto start = clock_type::now();
        got = 0;
        if (!s.query(f.get(), 500, [&](std::string_view) { ++got; })) return -1;
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    return got == 0 ? -1 : median(us);
}

void BM_RelayPostgres(benchmark::State &state) {
    const corpus &c = events();
    if (!server().ok()) {
        state.SkipWithError(server().why().c_str());
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(static_cast<double>(total_events) /
                               ingest(server().new_database(), 1).rate);
    // Interleaved rounds, the order turning each round.
    constexpr int rounds = 5;
    std::vector<double> lmdb, pg[3], ratio[3];
    std::string loaded_lmdb, loaded_pg;
    const int front_ends[] = {1, 2, 4};
    for (int i = 0; i < rounds; ++i) {
        double rates[4] = {};
        for (int k = 0; k < 4; ++k) {
            const int which = (k + i) % 4;
            if (which == 3) {
                const std::string dir = new_lmdb();
                rates[3] = ingest(dir, 1).rate;
                if (loaded_lmdb.empty())
                    loaded_lmdb = dir;
                else
                    std::filesystem::remove_all(dir);
            } else {
                const round_result r = ingest(server().new_database(), front_ends[which]);
                rates[which] = r.rate;
                if (loaded_pg.empty()) loaded_pg = r.db;
            }
        }
        lmdb.push_back(rates[3]);
        for (int k = 0; k < 3; ++k) {
            pg[k].push_back(rates[k]);
            ratio[k].push_back(rates[k] / rates[3]);
        }
    }
    state.counters["lmdb_events_per_s"] = median(lmdb);
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(front_ends[k]);
        state.counters["pg" + n + "_events_per_s"] = median(pg[k]);
        state.counters["x_pg" + n] = median(ratio[k]);
    }

    // REQs over the loaded stores.
    std::string why;
    nostr::detail::relay::store_place lmdb_place{loaded_lmdb, "", std::size_t{1} << 30, 0};
    nostr::detail::relay::store_place pg_place{loaded_pg, "", 0, 0};
    pg_place.live = false;
    const auto l = nostr::detail::relay::open_event_store(lmdb_place, why);
    const auto p = nostr::detail::relay::open_event_store(pg_place, why);
    if (!l || !p) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string author = c.author_hex[7];
    const std::pair<const char *, std::string> queries[] = {
        {"recent", R"({"kinds":[1],"limit":500})"},
        {"author", R"({"authors":[")" + author + R"("],"limit":100})"},
        {"tag", R"({"#t":["nostr"],"limit":100})"},
        {"tag_kind", R"({"#t":["other"],"kinds":[1],"since":1700004000,"limit":50})"},
        {"id", R"({"ids":[")" + id_of(c.texts[1234]) + R"("]})"},
    };
    for (const auto &[name, filter] : queries) {
        const double on_lmdb = req_us(*l, filter), on_pg = req_us(*p, filter);
        if (on_lmdb < 0 || on_pg < 0) {
            state.SkipWithError((std::string("no answer to ") + filter).c_str());
            return;
        }
        state.counters[std::string("req_us_lmdb_") + name] = on_lmdb;
        state.counters[std::string("req_us_pg_") + name] = on_pg;
    }
    state.counters["bytes_per_event_lmdb"] =
        static_cast<double>(l->size_bytes()) / static_cast<double>(total_events);
    state.counters["bytes_per_event_pg"] =
        static_cast<double>(p->size_bytes()) / static_cast<double>(total_events);
    std::filesystem::remove_all(loaded_lmdb);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total_events));
}
BENCHMARK(BM_RelayPostgres)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
