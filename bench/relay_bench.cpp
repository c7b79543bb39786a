// The relay side against its references in the same run:
//  - the subscription index with 10,000 subscriptions shaped like a busy
//    relay's, against nostr_filters_match on every subscription (and, to show
//    what the index itself adds, against a scan of the same decoded filters);
//    items are events matched;
//  - proof-of-work candidates hashed from the midstate, against OpenSSL's
//    SHA-256 over the changing tail plus one block; items are hashes;
//  - `nostr filter` over 1,000,000 events; items are events.
// Compare items_per_second. On a shared machine, pin and interleave:
//   taskset -c 2 build/bench/bin/nostr_bench --benchmark_filter='Index|Pow'
//     --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "nip001_filter/compiled_filter.hpp"
#include "nip001_filter/filter.hpp"
#include "nip013/pow.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

std::string hex64(std::mt19937_64 &rng) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(64, '0');
    for (std::size_t i = 0; i < 64; i += 16) {
        std::uint64_t r = rng();
        for (std::size_t j = 0; j < 16; ++j, r >>= 4)
            s[i + j] = digits[r & 15];
    }
    return s;
}

std::string quoted_list(const std::vector<std::string> &values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i ? ",\"" : "\"") + values[i] + "\"";
    return out + "]";
}

// A relay's open subscriptions: most follow 1 to 500 authors (few follow
// many) for a few kinds; some watch mentions (#p) or threads (#e); a few are
// broad (kinds only, or nothing at all). Events come from the same authors.
struct busy_relay {
    static constexpr int subscriptions = 10'000;
    static constexpr int pool_size = 20'000;
    static constexpr int events = 1'000;
    static constexpr std::size_t checked_every = 50;

    std::vector<std::string> keys;
    std::vector<std::string> ids;
    std::vector<json_ptr> filters; // one array per subscription
    std::vector<json_ptr> event_trees;
    nostr_subscriptions *index = nostr_subscriptions_create();
    std::vector<std::vector<nostr::detail::compiled_filter>> compiled;

    busy_relay() {
        std::mt19937_64 rng(20261222);
        for (int i = 0; i < pool_size; ++i) {
            keys.push_back(hex64(rng));
            ids.push_back(hex64(rng));
        }
        auto pick = [&](const std::vector<std::string> &pool) { return pool[rng() % pool.size()]; };
        auto picks = [&](const std::vector<std::string> &pool, std::size_t n) {
            std::vector<std::string> out;
            for (std::size_t i = 0; i < n; ++i)
                out.push_back(pick(pool));
            return out;
        };
        const char *follow_kinds[] = {"[1]", "[1,6,7]", "[0]", "[0,3]", "[1,6,7,9735]", "[30023]"};
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int s = 0; s < subscriptions; ++s) {
            std::string list = "[";
            const int n_filters = rng() % 4 == 0 ? 2 : 1;
            for (int f = 0; f < n_filters; ++f) {
                const double r = unit(rng);
                std::string filter;
                if (r < 0.85) {
                    const double u = unit(rng);
                    const auto n = static_cast<std::size_t>(1 + 499 * u * u * u);
                    filter = R"({"authors":)" + quoted_list(picks(keys, n)) + R"(,"kinds":)" +
                             follow_kinds[rng() % std::size(follow_kinds)] + "}";
                } else if (r < 0.93) {
                    filter = R"({"#p":)" + quoted_list(picks(keys, 1 + rng() % 3)) +
                             R"(,"kinds":[1,7,9735]})";
                } else if (r < 0.97) {
                    filter =
                        R"({"#e":)" + quoted_list(picks(ids, 1 + rng() % 3)) + R"(,"kinds":[1,7]})";
                } else if (r < 0.995) {
                    filter =
                        rng() % 2 ? R"({"kinds":[1],"since":1700000000})" : R"({"kinds":[0,1,3]})";
                } else {
                    filter = rng() % 2 ? R"({})" : R"({"limit":500})";
                }
                list += (f ? "," : "") + filter;
            }
            filters.emplace_back(cJSON_Parse((list + "]").c_str()));
            const std::string key = "sub" + std::to_string(s);
            if (nostr_subscriptions_add(index, key.c_str(), filters.back().get(), nullptr) != 0)
                std::abort();
            std::vector<nostr::detail::compiled_filter> c;
            for (const cJSON *f = filters.back()->child; f != nullptr; f = f->next)
                c.push_back(nostr::detail::compile_filter(f));
            compiled.push_back(std::move(c));
        }
        const char *event_kinds[] = {"1", "1", "1", "7", "7", "6", "0", "3", "9735", "30023"};
        for (int e = 0; e < events; ++e) {
            std::string tags = "[";
            if (rng() % 10 < 3) tags += R"(["p",")" + pick(keys) + R"("],)";
            if (rng() % 10 < 2) tags += R"(["e",")" + pick(ids) + R"(","wss://relay"],)";
            tags += R"(["t","nostr"]])";
            const std::string text =
                R"({"id":")" + hex64(rng) + R"(","pubkey":")" + pick(keys) + R"(","created_at":)" +
                std::to_string(1700000000 + rng() % 1000000) + R"(,"kind":)" +
                event_kinds[rng() % std::size(event_kinds)] + R"(,"tags":)" + tags +
                R"(,"content":"hello","sig":")" + hex64(rng) + hex64(rng) + "\"}";
            event_trees.emplace_back(cJSON_Parse(text.c_str()));
        }
    }
    ~busy_relay() { nostr_subscriptions_destroy(index); }

    int indexed(const cJSON *event) const {
        return nostr_subscriptions_match(
            index, event, [](void *, const char *, void *) { return 0; }, nullptr);
    }
    int one_by_one(const cJSON *event) const {
        int n = 0;
        for (const json_ptr &f : filters)
            n += nostr_filters_match(f.get(), event) == 1;
        return n;
    }
    int compiled_scan(const cJSON *event) const {
        const nostr::detail::event_view view = nostr::detail::view_event(event);
        int n = 0;
        for (const auto &subscription : compiled)
            for (const auto &f : subscription)
                if (nostr::detail::compiled_matches(f, view)) {
                    ++n;
                    break;
                }
        return n;
    }

    // The three agree, or the figures mean nothing. The one-by-one match is
    // slow enough that a sample of the events is checked.
    bool agree() const {
        for (std::size_t i = 0; i < event_trees.size(); i += checked_every) {
            const json_ptr &e = event_trees[i];
            const int a = indexed(e.get());
            if (a != one_by_one(e.get()) || a != compiled_scan(e.get())) return false;
        }
        return true;
    }
};

const busy_relay &relay() {
    static const busy_relay r;
    return r;
}

template <int (busy_relay::*match)(const cJSON *) const>
void run_matching(benchmark::State &state) {
    const busy_relay &r = relay();
    static const bool same = r.agree();
    if (!same) {
        state.SkipWithError("the index and the one-by-one match disagree");
        return;
    }
    std::size_t next = 0;
    std::int64_t matched = 0;
    for (auto _ : state) {
        const int n = (r.*match)(r.event_trees[next].get());
        benchmark::DoNotOptimize(n);
        matched += n;
        next = (next + 1) % r.event_trees.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["subscriptions_per_event"] =
        static_cast<double>(matched) / static_cast<double>(state.iterations());
}

void BM_IndexMatch(benchmark::State &state) {
    run_matching<&busy_relay::indexed>(state);
}
void BM_IndexReferenceFiltersMatchEach(benchmark::State &state) {
    run_matching<&busy_relay::one_by_one>(state);
}
void BM_IndexReferenceCompiledScan(benchmark::State &state) {
    run_matching<&busy_relay::compiled_scan>(state);
}
BENCHMARK(BM_IndexMatch);
BENCHMARK(BM_IndexReferenceFiltersMatchEach)->MinTime(2.0);
BENCHMARK(BM_IndexReferenceCompiledScan);

// ---- Proof of work ----

// The canonical text of a note around its nonce, as mining lays it out.
struct pow_layout {
    std::string head;
    std::string tail;
    pow_layout() {
        std::mt19937_64 rng(7);
        head = "[0,\"" + hex64(rng) + R"(",1700000000,1,[["t","nostr"],["p",")" + hex64(rng) +
               R"("],["nonce",")";
        tail = R"(","20"]],"It's just me mining my own business"])";
    }
};

void BM_PowCandidateFromMidstate(benchmark::State &state) {
    static const pow_layout layout;
    const nostr::detail::nonce_template t =
        nostr::detail::make_nonce_template(layout.head, layout.tail);
    nostr::detail::nonce_worker worker(t, nostr::detail::nonce_worker::first_nonce(0));
    unsigned char hash[32];
    for (auto _ : state) {
        worker.next(hash);
        benchmark::DoNotOptimize(hash);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_candidate"] = static_cast<double>(worker.candidate_size());
}

// OpenSSL hashing the changing tail (nonce and what follows) plus one block,
// from the start, for each candidate.
void BM_PowReferenceOpensslTailPlusBlock(benchmark::State &state) {
    static const pow_layout layout;
    const nostr::detail::nonce_template t =
        nostr::detail::make_nonce_template(layout.head, layout.tail);
    const nostr::detail::nonce_worker worker(t, nostr::detail::nonce_worker::first_nonce(0));
    std::vector<unsigned char> bytes(worker.changing_size() + 64, 'x');
    unsigned char hash[32];
    for (auto _ : state) {
        SHA256_CTX ctx; // the low-level calls: OpenSSL's fastest path
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, bytes.data(), bytes.size());
        SHA256_Final(hash, &ctx);
        benchmark::DoNotOptimize(hash);
        bytes[bytes.size() / 2] ^= hash[0]; // a new candidate each time
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_hash"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PowCandidateFromMidstate);
BENCHMARK(BM_PowReferenceOpensslTailPlusBlock);

// ---- nostr filter over a million events ----

#ifdef NOSTR_TOOL_PATH
// One run of the tool over a file of 1,000,000 event lines (made once, kept
// in the temporary directory while the benchmark runs); a quarter match.
void BM_ToolFilterMillionEvents(benchmark::State &state) {
    constexpr int events = 1'000'000;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "nostr_bench_filter_events.jsonl";
    {
        std::mt19937_64 rng(99);
        std::ofstream out(file);
        for (int e = 0; e < events; ++e)
            out << R"({"id":")" << hex64(rng) << R"(","pubkey":")" << hex64(rng)
                << R"(","created_at":)" << 1700000000 + e << R"(,"kind":)" << (e % 4 == 0 ? 1 : 7)
                << R"(,"tags":[["e",")" << hex64(rng)
                << R"("],["t","nostr"]],"content":"a note of some length, as notes go","sig":")"
                << hex64(rng) << hex64(rng) << "\"}\n";
    }
    const std::string command = std::string(NOSTR_TOOL_PATH) +
                                R"( filter --count '{"kinds":[1],"#t":["nostr"]}' )" +
                                file.string() + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("nostr filter failed");
    }
    std::filesystem::remove(file);
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_ToolFilterMillionEvents)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);
#endif

} // namespace
