// The relay's counters for GET /metrics, in Prometheus's text format. The
// service thread writes most of them; the policy counts come from the writer,
// so every counter is atomic.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace nostr::detail::relay {

// Seconds, cumulative buckets as Prometheus keeps them.
class latency_histogram {
  public:
    static constexpr std::array<double, 9> bounds = {0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                     0.025,  0.05,  0.1,    1.0};
    void observe(std::chrono::steady_clock::duration d) noexcept;
    // The metric's lines: _bucket{le=...}, _sum and _count.
    std::string text(const char *name, const char *help) const;

  private:
    std::array<std::atomic<std::uint64_t>, bounds.size()> buckets_{};
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> sum_us_{0};
};

struct relay_metrics {
    std::atomic<std::uint64_t> connections_opened{0};
    std::array<std::atomic<std::uint64_t>, 16> messages{}; // by NOSTR_MESSAGE_* type
    std::atomic<std::uint64_t> events_accepted{0};
    latency_histogram ingest_latency; // EVENT received to its OK
    latency_histogram req_latency;    // REQ received to its EOSE
    std::atomic<std::uint64_t> policy_accepted{0}, policy_rejected{0}, policy_shadowed{0};

    // An EVENT refused, by its reason's prefix ("invalid", "blocked", ...).
    void refused(const std::string &reason);

    // Everything, with the gauges the caller knows.
    std::string text(std::size_t connections, std::uint64_t store_bytes) const;

  private:
    mutable std::mutex refused_lock_;
    std::map<std::string, std::uint64_t> refused_;
};

} // namespace nostr::detail::relay
