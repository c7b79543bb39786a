/*
 * Counts what the relay does and renders the totals in the Prometheus text format. Most values are
 * atomics raised as things happen, while refusals sit in a map under refused_lock_, because their
 * labels are known only at run time. text() reads the values one after another, so a single page
 * may mix moments slightly apart.
 */
#include "relay/metrics.hpp"

#include <cstdio>

#include "nostr/nip001_message.h"

namespace nostr::detail::relay {
namespace {

const char *message_name(std::size_t type) noexcept {
    switch (type) {
    case NOSTR_MESSAGE_EVENT:
        return "EVENT";
    case NOSTR_MESSAGE_REQ:
        return "REQ";
    case NOSTR_MESSAGE_CLOSE:
        return "CLOSE";
    case NOSTR_MESSAGE_COUNT:
        return "COUNT";
    case NOSTR_MESSAGE_AUTH:
        return "AUTH";
    default:
        // Types without a name here are left out of the page by text().
        return nullptr;
    }
}

// A prefix as a label value: letters and dashes only, or "other".
std::string prefix_of(const std::string &reason) {
    // "rate-limited: slow down" has its colon at 12 and gives "rate-limited". "Error: x" gives
    // "other" for its capital, as does a reason with no colon or with more than 20 characters
    // before it. What passes needs no escaping inside the label's quotes.
    const std::size_t colon = reason.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 20) return "other";
    for (std::size_t i = 0; i < colon; ++i)
        if (!((reason[i] >= 'a' && reason[i] <= 'z') || reason[i] == '-')) return "other";
    return reason.substr(0, colon);
}

// Goes out once per metric name, ahead of its samples, however many labels they have.
void counter(std::string &out, const char *name, const char *help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
}

} // namespace

void latency_histogram::observe(std::chrono::steady_clock::duration d) noexcept {
    const double seconds = std::chrono::duration<double>(d).count();
    // Buckets are cumulative, as the format wants: a value is added to every bucket whose bound is
    // not below it. With bounds of 0.01 and 0.1, a value of 0.05 would count in the second only,
    // and one above all bounds shows only in count_.
    for (std::size_t i = 0; i < bounds.size(); ++i)
        if (seconds <= bounds[i]) buckets_[i].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    // Kept as whole microseconds so that an integer atomic will do: 0.5 seconds adds 500000, and
    // text() divides by 1e6 to print 0.500000.
    sum_us_.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

std::string latency_histogram::text(const char *name, const char *help) const {
    std::string out =
        std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " histogram\n";
    char line[160];
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        std::snprintf(line, sizeof line, "%s_bucket{le=\"%g\"} %llu\n", name, bounds[i],
                      static_cast<unsigned long long>(buckets_[i].load()));
        out += line;
    }
    // Read once, so that the +Inf bucket and the _count line agree, as the format requires.
    const auto count = static_cast<unsigned long long>(count_.load());
    std::snprintf(line, sizeof line, "%s_bucket{le=\"+Inf\"} %llu\n%s_sum %.6f\n%s_count %llu\n",
                  name, count, name, static_cast<double>(sum_us_.load()) / 1e6, name, count);
    return out + line;
}

void relay_metrics::refused(const std::string &reason) {
    const std::lock_guard<std::mutex> g(refused_lock_);
    // A prefix seen for the first time starts at zero through operator[], so its sample appears
    // only after the first such refusal.
    ++refused_[prefix_of(reason)];
}

std::string relay_metrics::text(std::size_t connections, std::uint64_t store_bytes) const {
    std::string out;
    out += "# HELP nostr_relay_connections Open WebSocket connections.\n"
           "# TYPE nostr_relay_connections gauge\nnostr_relay_connections " +
           std::to_string(connections) + "\n";
    counter(out, "nostr_relay_connections_opened_total", "WebSocket connections accepted.");
    out +=
        "nostr_relay_connections_opened_total " + std::to_string(connections_opened.load()) + "\n";
    counter(out, "nostr_relay_messages_total", "Client messages received, by type.");
    // The index is the message type itself, so the array must be indexed by the same NOSTR_MESSAGE
    // values where messages are counted.
    for (std::size_t t = 0; t < messages.size(); ++t)
        if (const char *name = message_name(t))
            out += std::string("nostr_relay_messages_total{type=\"") + name + "\"} " +
                   std::to_string(messages[t].load()) + "\n";
    counter(out, "nostr_relay_events_total",
            "EVENTs answered, accepted or refused by the reason's prefix.");
    out += "nostr_relay_events_total{result=\"accepted\"} " +
           std::to_string(events_accepted.load()) + "\n";
    {
        // Held only while the map is read, so that refused() can go on while the rest of the page
        // is built.
        const std::lock_guard<std::mutex> g(refused_lock_);
        for (const auto &[prefix, n] : refused_)
            out +=
                "nostr_relay_events_total{result=\"" + prefix + "\"} " + std::to_string(n) + "\n";
    }
    counter(out, "nostr_relay_policy_total", "Write-policy plugin verdicts.");
    out += "nostr_relay_policy_total{action=\"accept\"} " + std::to_string(policy_accepted.load()) +
           "\nnostr_relay_policy_total{action=\"reject\"} " +
           std::to_string(policy_rejected.load()) +
           "\nnostr_relay_policy_total{action=\"shadowReject\"} " +
           std::to_string(policy_shadowed.load()) + "\n";
    out += ingest_latency.text("nostr_relay_event_seconds", "From an EVENT's arrival to its OK.");
    out += req_latency.text("nostr_relay_req_seconds", "From a REQ's arrival to its EOSE.");
    out += "# HELP nostr_relay_store_bytes The store's size on disk.\n"
           "# TYPE nostr_relay_store_bytes gauge\nnostr_relay_store_bytes " +
           std::to_string(store_bytes) + "\n";
    return out;
}

} // namespace nostr::detail::relay
