// REQ and COUNT: their checks, their tasks on the query pool, and the
// answers handed back a part at a time.
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "nostr/nip001_message.h"
#include "nostr/nip001_subscriptions.h"
#include "nostr/nostr_common.h"
#include "relay/event_store.hpp"
#include "relay/server.hpp"

namespace nostr::detail::relay::serving {

namespace {

bool check_filters(connection &c, const nostr_message &m) {
    if (static_cast<std::size_t>(cJSON_GetArraySize(m.filters)) > c.relay->options.max_filters) {
        send_closed(c, m.subscription_id, "blocked: too many filters");
        return false;
    }
    // Answering a search filter as if it had no search would send events
    // that do not match it. A filter that asks for private messages by kind
    // tells the client to authenticate (NIP-42), as NIP-17 clients expect;
    // one that only may match them gets none of them.
    const cJSON *f = nullptr;
    cJSON_ArrayForEach(f, m.filters) {
        const cJSON *kind = nullptr;
        if (c.pubkey.empty())
            cJSON_ArrayForEach(kind, cJSON_GetObjectItemCaseSensitive(f, "kinds")) {
                if (cJSON_IsNumber(kind) && kind->valuedouble >= 0 &&
                    is_private_kind(static_cast<unsigned>(kind->valuedouble))) {
                    send_closed(c, m.subscription_id,
                                "auth-required: private messages go only to their parties");
                    send_challenge(c);
                    return false;
                }
            }
        if (cJSON_GetObjectItemCaseSensitive(f, "search") != nullptr && !c.relay->search) {
            send_closed(c, m.subscription_id, "unsupported: this relay does not search (NIP-50)");
            return false;
        }
    }
    return true;
}

// The next part of a REQ's answer is asked for when the connection has less
// than this queued (a part is about as large).
constexpr std::size_t refill_below_bytes = 256u << 10;

std::vector<const cJSON *> filter_list(const nostr_message &m) {
    std::vector<const cJSON *> out;
    const cJSON *f = nullptr;
    cJSON_ArrayForEach(f, m.filters) {
        out.push_back(f);
    }
    return out;
}

// What a REQ's task brought back: a part of the answer, or its end.
void deliver_part(connection &c, query_task &t) {
    const auto found = c.answers.find(t.subscription);
    if (found == c.answers.end() || found->second.task.get() != &t) return;
    answering &a = found->second;
    if (t.failed) {
        const std::string sub = t.subscription;
        close_subscription(c, sub);
        send_closed(c, sub, "error: the store could not be read");
        return;
    }
    for (std::string &frame : t.frames)
        send(c, std::move(frame), true);
    t.frames.clear();
    if (!t.finished) {
        a.waiting = true;
        refill(c);
        return;
    }
    send(c, "[\"EOSE\"," + quoted(t.subscription) + "]", true);
    c.relay->metrics.req_latency.observe(std::chrono::steady_clock::now() - t.started);
    const std::unique_ptr<event_query> query = std::move(t.query);
    std::vector<std::pair<std::uint64_t, std::string>> held = std::move(a.held);
    c.answers.erase(found);
    for (auto &[serial, frame] : held)
        if (serial == 0 || !query->covers(serial)) send(c, std::move(frame));
}

void deliver_count(connection &c, query_task &t) {
    const auto found = std::find_if(c.counts.begin(), c.counts.end(),
                                    [&](const auto &p) { return p.get() == &t; });
    if (found == c.counts.end()) return;
    c.counts.erase(found);
    if (t.failed) {
        send_closed(c, t.subscription, "error: the store could not be read");
        return;
    }
    send(c, "[\"COUNT\"," + quoted(t.subscription) +
                ",{\"count\":" + std::to_string(t.query->count()) +
                (t.query->approximate() ? ",\"approximate\":true}]" : "}]"));
}

std::shared_ptr<query_task> new_task(connection &c, const nostr_message &m, bool count) {
    server &s = *c.relay;
    auto t = std::make_shared<query_task>();
    t->connection = c.number;
    t->subscription = m.subscription_id;
    t->count = count;
    const std::vector<const cJSON *> filters = filter_list(m);
    t->query =
        s.events->start_query(filters, count ? event_query::mode::count : event_query::mode::req,
                              s.options.max_limit, count ? count_budget : req_budget);
    if (!count) t->head = "[\"EVENT\"," + quoted(t->subscription) + ",";
    t->query->set_reader(c.pubkey);
    return t;
}

} // namespace

void close_subscription(connection &c, const std::string &sub) {
    c.relay->index.remove(key_of(c, sub));
    c.subscriptions.erase(sub);
    const auto a = c.answers.find(sub);
    if (a != c.answers.end()) {
        a->second.task->cancelled.store(true);
        c.answers.erase(a);
    }
}

// Asks for the next parts of the connection's answers while it has little
// queued.
void refill(connection &c) {
    if (c.closing || c.queued_bytes >= refill_below_bytes) return;
    for (auto &[sub, a] : c.answers)
        if (a.waiting) {
            a.waiting = false;
            c.relay->queries->push(a.task);
        }
}

// Hands what the query pool made to the connections still there.
void deliver_queries(server &s) {
    for (const std::shared_ptr<query_task> &t : s.queries->take_answered()) {
        if (t->cancelled.load()) continue;
        const auto found = s.live.find(t->connection);
        if (found == s.live.end() || found->second->closing) continue;
        if (t->count)
            deliver_count(*found->second, *t);
        else
            deliver_part(*found->second, *t);
    }
}

void on_req(connection &c, const nostr_message &m) {
    server &s = *c.relay;
    const std::string sub = m.subscription_id;
    if (!check_filters(c, m)) return;
    if (c.subscriptions.count(sub) == 0 && c.subscriptions.size() >= s.options.max_subscriptions) {
        send_closed(c, sub, "blocked: too many subscriptions");
        return;
    }
    // A REQ for an open subscription id replaces it, answer and all.
    close_subscription(c, sub);
    std::shared_ptr<query_task> task;
    try {
        task = new_task(c, m, false);
    } catch (const std::bad_alloc &) {
        send_closed(c, sub, "error: out of memory");
        return;
    }
    // Live events count from now on: those stored before the answer's
    // snapshot, taken when its scan begins, are in it; the others are held
    // until EOSE.
    // The message's parse validated its filters.
    try {
        s.index.add(key_of(c, sub), m.filters, &c);
    } catch (...) {
        send_closed(c, sub, "error: could not open the subscription");
        return;
    }
    c.subscriptions.insert(sub);
    c.answers[sub].task = task;
    s.queries->push(std::move(task));
}

void on_count(connection &c, const nostr_message &m) {
    server &s = *c.relay;
    if (!check_filters(c, m)) return;
    if (c.counts.size() >= s.options.max_subscriptions) {
        send_closed(c, m.subscription_id, "blocked: too many COUNTs at once");
        return;
    }
    try {
        c.counts.push_back(new_task(c, m, true));
    } catch (const std::bad_alloc &) {
        send_closed(c, m.subscription_id, "error: out of memory");
        return;
    }
    s.queries->push(c.counts.back());
}

} // namespace nostr::detail::relay::serving

#endif // NOSTR_WITH_RELAY
