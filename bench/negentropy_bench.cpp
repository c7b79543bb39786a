// Negentropy reconciliation of 1,000,000 records against 1,000,000 that
// differ by 1% (5,000 only on each side), both sides in this process as the
// library's sessions: rounds, bytes each way, those over the ideal (32 bytes
// per differing id), and each side's processor time (thread CPU clock), with
// no frame size limit and with nostr-tools' default of 60,000 bytes.
//   build/bench/bin/nostr_bench --benchmark_filter=Negentropy
#include <time.h>

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "nip077/session.hpp"

namespace {

namespace n77 = nostr::detail::nip077;

constexpr std::size_t records = 1'000'000;
constexpr std::size_t differing_each = 5'000; // 1% of the union, half on each side

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct sides {
    n77::storage initiator, responder;
};

// Timestamps over a year, as a relay's; the same sets every run.
const sides &sets() {
    static const sides s = [] {
        sides out;
        std::mt19937_64 rng(77);
        out.initiator.reserve(records);
        out.responder.reserve(records);
        for (std::size_t i = 0; i < records + differing_each; ++i) {
            std::uint8_t id[32];
            for (int w = 0; w < 4; ++w) {
                const std::uint64_t r = rng();
                for (int b = 0; b < 8; ++b)
                    id[8 * w + b] = static_cast<std::uint8_t>(r >> (8 * b));
            }
            const std::uint64_t t = 1700000000 + rng() % 31'536'000;
            const nostr::detail::bytes_in<32> v(id, 32);
            if (i < differing_each) {
                out.initiator.add(t, v);
            } else if (i < 2 * differing_each) {
                out.responder.add(t, v);
            } else {
                out.initiator.add(t, v);
                out.responder.add(t, v);
            }
        }
        out.initiator.seal();
        out.responder.seal();
        return out;
    }();
    return s;
}

void Negentropy1MDiffering1Percent(benchmark::State &state) {
    const sides &s = sets();
    const auto limit = static_cast<std::uint64_t>(state.range(0));
    double rounds = 0, up = 0, down = 0, cpu_initiator = 0, cpu_responder = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        n77::session initiator(s.initiator, limit), responder(s.responder, limit);
        n77::message_bytes msg, reply;
        n77::id_list have, need;
        double t0 = cpu_seconds();
        initiator.initiate(msg);
        cpu_initiator += cpu_seconds() - t0;
        rounds = up = down = 0;
        while (!msg.empty()) {
            ++rounds;
            up += static_cast<double>(msg.size());
            t0 = cpu_seconds();
            responder.respond({msg.data(), msg.size()}, reply);
            cpu_responder += cpu_seconds() - t0;
            down += static_cast<double>(reply.size());
            t0 = cpu_seconds();
            initiator.reconcile({reply.data(), reply.size()}, msg, have, need);
            cpu_initiator += cpu_seconds() - t0;
        }
        found = have.size() + need.size();
        benchmark::DoNotOptimize(found);
    }
    const double ideal = 32.0 * 2 * differing_each;
    const double runs = static_cast<double>(state.iterations());
    state.counters["rounds"] = rounds;
    state.counters["bytes_up"] = up;
    state.counters["bytes_down"] = down;
    state.counters["x_ideal"] = (up + down) / ideal;
    state.counters["cpu_s_initiator"] = cpu_initiator / runs;
    state.counters["cpu_s_responder"] = cpu_responder / runs;
    state.counters["ids_found"] = static_cast<double>(found);
}
BENCHMARK(Negentropy1MDiffering1Percent)
    ->Arg(0)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
