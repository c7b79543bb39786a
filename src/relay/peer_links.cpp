/*
 * Keeps a relay supplied with events from its peers, with one thread per link. Stream links hold a
 * live subscription open; sync links periodically compare whole sets and fetch what is missing.
 * Both turn events into ingest jobs and push them into the shared pipeline, slowing down when it
 * is full. A stream that reconnects asks the sync link of the same peer, if there is one, to run
 * early. The stop flag and the sync requests are guarded by one mutex and announced through one
 * condition variable, on which the threads do their waiting.
 */
#include "relay/peer_links.hpp"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "nip001_filter/filter.hpp"
#include "relay/negentropy_sessions.hpp"
#include "relay/peer_exchange.hpp"
#include "relay/websocket.hpp"

namespace nostr::detail::relay {

namespace {

// Events waiting in the pipeline past which a link stops reading.
constexpr std::size_t max_pending_bytes = 16u << 20;
// Messages a stream takes before handing them over together.
constexpr std::size_t stream_batch = 256;
// After a lost stream, the newest events asked for again.
constexpr int reconnect_limit = 500;

// Closes the connection on every way out of the scope, including continue and exceptions. A
// relay_exchange only borrows the pointer, so it is declared after the owner and ends first.
struct ws_owner {
    nostr_ws *ws = nullptr;
    ~ws_owner() { nostr_ws_close(ws); }
};

} // namespace

std::string peer_tag(std::string_view url) {
    url_parts u;
    if (!parse_url(url, u)) return {};
    for (char &ch : u.host)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    while (!u.path.empty() && u.path.back() == '/')
        u.path.pop_back();
    const std::string canonical =
        std::string(u.tls ? "wss://" : "ws://") + u.host + ":" + std::to_string(u.port) + u.path;
    // FNV-1a: a name, not a secret.
    std::uint64_t h = 14695981039346656037ull;
    for (const char ch : canonical) {
        // Without the cast, a byte above 127 could be sign-extended and flip the upper bits of the
        // hash.
        h ^= static_cast<unsigned char>(ch);
        h *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag = "peer-";
    for (int shift = 60; shift >= 0; shift -= 4)
        tag.push_back(digits[(h >> shift) & 15]);
    return tag;
}

// Zero for the interval or the record limit keeps the default already in out. On failure out may
// be partly filled, so it should not be used then.
int peer_settings_of(const nostr_relay_options &o, std::string_view self_url, peer_settings &out) {
    const auto urls = [](const char *const *list, std::size_t n, std::vector<std::string> &into) {
        if (n != 0 && list == nullptr) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (list[i] == nullptr || peer_tag(list[i]).empty()) return false;
            into.emplace_back(list[i]);
        }
        return true;
    };
    if (!urls(o.stream_from, o.stream_from_count, out.stream_from) ||
        !urls(o.sync_from, o.sync_from_count, out.sync_from))
        return NOSTR_ERROR_INVALID_INPUT;
    // A limit of its own is refused because stream_loop adds one to this filter for each
    // subscription.
    if (o.peer_filter != nullptr) {
        const json_ptr f = parse_json_value(o.peer_filter);
        if (!f || validate_filter(f.get()) != NOSTR_SUCCESS ||
            cJSON_GetObjectItemCaseSensitive(f.get(), "limit") != nullptr)
            return NOSTR_ERROR_INVALID_INPUT;
        out.filter = o.peer_filter;
    }
    if (o.sync_every_seconds != 0) out.sync_every = std::chrono::seconds(o.sync_every_seconds);
    if (o.negentropy_max_records != 0) out.max_records = o.negentropy_max_records;
    out.self_tag = peer_tag(self_url);
    return NOSTR_SUCCESS;
}

// Does not throw on bad settings but clears valid_, repeating the checks of peer_settings_of for
// settings built another way. No thread runs until start().
peer_links::peer_links(event_store &events, ingest &pipeline, peer_settings settings)
    : events_(events), pipeline_(pipeline), settings_(std::move(settings)) {
    filter_ = parse_json_value(settings_.filter);
    if (!filter_ || validate_filter(filter_.get()) != NOSTR_SUCCESS ||
        cJSON_GetObjectItemCaseSensitive(filter_.get(), "limit") != nullptr)
        valid_ = false;
    const auto add = [this](const std::vector<std::string> &urls, auto &into) {
        for (const std::string &url : urls) {
            // Each link has its own allocation, so the pointer its thread holds stays good however
            // the list grows.
            auto l = std::make_unique<link>();
            l->url = url;
            l->tag = peer_tag(url);
            if (l->tag.empty()) valid_ = false;
            into.push_back(std::move(l));
        }
    };
    add(settings_.stream_from, streams_);
    add(settings_.sync_from, syncs_);
    if (settings_.sync_every.count() <= 0) valid_ = false;
}

void peer_links::start() {
    // Out of memory, a link waits as long as it would for a lost peer.
    const auto run = [this](const char *name, auto loop) {
        pthread_setname_np(pthread_self(), name);
        for (;;) {
            try {
                // After bad_alloc the loop starts afresh: its connection has been closed by
                // unwinding, and its backoff and other local state begin again.
                loop();
                return;
            } catch (const std::bad_alloc &) {
                if (!wait(settings_.longest_wait)) return;
            }
        }
    };
    for (auto &l : streams_)
        threads_.emplace_back(
            [run, this, p = l.get()] { run("relay-stream", [this, p] { stream_loop(*p); }); });
    for (auto &l : syncs_)
        threads_.emplace_back(
            [run, this, p = l.get()] { run("relay-sync", [this, p] { sync_loop(*p); }); });
}

// The flag is set under the lock, so a thread about to sleep cannot miss the wake-up. Joining
// comes before the members are destroyed, as the threads use them. A thread inside a network call
// notices the flag only when that call returns.
peer_links::~peer_links() {
    {
        const std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

bool peer_links::stopping() {
    const std::lock_guard<std::mutex> g(lock_);
    return stopping_;
}

// False only when stopping; true after the full time or, when a link is given, as soon as a sync
// is due for it. It leaves sync_due set for sync_loop to clear.
bool peer_links::wait(std::chrono::steady_clock::duration d, link *l) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, d, [&] { return stopping_ || (l != nullptr && l->sync_due); });
    return !stopping_;
}

// Links are matched by tag, so another spelling of the URL finds the same peer. A URL without a
// sync link does nothing.
void peer_links::request_sync(std::string_view url) {
    {
        const std::lock_guard<std::mutex> g(lock_);
        for (auto &l : syncs_)
            if (l->tag == peer_tag(url)) l->sync_due = true;
    }
    // All threads share the condition variable, so all are woken; those whose condition does not
    // hold go back to sleep.
    changed_.notify_all();
}

std::unique_ptr<ingest_job> peer_links::job_for(const link &l, std::string event_text,
                                                policy_source source) const {
    auto job = std::make_unique<ingest_job>();
    job->received = std::chrono::steady_clock::now();
    job->source = l.url;
    job->from_relay = true;
    job->relay_source = source;
    job->peer_tag = l.tag;
    // Rebuilt without the subscription id, in the form a client uses to publish an event.
    job->text = "[\"EVENT\"," + event_text + "]";
    return job;
}

// Blocks the calling link while more than 16 MiB wait in the pipeline, looking again every 10 ms.
// The link reads nothing meanwhile, which holds the peer back. Stopping ends the wait, and the
// jobs in hand are still pushed.
void peer_links::submit(std::vector<std::unique_ptr<ingest_job>> &jobs) {
    while (pipeline_.pending_bytes() > max_pending_bytes && wait(std::chrono::milliseconds(10))) {
    }
    if (!jobs.empty()) pipeline_.push(jobs);
    jobs.clear();
}

// The outer loop makes one connection per pass, the inner one reads it until it ends, the relay
// closes the subscription, or the object stops.
void peer_links::stream_loop(link &l) {
    auto backoff = settings_.first_wait;
    bool connected_before = false;
    while (!stopping()) {
        ws_owner ws;
        if (nostr_ws_connect(l.url.c_str(), settings_.timeout_ms, &ws.ws) != NOSTR_SUCCESS) {
            if (!wait(backoff)) return;
            // The wait doubles up to the longest: starting from 1 s with a ceiling of 10 s, it
            // would be 1, 2, 4, 8, 10, 10.
            backoff = std::min(2 * backoff, settings_.longest_wait);
            continue;
        }
        // The first time, only what is new; after a loss, the newest events
        // stored too (a since would also hold back live events written with
        // an older created_at). Older gaps are for NIP-77 to repair.
        json_ptr filter(cJSON_Duplicate(filter_.get(), 1));
        if (!filter || cJSON_AddNumberToObject(filter.get(), "limit",
                                               connected_before ? reconnect_limit : 0) == nullptr)
            throw std::bad_alloc();
        const json_text filter_text(cJSON_PrintUnformatted(filter.get()));
        if (!filter_text) throw std::bad_alloc();
        relay_exchange relay(ws.ws, settings_.timeout_ms);
        if (!relay.send("[\"REQ\",\"" + settings_.self_tag + "\"," + filter_text.get() + "]")) {
            if (!wait(backoff)) return;
            backoff = std::min(2 * backoff, settings_.longest_wait);
            continue;
        }
        backoff = settings_.first_wait;
        // What went by while the stream was down is repaired by NIP-77.
        if (connected_before) request_sync(l.url);
        connected_before = true;
        std::vector<std::unique_ptr<ingest_job>> jobs;
        bool lost = false;
        while (!lost && !stopping()) {
            char *text = nullptr;
            std::size_t len = 0;
            // A short wait when events are in hand, so that they go on soon.
            const int rc = nostr_ws_receive(ws.ws, jobs.empty() ? 250 : 0, &text, &len);
            // With events in hand the receive does not wait, so a time-out means nothing more is
            // ready and the batch goes now. With none, it comes after 250 ms and lets the loop
            // look at the stop flag.
            if (rc == 1) {
                submit(jobs);
                continue;
            }
            if (rc != NOSTR_SUCCESS) break;
            const std::string raw(text, len);
            nostr_ws_free(text);
            const json_ptr m = parse_json_value(raw);
            const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
            const char *sub = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 1));
            if (type == nullptr || sub == nullptr || settings_.self_tag != sub) continue;
            if (std::strcmp(type, "CLOSED") == 0) lost = true;
            if (std::strcmp(type, "EVENT") != 0 || cJSON_GetArraySize(m.get()) != 3) continue;
            const auto [begin, end] = relay_event_span(raw);
            // The event could not be located in the text, so the message is passed over.
            if (end == 0) continue;
            jobs.push_back(job_for(l, raw.substr(begin, end - begin), policy_source::stream));
            if (jobs.size() >= stream_batch) submit(jobs);
        }
        // Hands over what was collected before the connection ended or the relay sent CLOSED.
        submit(jobs);
        // Only a CLOSED subscription waits here. An ended connection goes straight to the next
        // connect, which waits if it fails.
        if (lost && !wait(backoff)) return;
        if (lost) backoff = std::min(2 * backoff, settings_.longest_wait);
    }
}

void peer_links::sync_loop(link &l) {
    auto backoff = settings_.first_wait;
    for (;;) {
        {
            const std::lock_guard<std::mutex> g(lock_);
            if (stopping_) return;
            // Cleared before the sync, not after: a request arriving while it runs stays set and
            // makes the next wait return at once.
            l.sync_due = false;
        }
        if (sync_once(l)) {
            backoff = settings_.first_wait;
            if (!wait(settings_.sync_every, &l)) return;
        } else {
            // A request cuts this wait short as well, so a stream that reaches the peer again need
            // not sit out the backoff.
            if (!wait(backoff, &l)) return;
            backoff = std::min(2 * backoff, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                settings_.longest_wait));
        }
    }
}

// One pass from connecting to the last fetched event; true only when all steps succeeded.
// Connecting comes first, so an unreachable peer does not cost a scan of the store. It only pulls:
// r.have, the events the peer lacks, is not used.
bool peer_links::sync_once(const link &l) {
    ws_owner ws;
    if (nostr_ws_connect(l.url.c_str(), settings_.timeout_ms, &ws.ws) != NOSTR_SUCCESS)
        return false;
    nip077::storage records;
    bool too_many = false;
    // More records than max_records fails the pass instead of reconciling a part, which would make
    // events already held look missing.
    if (!negentropy_sessions::collect(events_, filter_.get(), settings_.max_records, records,
                                      too_many) ||
        too_many)
        return false;
    relay_exchange relay(ws.ws, settings_.timeout_ms);
    reconciled r;
    std::string why;
    if (reconcile_with_relay(relay, records, filter_.get(), settings_.self_tag + "-neg", r, why) !=
        NOSTR_SUCCESS)
        return false;
    std::size_t stray = 0;
    const int rc = fetch_by_ids(
        relay, r.need, settings_.self_tag + "-get",
        [&](std::vector<fetched_event> &batch) {
            std::vector<std::unique_ptr<ingest_job>> jobs;
            for (fetched_event &f : batch) {
                // Empty when the event could not be located in the message; printing the parsed
                // tree gives an equivalent text.
                if (f.text.empty()) {
                    const json_text printed(cJSON_PrintUnformatted(f.event.get()));
                    if (!printed) throw std::bad_alloc();
                    f.text = printed.get();
                }
                jobs.push_back(job_for(l, std::move(f.text), policy_source::sync));
            }
            submit(jobs);
            // A nonzero answer ends the fetch between batches, so stopping need not wait for the
            // remaining ids.
            return stopping() ? 1 : 0;
        },
        stray, why);
    return rc == NOSTR_SUCCESS;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
