// The relay's ingest against batch validation on the same cores: sixteen
// connections publish small signed events (signed and framed before timing)
// to an embedded relay on a new store in the temporary directory, each
// keeping 200 EVENTs unanswered; an event counts when its OK true came, that
// is after the commit holding it reached the disk. The reference is
// nostr_validate_events on the same events with one thread per core.
//
// The relay takes one validator per core the process may run on, and the
// batch as many threads, so pin the whole run to the core set to compare:
//   taskset -c 2-5 build/bench/bin/nostr_bench --benchmark_filter=RelayIngest
// Counters: x_batch is the median over interleaved rounds of the relay's
// events per second over the batch's; x_batch_cpu the batch's processor time
// per event over the relay's (clients included), which a machine shared with
// other work disturbs less; events_per_commit how many events one
// transaction (one sync) held.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/tool/raw_websocket.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "relay/ingest.hpp"
#include "relay/store.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int connections = 16;
constexpr std::size_t events_per_round = 16000;
constexpr std::size_t authors = 500;
constexpr std::size_t window = 200;

struct corpus {
    std::vector<std::string> texts;
    std::vector<std::string> frames; // ["EVENT",...] as masked frames
    corpus() {
        if (nostr_init() != NOSTR_SUCCESS) std::abort();
        const nostr::detail::json_ptr tags(cJSON_Parse(
            R"([["t","nostr"],["p","aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4"]])"));
        for (std::size_t i = 0; i < events_per_round; ++i) {
            std::array<unsigned char, 32> key{};
            key[0] = 0x22;
            key[30] = static_cast<unsigned char>((i % authors) >> 8);
            key[31] = static_cast<unsigned char>(i % authors + 1);
            const std::string content = "a short note, number " + std::to_string(i) +
                                        ", about as long as most notes are on a relay";
            nostr::detail::json_ptr e(nostr_create_and_sign_event(
                1, content.c_str(), tags.get(), key.data(), 1700000000 + static_cast<long>(i)));
            if (!e) std::abort();
            nostr::detail::json_text t(cJSON_PrintUnformatted(e.get()));
            texts.emplace_back(t.get());
            frames.push_back(raw_ws::frame("[\"EVENT\"," + texts.back() + "]"));
        }
    }
};

const corpus &events() {
    static const corpus c;
    return c;
}

// One connection's share: frames first..last, at most window unanswered.
// Returns the events acknowledged with OK true.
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

// The process's processor time so far (all threads, user and system).
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Processor seconds of this process's threads whose names start with prefix
// (the relay names its threads relay-serve, relay-validate, relay-write).
double thread_cpu_seconds(const std::string &prefix) {
    double total = 0;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.compare(open + 1, prefix.size(), prefix) != 0) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        total += (utime + stime) / tick;
    }
    return total;
}

struct round_result {
    double seconds = 0;
    double cpu = 0;
    double serve = 0, validate = 0, write = 0, clients = 0; // processor seconds
    std::size_t accepted = 0;
    std::uint64_t commits = 0;
};

// plugin: a write-policy program for the relay, or null.
round_result relay_round(const char *plugin = nullptr) {
    const corpus &c = events();
    static int serial = 0;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("nostr_bench_ingest_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(dir);
    const std::string db = dir.string();
    nostr_relay_options options{};
    options.db_dir = db.c_str();
    options.events_per_second = 1000000;
    options.plugin = plugin;
    nostr_relay *relay = nullptr;
    round_result r;
    if (nostr_relay_start(&options, &relay) != NOSTR_SUCCESS) return r;
    std::vector<std::unique_ptr<raw_ws::client>> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<raw_ws::client>(nostr_relay_port(relay)));
        if (!clients.back()->ok()) std::abort();
    }
    std::atomic<std::size_t> accepted{0};
    std::atomic<double> client_cpu{0};
    const auto start = clock_type::now();
    const double cpu_start = cpu_seconds();
    std::vector<std::thread> threads;
    const std::size_t share = c.frames.size() / connections;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&, i] {
            accepted +=
                publish(*clients[static_cast<std::size_t>(i)], c, i * share, (i + 1) * share);
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            double seen = client_cpu.load();
            while (!client_cpu.compare_exchange_weak(seen,
                                                     seen + static_cast<double>(t.tv_sec) +
                                                         static_cast<double>(t.tv_nsec) * 1e-9)) {
            }
        });
    for (std::thread &t : threads)
        t.join();
    r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    r.cpu = cpu_seconds() - cpu_start;
    r.accepted = accepted.load();
    r.serve = thread_cpu_seconds("relay-serve");
    r.validate = thread_cpu_seconds("relay-validate");
    r.write = thread_cpu_seconds("relay-write");
    r.clients = client_cpu.load();
    clients.clear();
    nostr_relay_stop(relay);
    {
        nostr::detail::relay::store s;
        if (s.open(db, std::size_t{1} << 30)) r.commits = s.commits();
    }
    std::filesystem::remove_all(dir);
    return r;
}

// Wall and processor seconds of the batch over the corpus.
std::pair<double, double> batch_seconds() {
    const corpus &c = events();
    std::vector<const char *> texts;
    std::vector<std::size_t> lengths;
    for (const std::string &t : c.texts) {
        texts.push_back(t.data());
        lengths.push_back(t.size());
    }
    std::vector<int> results(texts.size());
    const auto start = clock_type::now();
    const double cpu_start = cpu_seconds();
    nostr_validate_events(texts.data(), lengths.data(), texts.size(), results.data(),
                          nostr::detail::relay::usable_cores());
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    for (int r : results)
        if (r != 0) std::abort();
    return {s, cpu};
}

void BM_RelayIngest(benchmark::State &state) {
    const corpus &c = events();
    const std::size_t total = c.frames.size() / connections * connections;
    for (auto _ : state) {
        const round_result r = relay_round();
        if (r.accepted != total) {
            state.SkipWithError("the relay did not accept every event");
            return;
        }
        state.SetIterationTime(r.seconds);
    }
    // Interleaved rounds, alternating which goes first.
    constexpr int rounds = 7;
    std::vector<double> ratios, cpu_ratios, per_commit, relay_rates, batch_rates, relay_cores,
        batch_cores, serve_us, validate_us, write_us, client_us, batch_us;
    for (int i = 0; i < rounds; ++i) {
        round_result r;
        std::pair<double, double> b;
        if (i % 2 == 0) {
            r = relay_round();
            b = batch_seconds();
        } else {
            b = batch_seconds();
            r = relay_round();
        }
        const double relay_rate = static_cast<double>(r.accepted) / r.seconds;
        const double batch_rate = static_cast<double>(c.texts.size()) / b.first;
        ratios.push_back(relay_rate / batch_rate);
        // Processor time per event, batch over relay: what the ratio would be
        // with the cores to itself.
        cpu_ratios.push_back((b.second / static_cast<double>(c.texts.size())) /
                             (r.cpu / static_cast<double>(r.accepted)));
        relay_rates.push_back(relay_rate);
        relay_cores.push_back(r.cpu / r.seconds);
        const double n = static_cast<double>(r.accepted);
        serve_us.push_back(r.serve / n * 1e6);
        validate_us.push_back(r.validate / n * 1e6);
        write_us.push_back(r.write / n * 1e6);
        client_us.push_back(r.clients / n * 1e6);
        batch_us.push_back(b.second / static_cast<double>(c.texts.size()) * 1e6);
        batch_cores.push_back(b.second / b.first);
        batch_rates.push_back(batch_rate);
        // The store's first transaction made its tables.
        per_commit.push_back(static_cast<double>(r.accepted) /
                             static_cast<double>(std::max<std::uint64_t>(1, r.commits - 1)));
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["x_batch"] = median(ratios);
    state.counters["x_batch_cpu"] = median(cpu_ratios);
    state.counters["relay_events_per_s"] = median(relay_rates);
    state.counters["batch_events_per_s"] = median(batch_rates);
    state.counters["events_per_commit"] = median(per_commit);
    // Cores busy on average: the relay's, clients included, and the batch's.
    state.counters["relay_cores_busy"] = median(relay_cores);
    // Processor microseconds per event: the batch's, and the relay's threads'
    // (coarse: the kernel counts in ticks).
    state.counters["us_batch"] = median(batch_us);
    state.counters["us_validate"] = median(validate_us);
    state.counters["us_write"] = median(write_us);
    state.counters["us_serve"] = median(serve_us);
    state.counters["us_clients"] = median(client_us);
    state.counters["batch_cores_busy"] = median(batch_cores);
    state.counters["cores"] = nostr::detail::relay::usable_cores();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_RelayIngest)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef NOSTR_ACCEPT_ALL_PLUGIN_PATH
// The same ingest through a write-policy plugin that accepts every event
// (bench/plugin/accept_all_plugin.cpp, answering each batch of lines it reads
// at once), against the relay without one. x_no_plugin is the median over
// interleaved rounds of the rate with the plugin over the rate without.
void BM_RelayIngestPlugin(benchmark::State &state) {
    const corpus &c = events();
    const std::size_t total = c.frames.size() / connections * connections;
    for (auto _ : state) {
        const round_result r = relay_round(NOSTR_ACCEPT_ALL_PLUGIN_PATH);
        if (r.accepted != total) {
            state.SkipWithError("the relay did not accept every event");
            return;
        }
        state.SetIterationTime(r.seconds);
    }
    constexpr int rounds = 7;
    std::vector<double> ratios, with_rates, without_rates, per_commit;
    for (int i = 0; i < rounds; ++i) {
        round_result with, without;
        if (i % 2 == 0) {
            with = relay_round(NOSTR_ACCEPT_ALL_PLUGIN_PATH);
            without = relay_round();
        } else {
            without = relay_round();
            with = relay_round(NOSTR_ACCEPT_ALL_PLUGIN_PATH);
        }
        const double with_rate = static_cast<double>(with.accepted) / with.seconds;
        const double without_rate = static_cast<double>(without.accepted) / without.seconds;
        ratios.push_back(with_rate / without_rate);
        with_rates.push_back(with_rate);
        without_rates.push_back(without_rate);
        per_commit.push_back(static_cast<double>(with.accepted) /
                             static_cast<double>(std::max<std::uint64_t>(1, with.commits - 1)));
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["x_no_plugin"] = median(ratios);
    state.counters["plugin_events_per_s"] = median(with_rates);
    state.counters["no_plugin_events_per_s"] = median(without_rates);
    state.counters["events_per_commit"] = median(per_commit);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_RelayIngestPlugin)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

} // namespace
