// The relay: a libwebsockets server on a thread of its own, the LMDB store and
// the subscription index. Everything but start, stop and the EVENT pipeline
// (relay/ingest.hpp, which hands its answers back through
// lws_cancel_service) runs on that thread, so the index and the connections
// need no lock.
#include "nostr/nostr_relay.h"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "nostr/nip001.h"
#include "nostr/nip001_kinds.h"
#include "nostr/nip001_message.h"
#include "nostr/nip001_subscriptions.h"
#include "nostr/nostr_version.h"
#include "relay/event_id_scan.hpp"
#include "relay/ingest.hpp"
#include "relay/metrics.hpp"
#include "relay/negentropy_sessions.hpp"
#include "relay/peer_links.hpp"
#include "relay/query_pool.hpp"
#include "relay/rate_bucket.hpp"
#include "relay/store.hpp"
#include "relay/store_query.hpp"
#include "relay/websocket.hpp"
#include "utils/hex.hpp"
#include "utils/key_generate.hpp"

namespace nostr::detail::relay {

namespace {

struct connection;

// EVENTs of one connection on their way through the pipeline: at the most,
// the connection is not read until half of them are answered.
constexpr std::size_t max_in_flight = 256;
// Messages of all connections in the pipeline: beyond this, EVENTs are
// refused with rate-limited.
constexpr std::size_t max_pending_bytes = 64u << 20;

// The service loop's wake-up every 50 ms. It stands apart from server, which
// is not standard-layout, so that the timer callback can find it from its
// list entry.
struct service_tick {
    lws_sorted_usec_list_t entry{};
    lws_context *context = nullptr;
};

struct server {
    nostr_relay_options options{};
    relay_metrics metrics;
    store events;
    std::unique_ptr<policy_plugin> policy;
    std::unique_ptr<search_index> search;
    std::unordered_map<std::string, rate_bucket> address_events; // with events_per_ip
    std::unique_ptr<ingest> pipeline;
    std::unique_ptr<query_pool> queries;
    std::unique_ptr<negentropy_sessions> negentropy; // NIP-77
    std::unique_ptr<peer_links> peers;               // streams from and syncs with relays
    // EVENTs received in this turn of the service loop, handed over together.
    std::vector<std::unique_ptr<ingest_job>> received;
    std::unordered_map<std::uint64_t, connection *> live; // by number
    nostr_subscriptions *index = nullptr;
    lws_context *context = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::size_t connections = 0;
    std::uint64_t next_connection = 1;
    // Connections by peer address, from the TCP accept to the close.
    std::unordered_map<std::string, std::size_t> per_address;
    std::unordered_map<const lws *, std::string> address_of;
    lws_retry_bo_t idle_policy{};
    int port = 0;
    service_tick tick;
    std::string url, host; // copies of the options' texts, for AUTH

    ~server() { nostr_subscriptions_destroy(index); }
};

// A REQ answering from the store, on the query pool: its answer goes out a
// part at a time as the connection takes it; live events that match
// meanwhile wait in held until EOSE (those stored before the answer's
// snapshot are in the answer).
struct answering {
    std::shared_ptr<query_task> task;
    bool waiting = false; // the next part is to be asked for once the queue drains
    std::vector<std::pair<std::uint64_t, std::string>> held; // serial (0: not stored), frame
    std::size_t held_bytes = 0;
};

struct outgoing_frame {
    std::string text;
    bool answer; // part of a REQ's answer, which the send-queue cap does not count
};

struct connection {
    server *relay = nullptr;
    lws *wsi = nullptr;
    std::uint64_t number = 0;
    std::string incoming;
    std::deque<outgoing_frame> outgoing;
    std::size_t queued_bytes = 0;
    std::size_t answer_bytes = 0;                    // of queued_bytes
    std::map<std::string, answering> answers;        // by subscription id
    std::vector<std::shared_ptr<query_task>> counts; // COUNTs on the pool
    std::set<std::string> subscriptions;             // subscription ids
    rate_bucket events, requests;                    // EVENTs; REQs, COUNTs and AUTHs
    // While an AUTH is being checked, the messages that came after it wait.
    bool auth_in_flight = false;
    std::deque<std::string> held_messages;
    bool closing = false;
    std::string challenge;        // NIP-42, sent when the connection opens
    bool challenge_spent = false; // an AUTH event named it
    std::string pubkey;           // hex, once an AUTH event was accepted
    std::size_t in_flight = 0;    // EVENTs in the pipeline
    bool paused = false;          // not read for now: too many in flight
    // A message over max_message_bytes, read to its end and not kept.
    bool oversize = false;
    event_id_scan oversize_id;
};

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Ids and most reasons need no escape.
    if (std::none_of(text.begin(), text.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c == '"' || c == '\\' || c < 0x20;
        })) {
        out.append(text);
        out.push_back('"');
        return out;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string key_of(const connection &c, std::string_view sub) {
    return std::to_string(c.number) + ":" + std::string(sub);
}

// A client that does not read is let go rather than buffered for: the
// frames queued for it, other than its REQs' answers (which are made only as
// it reads them), and the live events held for it, pass this.
bool over_cap(const connection &c) {
    std::size_t held = 0;
    for (const auto &[sub, a] : c.answers)
        held += a.held_bytes;
    return c.queued_bytes - c.answer_bytes + held >
           4 * c.relay->options.max_message_bytes + (1u << 20);
}

void cancel_queries(connection &c) {
    for (const auto &[sub, a] : c.answers)
        a.task->cancelled.store(true);
    for (const auto &t : c.counts)
        t->cancelled.store(true);
    c.answers.clear();
    c.counts.clear();
}

void let_go(connection &c) {
    c.closing = true;
    c.outgoing.clear();
    c.queued_bytes = 0;
    c.answer_bytes = 0;
    cancel_queries(c);
}

void send(connection &c, std::string text, bool answer = false) {
    if (c.closing) return;
    c.queued_bytes += text.size();
    if (answer) c.answer_bytes += text.size();
    c.outgoing.push_back({std::move(text), answer});
    if (!answer && over_cap(c)) let_go(c);
    lws_callback_on_writable(c.wsi);
}

void send_ok(connection &c, std::string_view id, bool accepted, std::string_view reason) {
    send(c, "[\"OK\"," + quoted(id) + "," + (accepted ? "true" : "false") + "," + quoted(reason) +
                "]");
}

void send_closed(connection &c, std::string_view sub, std::string_view reason) {
    send(c, "[\"CLOSED\"," + quoted(sub) + "," + quoted(reason) + "]");
}

void send_notice(connection &c, std::string_view text) {
    send(c, "[\"NOTICE\"," + quoted(text) + "]");
}

bool take_token(connection &c) {
    server &s = *c.relay;
    if (!c.events.take(s.options.events_per_second)) return false;
    if (s.options.events_per_ip == 0) return true;
    const auto a = s.address_of.find(c.wsi);
    if (a == s.address_of.end()) return true;
    if (s.address_events.size() > 100000) s.address_events.clear(); // a second of history each
    auto [bucket, fresh] = s.address_events.try_emplace(a->second);
    if (fresh) bucket->second.tokens = s.options.events_per_ip;
    return bucket->second.take(s.options.events_per_ip);
}

// REQ, COUNT and AUTH, refused past the connection's rate.
bool take_request_token(connection &c, const nostr_message &m) {
    if (m.type != NOSTR_MESSAGE_REQ && m.type != NOSTR_MESSAGE_COUNT &&
        m.type != NOSTR_MESSAGE_AUTH)
        return true;
    if (c.requests.take(c.relay->options.requests_per_second)) return true;
    static const char why[] = "rate-limited: slow down";
    if (m.type == NOSTR_MESSAGE_AUTH) {
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
        send_ok(c, id != nullptr ? id : "", false, why);
    } else {
        send_closed(c, m.subscription_id, why);
    }
    return false;
}

// serial: the event's in the store, 0 for one not stored.
// For a private message (store_query.hpp), the pubkeys that may read it: its
// author and those its p tags name.
std::vector<std::string> private_readers(const cJSON *event) {
    std::vector<std::string> readers;
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    if (!cJSON_IsNumber(kind) || !is_private_kind(static_cast<unsigned>(kind->valuedouble)))
        return readers;
    readers.emplace_back(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "pubkey")));
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        const char *value = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        if (name != nullptr && value != nullptr && std::strcmp(name, "p") == 0)
            readers.emplace_back(value);
    }
    return readers;
}

// skip: the subscription id of the relay the event came from, or empty.
void broadcast(server &s, const cJSON *event, const std::string &text, std::uint64_t serial,
               const std::string &skip) {
    struct context {
        const std::string *text;
        std::uint64_t serial;
        std::vector<std::string> readers; // empty: anyone
        const std::string *skip;
    } ctx{&text, serial, private_readers(event), &skip};
    nostr_subscriptions_match(
        s.index, event,
        [](void *context_ptr, const char *key, void *user) -> int {
            auto &target = *static_cast<connection *>(user);
            const char *sub = std::strchr(key, ':');
            if (sub == nullptr || target.closing) return 0;
            const auto &ctx = *static_cast<struct context *>(context_ptr);
            if (!ctx.skip->empty() && *ctx.skip == sub + 1) return 0;
            if (!ctx.readers.empty() &&
                (target.pubkey.empty() || std::find(ctx.readers.begin(), ctx.readers.end(),
                                                    target.pubkey) == ctx.readers.end()))
                return 0;
            std::string frame = "[\"EVENT\"," + quoted(sub + 1) + "," + *ctx.text + "]";
            const auto a = target.answers.find(sub + 1);
            if (a == target.answers.end()) {
                send(target, std::move(frame));
                return 0;
            }
            a->second.held_bytes += frame.size();
            a->second.held.emplace_back(ctx.serial, std::move(frame));
            if (over_cap(target)) {
                let_go(target);
                lws_callback_on_writable(target.wsi);
            }
            return 0;
        },
        &ctx);
}

// Hands an EVENT message to the pipeline; parsed, when given, is its parse,
// which the job takes over.
void queue_event(connection &c, std::string text, nostr_message *parsed) {
    server &s = *c.relay;
    const bool busy = s.pipeline->pending_bytes() != 0 &&
                      s.pipeline->pending_bytes() + text.size() > max_pending_bytes;
    if (busy) {
        nostr_message m{};
        if (parsed != nullptr) {
            m = *parsed;
            *parsed = nostr_message{};
        } else if (const int rc =
                       nostr_message_parse(text.data(), text.size(), NOSTR_FROM_CLIENT, &m);
                   rc != NOSTR_SUCCESS) {
            send_notice(c, std::string("invalid: ") + nostr_strerror(rc));
            return;
        }
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
        send_ok(c, id != nullptr ? id : "", false, "rate-limited: the relay is busy");
        nostr_message_release(&m);
        return;
    }
    auto job = std::make_unique<ingest_job>();
    job->connection = c.number;
    job->received = std::chrono::steady_clock::now();
    job->author = c.pubkey;
    if (const auto a = s.address_of.find(c.wsi); a != s.address_of.end()) job->source = a->second;
    job->text = std::move(text);
    if (parsed != nullptr) {
        job->message = *parsed;
        *parsed = nostr_message{};
        job->parsed = true;
    }
    job->rate_limited = !take_token(c);
    s.received.push_back(std::move(job));
    if (++c.in_flight >= max_in_flight && !c.paused) {
        c.paused = true;
        lws_rx_flow_control(c.wsi, 0);
    }
}

void finish_auth(connection &c, const ingest_job &j);

// Reads the connection again once what held it back is done with.
void maybe_resume(connection &c) {
    if (c.paused && c.in_flight <= max_in_flight / 2 && !c.auth_in_flight &&
        c.held_messages.empty()) {
        c.paused = false;
        lws_rx_flow_control(c.wsi, 1);
    }
}

void send_challenge(connection &c);

// Sends the answers the pipeline has ready, and the stored events to live
// subscriptions.
void deliver_answers(server &s) {
    for (const std::unique_ptr<ingest_job> &j : s.pipeline->take_answered()) {
        const auto found = s.live.find(j->connection);
        if (found != s.live.end()) {
            connection &c = *found->second;
            if (j->auth)
                finish_auth(c, *j);
            else if (j->notice)
                send_notice(c, j->reason);
            else
                send_ok(c, j->id, j->accepted, j->reason);
            if (!j->auth) {
                if (j->accepted)
                    ++s.metrics.events_accepted;
                else
                    s.metrics.refused(j->reason);
                s.metrics.ingest_latency.observe(std::chrono::steady_clock::now() - j->received);
            }
            if (j->reason.rfind("auth-required:", 0) == 0) send_challenge(c);
            --c.in_flight;
            maybe_resume(c);
        }
        if (j->broadcast && nostr_subscriptions_count(s.index) != 0)
            broadcast(s, j->message.event, j->event_text, j->serial, j->peer_tag);
    }
}

// ---- NIP-42 ----

std::string new_challenge() {
    std::array<std::uint8_t, 16> bytes{};
    if (!os_random(bytes)) return {};
    return std::string(to_hex(bytes_in<16>(bytes)).data(), 32);
}

// The value of the first tag named name, or nullptr.
const char *tag_value(const cJSON *event, const char *name) {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *first = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        if (first != nullptr && std::strcmp(first, name) == 0)
            return cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
    }
    return nullptr;
}

void normalize(url_parts &u) {
    for (char &ch : u.host)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    while (!u.path.empty() && u.path.back() == '/')
        u.path.pop_back();
}

bool names_this_relay(const server &s, const char *url) {
    url_parts got;
    if (url == nullptr || !parse_url(url, got)) return false;
    normalize(got);
    if (!s.url.empty()) {
        url_parts want;
        if (!parse_url(s.url, want)) return false;
        normalize(want);
        return got.tls == want.tls && got.host == want.host && got.port == want.port &&
               got.path == want.path;
    }
    const bool any_host = s.host.empty() || s.host == "0.0.0.0" || s.host == "::";
    return got.port == s.port && (any_host || got.host == s.host);
}

// An AUTH message goes to the validators, which check its event; the
// connection's later messages wait for the answer (a REQ sent right after
// an AUTH is served as authenticated).
void on_auth(connection &c, std::string text, nostr_message &m) {
    auto job = std::make_unique<ingest_job>();
    job->connection = c.number;
    job->text = std::move(text);
    job->message = m;
    m = nostr_message{};
    job->parsed = true;
    job->auth = true;
    c.relay->received.push_back(std::move(job));
    ++c.in_flight;
    c.auth_in_flight = true;
}

// The rest of an AUTH's checks, once the validators found its event valid.
void check_auth(connection &c, const nostr_message &m) {
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
    const std::string id_text = id != nullptr ? id : "";
    const auto refuse = [&](std::string_view why) {
        send_ok(c, id_text, false, "invalid: " + std::string(why));
    };
    const double kind = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(m.event, "kind"));
    const double created =
        cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(m.event, "created_at"));
    const char *challenge = tag_value(m.event, "challenge");
    if (!c.challenge.empty() && challenge != nullptr && c.challenge == challenge)
        c.challenge_spent = true;
    if (kind != 22242) {
        refuse("an AUTH event is of kind 22242");
    } else if (c.challenge.empty() || challenge == nullptr || c.challenge != challenge) {
        refuse("not this connection's challenge");
    } else if (!names_this_relay(*c.relay, tag_value(m.event, "relay"))) {
        refuse("the relay tag names another relay");
    } else if (created < static_cast<double>(std::time(nullptr)) - 600 ||
               created > static_cast<double>(std::time(nullptr)) + 600) {
        refuse("created_at is more than ten minutes from now");
    } else {
        c.pubkey = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "pubkey"));
        send_ok(c, id_text, true, "");
    }
}

// Sends the connection's challenge, a fresh one when it has none or an AUTH
// event has named it. A new challenge replaces the old one.
void send_challenge(connection &c) {
    if (c.challenge.empty() || c.challenge_spent) {
        c.challenge = new_challenge();
        c.challenge_spent = false;
    }
    if (!c.challenge.empty()) send(c, "[\"AUTH\"," + quoted(c.challenge) + "]");
}

// Under auth_required, what an unauthenticated connection asks is refused,
// and the refusal followed by the challenge, for clients that missed the one
// sent as the connection opened.
bool admitted(connection &c, const nostr_message &m) {
    if (!c.relay->options.auth_required || !c.pubkey.empty()) return true;
    static const char why[] = "auth-required: authenticate first (NIP-42)";
    if (m.type == NOSTR_MESSAGE_EVENT) {
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
        send_ok(c, id != nullptr ? id : "", false, why);
    } else if (m.type == NOSTR_MESSAGE_REQ || m.type == NOSTR_MESSAGE_COUNT) {
        send_closed(c, m.subscription_id, why);
    } else {
        return true;
    }
    send_challenge(c);
    return false;
}

// An EVENT message, told from the others without parsing it here.
bool looks_like_event(std::string_view text) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    skip_space();
    if (i == text.size() || text[i] != '[') return false;
    ++i;
    skip_space();
    return text.substr(i, 7) == "\"EVENT\"";
}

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

void close_subscription(connection &c, const std::string &sub) {
    nostr_subscriptions_remove(c.relay->index, key_of(c, sub).c_str());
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
    const std::uint64_t snapshot = t.query->snapshot();
    std::vector<std::pair<std::uint64_t, std::string>> held = std::move(a.held);
    c.answers.erase(found);
    for (auto &[serial, frame] : held)
        if (serial == 0 || serial > snapshot) send(c, std::move(frame));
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

std::shared_ptr<query_task> new_task(connection &c, const nostr_message &m, bool count) {
    server &s = *c.relay;
    auto t = std::make_shared<query_task>();
    t->connection = c.number;
    t->subscription = m.subscription_id;
    t->count = count;
    const std::vector<const cJSON *> filters = filter_list(m);
    t->query = std::make_unique<store_query>(
        s.events, filters, count ? store_query::mode::count : store_query::mode::req,
        s.options.max_limit, count ? count_budget : req_budget);
    if (!count) t->head = "[\"EVENT\"," + quoted(t->subscription) + ",";
    t->query->set_reader(c.pubkey);
    return t;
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
    if (nostr_subscriptions_add(s.index, key_of(c, sub).c_str(), m.filters, &c) != NOSTR_SUCCESS) {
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

void on_negentropy(connection &c, std::string_view text) {
    server &s = *c.relay;
    if (s.options.auth_required && c.pubkey.empty()) {
        send_notice(c, "auth-required: authenticate first (NIP-42)");
        send_challenge(c);
        return;
    }
    for (std::string &frame :
         s.negentropy->handle(c.number, text, std::chrono::steady_clock::now()))
        send(c, std::move(frame));
}

// The answers of NEG-OPENs read meanwhile.
void deliver_negentropy(server &s) {
    for (auto &[number, frame] : s.negentropy->take_opened(std::chrono::steady_clock::now()))
        if (const auto found = s.live.find(number); found != s.live.end())
            send(*found->second, std::move(frame));
}

void on_message(connection &c, std::string text) {
    if (c.auth_in_flight) {
        c.held_messages.push_back(std::move(text));
        if (!c.paused) {
            c.paused = true;
            lws_rx_flow_control(c.wsi, 0);
        }
        return;
    }
    if (negentropy_sessions::is_negentropy_message(text)) {
        on_negentropy(c, text);
        return;
    }
    // An EVENT that admitted() may refuse is parsed here, for its id.
    const bool refusable = c.relay->options.auth_required && c.pubkey.empty();
    if (!refusable && looks_like_event(text)) {
        ++c.relay->metrics.messages[NOSTR_MESSAGE_EVENT];
        queue_event(c, std::move(text), nullptr);
        return;
    }
    nostr_message m{};
    const int rc = nostr_message_parse(text.data(), text.size(), NOSTR_FROM_CLIENT, &m);
    if (rc != NOSTR_SUCCESS) {
        send_notice(c, std::string("invalid: ") + nostr_strerror(rc));
        return;
    }
    if (m.type >= 0 && static_cast<std::size_t>(m.type) < c.relay->metrics.messages.size())
        ++c.relay->metrics.messages[static_cast<std::size_t>(m.type)];
    if (!admitted(c, m) || !take_request_token(c, m)) {
        nostr_message_release(&m);
        return;
    }
    switch (m.type) {
    case NOSTR_MESSAGE_EVENT: // its type spelled with an escape
        queue_event(c, std::move(text), &m);
        break;
    case NOSTR_MESSAGE_REQ:
        on_req(c, m);
        break;
    case NOSTR_MESSAGE_CLOSE:
        close_subscription(c, m.subscription_id);
        break;
    case NOSTR_MESSAGE_COUNT:
        on_count(c, m);
        break;
    default: // AUTH, the only other message a client sends
        on_auth(c, std::move(text), m);
        break;
    }
    nostr_message_release(&m);
}

// An AUTH's answer, and then the messages that waited for it.
void finish_auth(connection &c, const ingest_job &j) {
    c.auth_in_flight = false;
    if (j.accepted)
        check_auth(c, j.message);
    else
        send_ok(c, j.id, false, j.reason);
    while (!c.auth_in_flight && !c.held_messages.empty() && !c.closing) {
        std::string next = std::move(c.held_messages.front());
        c.held_messages.pop_front();
        on_message(c, std::move(next));
    }
}

// The NIP-11 information document.
std::string information(const server &s) {
    const nostr_relay_options &o = s.options;
    return std::string(R"({"name":"libnostr relay","software":"libnostr","version":")") +
           NOSTR_VERSION_STRING + R"(","supported_nips":[1,9,11,40,42,45,)" +
           (s.search ? "50," : "") + R"(70,77],"limitation":{)" +
           "\"max_message_length\":" + std::to_string(o.max_message_bytes) +
           ",\"max_subscriptions\":" + std::to_string(o.max_subscriptions) +
           ",\"max_filters\":" + std::to_string(o.max_filters) +
           ",\"max_limit\":" + std::to_string(o.max_limit) +
           ",\"max_subid_length\":64,\"auth_required\":" + (o.auth_required ? "true" : "false") +
           R"(,"payment_required":false}})";
}

// The CORS headers of both answers below: any page may read the document.
bool add_cors_headers(lws *wsi, unsigned char **p, unsigned char *end) {
    static const char any[] = "*", methods[] = "GET, OPTIONS";
    const auto text = [](const char *t) { return reinterpret_cast<const unsigned char *>(t); };
    return lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_ACCESS_CONTROL_ALLOW_ORIGIN, text(any),
                                        1, p, end) == 0 &&
           lws_add_http_header_by_name(wsi, text("access-control-allow-headers:"), text(any), 1, p,
                                       end) == 0 &&
           lws_add_http_header_by_name(wsi, text("access-control-allow-methods:"), text(methods),
                                       sizeof methods - 1, p, end) == 0;
}

// GET /metrics: the counters in Prometheus's text format.
int answer_metrics(lws *wsi, server &s) {
    const std::string body = s.metrics.text(s.connections, s.events.size_bytes());
    std::string buffer(LWS_PRE + 512 + body.size(), '\0');
    auto *start = reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]);
    unsigned char *p = start;
    unsigned char *end = reinterpret_cast<unsigned char *>(&buffer[0]) + buffer.size();
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "text/plain; version=0.0.4", body.size(),
                                    &p, end) != 0 ||
        lws_finalize_http_header(wsi, &p, end) != 0)
        return -1;
    std::memcpy(p, body.data(), body.size());
    p += body.size();
    const auto n = static_cast<std::size_t>(p - start);
    if (lws_write(wsi, start, n, LWS_WRITE_HTTP_FINAL) < static_cast<int>(n)) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

// A plain HTTP request: the information document for those who ask for it
// with Accept: application/nostr+json, the CORS preflight (OPTIONS) answered,
// 404 for anything else.
int answer_http(lws *wsi, server &s) {
    const bool preflight = lws_hdr_total_length(wsi, WSI_TOKEN_OPTIONS_URI) > 0;
    char path[64] = "";
    if (lws_hdr_copy(wsi, path, sizeof path, WSI_TOKEN_GET_URI) < 0) path[0] = '\0';
    if (std::strcmp(path, "/metrics") == 0) return answer_metrics(wsi, s);
    char accept[512] = "";
    if (lws_hdr_copy(wsi, accept, sizeof accept, WSI_TOKEN_HTTP_ACCEPT) < 0) accept[0] = '\0';
    if (!preflight && std::strstr(accept, "application/nostr+json") == nullptr) {
        lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
        return -1;
    }
    const std::string body = preflight ? std::string() : information(s);
    std::string buffer(LWS_PRE + 1024 + body.size(), '\0');
    auto *start = reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]);
    unsigned char *p = start;
    unsigned char *end = reinterpret_cast<unsigned char *>(&buffer[0]) + buffer.size();
    if (preflight) {
        if (lws_add_http_header_status(wsi, HTTP_STATUS_NO_CONTENT, &p, end) != 0 ||
            !add_cors_headers(wsi, &p, end) || lws_finalize_http_header(wsi, &p, end) != 0)
            return -1;
    } else if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "application/nostr+json",
                                           body.size(), &p, end) != 0 ||
               !add_cors_headers(wsi, &p, end) || lws_finalize_http_header(wsi, &p, end) != 0) {
        return -1;
    }
    std::memcpy(p, body.data(), body.size());
    p += body.size();
    const auto n = static_cast<std::size_t>(p - start);
    if (lws_write(wsi, start, n, LWS_WRITE_HTTP_FINAL) < static_cast<int>(n)) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

// A message over the size limit is read to its end without being kept, and
// answered: an OK false when it is an EVENT whose id can be read, a NOTICE
// otherwise. The connection stays open.
void read_oversize(connection &c, std::string_view piece, bool message_ends) {
    if (!c.oversize) {
        c.oversize = true;
        c.oversize_id = event_id_scan{};
        c.oversize_id.feed(c.incoming);
        std::string().swap(c.incoming);
    }
    c.oversize_id.feed(piece);
    if (!message_ends) return;
    c.oversize = false;
    const std::string why = "invalid: the message is over the relay's limit of " +
                            std::to_string(c.relay->options.max_message_bytes) + " bytes";
    if (const std::string_view id = c.oversize_id.id(); !id.empty())
        send_ok(c, id, false, why);
    else
        send_notice(c, why);
}

void drop(connection &c) {
    for (const std::string &sub : c.subscriptions)
        nostr_subscriptions_remove(c.relay->index, key_of(c, sub).c_str());
    c.subscriptions.clear();
    cancel_queries(c);
}

std::string peer_address(lws_sockfd_type fd) {
    char name[64] = "";
    return lws_get_peer_simple_fd(fd, name, sizeof name) != nullptr ? name : "";
}

// A message begun must end in time (its frames may come with pongs between
// them, which keep the connection alive).
void time_message(connection &c, bool begun) {
    if (begun)
        lws_set_timeout(c.wsi, PENDING_TIMEOUT_USER_OK,
                        static_cast<int>(c.relay->options.message_seconds));
    else
        lws_set_timeout(c.wsi, NO_PENDING_TIMEOUT, 0);
}

int callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, std::size_t len) {
    auto **slot = static_cast<connection **>(user);
    lws_context *ctx = lws_get_context(wsi);
    auto *s = ctx != nullptr ? static_cast<server *>(lws_context_user(ctx)) : nullptr;
    switch (reason) {
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION: {
        // Before anything is read: an address at its cap is refused here.
        const auto *args = static_cast<const lws_filter_network_conn_args *>(user);
        const auto n = s->per_address.find(peer_address(args->accept_fd));
        return n != s->per_address.end() && n->second >= s->options.max_connections_per_ip ? -1 : 0;
    }
    case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED: {
        std::string address = peer_address(lws_get_socket_fd(wsi));
        ++s->per_address[address];
        s->address_of.emplace(wsi, std::move(address));
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK,
                        static_cast<int>(s->options.handshake_seconds));
        return 0;
    }
    case LWS_CALLBACK_WSI_DESTROY: {
        const auto a = s != nullptr ? s->address_of.find(wsi) : decltype(s->address_of)::iterator{};
        if (s != nullptr && a != s->address_of.end()) {
            const auto n = s->per_address.find(a->second);
            if (n != s->per_address.end() && --n->second == 0) s->per_address.erase(n);
            s->address_of.erase(a);
        }
        return 0;
    }
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        // Refused before the upgrade is answered.
        return s->connections >= s->options.max_connections ? -1 : 0;
    case LWS_CALLBACK_ESTABLISHED: {
        if (s->connections >= s->options.max_connections) return -1;
        auto *c = new (std::nothrow) connection;
        if (c == nullptr) return -1;
        ++s->metrics.connections_opened;
        c->relay = s;
        c->wsi = wsi;
        c->number = s->next_connection++;
        c->events.tokens = s->options.events_per_second;
        c->requests.tokens = s->options.requests_per_second;
        *slot = c;
        ++s->connections;
        lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0); // the handshake's
        send_challenge(*c);
        s->live.emplace(c->number, c);
        return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
        connection *c = *slot;
        if (c == nullptr || c->closing) return -1;
        if (lws_frame_is_binary(wsi) != 0) {
            // Nostr speaks text only (RFC 6455 section 7.4.1).
            static const char why[] = "binary frames are not accepted";
            lws_close_reason(wsi, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE,
                             reinterpret_cast<unsigned char *>(const_cast<char *>(why)),
                             sizeof why - 1);
            return -1;
        }
        const bool message_ends =
            lws_is_final_fragment(wsi) != 0 && lws_remaining_packet_payload(wsi) == 0;
        const bool begins = c->incoming.empty() && !c->oversize;
        if (begins && !message_ends) time_message(*c, true);
        if (!begins && message_ends) time_message(*c, false);
        if (c->oversize || c->incoming.size() + len > s->options.max_message_bytes) {
            read_oversize(*c, std::string_view(static_cast<const char *>(in), len), message_ends);
            return 0;
        }
        c->incoming.append(static_cast<const char *>(in), len);
        if (message_ends) {
            std::string text = std::move(c->incoming);
            c->incoming.clear();
            on_message(*c, std::move(text));
        }
        return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        connection *c = *slot;
        if (c == nullptr || c->closing) return -1;
        // Frames go out while the socket takes them (many OKs are answered at
        // once), a bounded number per turn so that other connections get theirs.
        std::string buffer;
        // Corked, the kernel sends the frames of one turn as few segments.
        const int fd = lws_get_socket_fd(wsi);
        const int on = 1, off = 0;
        const bool corked =
            c->outgoing.size() > 1 && setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
        for (int n = 0; n < 64 && !c->outgoing.empty() && !lws_send_pipe_choked(wsi); ++n) {
            const outgoing_frame &front = c->outgoing.front();
            buffer.assign(LWS_PRE, '\0');
            buffer += front.text;
            const int written = lws_write(wsi, reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]),
                                          front.text.size(), LWS_WRITE_TEXT);
            if (written < static_cast<int>(front.text.size())) return -1;
            c->queued_bytes -= front.text.size();
            if (front.answer) c->answer_bytes -= front.text.size();
            c->outgoing.pop_front();
        }
        if (corked) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        refill(*c);
        if (!c->outgoing.empty()) lws_callback_on_writable(wsi);
        return 0;
    }
    case LWS_CALLBACK_CLOSED: {
        connection *c = *slot;
        if (c != nullptr) {
            drop(*c);
            if (s->negentropy) s->negentropy->drop(c->number);
            s->live.erase(c->number);
            delete c;
            *slot = nullptr;
            --s->connections;
        }
        return 0;
    }
    case LWS_CALLBACK_HTTP:
        return answer_http(wsi, *s);
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        if (s != nullptr && s->pipeline) deliver_answers(*s);
        if (s != nullptr && s->queries) deliver_queries(*s);
        if (s != nullptr && s->negentropy) deliver_negentropy(*s);
        return 0;
    default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

const lws_protocols protocols[] = {
    {"nostr", callback, sizeof(connection *), 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Half the cores, from two to eight: queries share the machine with the
// EVENT pipeline.
unsigned query_threads() {
    return std::clamp(usable_cores() / 2, 2u, 8u);
}

void on_tick(lws_sorted_usec_list_t *sul) {
    service_tick *t = lws_container_of(sul, service_tick, entry);
    auto *s = static_cast<server *>(lws_context_user(t->context));
    if (s->negentropy)
        for (auto &[number, frame] : s->negentropy->expire(std::chrono::steady_clock::now()))
            if (const auto found = s->live.find(number); found != s->live.end())
                send(*found->second, std::move(frame));
    lws_sul_schedule(t->context, 0, &t->entry, on_tick, 50 * LWS_US_PER_MS);
}

} // namespace

} // namespace nostr::detail::relay

namespace nostr::detail::relay {
namespace {

write_rules rules_of(const nostr_relay_options &o) {
    write_rules r;
    r.max_tags = o.max_tags;
    r.max_future_seconds = o.max_future_seconds;
    r.max_past_seconds = o.max_past_seconds;
    r.events_per_pubkey = o.events_per_pubkey;
    const auto texts = [](const char *const *list, std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; list != nullptr && i < n; ++i)
            if (list[i] != nullptr) out.emplace_back(list[i]);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto numbers = [](const unsigned *list, std::size_t n) {
        std::vector<unsigned> out(list, list == nullptr ? list : list + n);
        std::sort(out.begin(), out.end());
        return out;
    };
    r.allowed_pubkeys = texts(o.allowed_pubkeys, o.allowed_pubkeys_count);
    r.denied_pubkeys = texts(o.denied_pubkeys, o.denied_pubkeys_count);
    r.allowed_kinds = numbers(o.allowed_kinds, o.allowed_kinds_count);
    r.denied_kinds = numbers(o.denied_kinds, o.denied_kinds_count);
    return r;
}

} // namespace
} // namespace nostr::detail::relay

struct nostr_relay {
    nostr::detail::relay::server s;
};

extern "C" int nostr_relay_start(const nostr_relay_options *options, nostr_relay **out) {
    using namespace nostr::detail::relay;
    if (options == nullptr || options->db_dir == nullptr || out == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        if (peer_settings unused; peer_settings_of(*options, "", unused) != NOSTR_SUCCESS)
            return NOSTR_ERROR_INVALID_INPUT;
        auto relay = std::make_unique<nostr_relay>();
        server &s = relay->s;
        s.options = *options;
        auto fill = [](auto &field, auto value) {
            if (field == 0) field = value;
        };
        fill(s.options.max_message_bytes, std::size_t{131072});
        fill(s.options.max_subscriptions, std::size_t{20});
        fill(s.options.max_filters, std::size_t{10});
        fill(s.options.max_limit, std::size_t{500});
        fill(s.options.events_per_second, 1000u);
        fill(s.options.max_connections, std::size_t{1024});
        fill(s.options.map_size_mib, std::size_t{1024});
        fill(s.options.max_connections_per_ip, std::size_t{128});
        fill(s.options.requests_per_second, 50u);
        fill(s.options.ping_seconds, 30u);
        fill(s.options.handshake_seconds, 10u);
        fill(s.options.message_seconds, 30u);
        // lws counts in 16 bits.
        s.options.ping_seconds = std::min(s.options.ping_seconds, 30000u);
        fill(s.options.negentropy_max_records, std::size_t{1000000});
        fill(s.options.negentropy_idle_seconds, 60u);
        if (options->url != nullptr) s.url = options->url;
        s.host = options->host != nullptr ? options->host : "127.0.0.1";
        fill(s.options.max_map_size_mib, std::max(std::size_t{65536}, s.options.map_size_mib));
        if (!s.events.open(options->db_dir, s.options.map_size_mib << 20,
                           s.options.max_map_size_mib << 20))
            return NOSTR_ERROR_IO_FAILED;
        if (options->plugin != nullptr) {
            fill(s.options.plugin_timeout_ms, 2000u);
            s.policy = std::make_unique<policy_plugin>(policy_options{
                options->plugin, std::chrono::milliseconds(s.options.plugin_timeout_ms),
                options->plugin_accepts_unanswered != 0 ? policy_action::accept
                                                        : policy_action::reject});
            s.options.plugin = nullptr; // the plugin keeps its own copy
        }
        if (options->search != 0) {
            s.search = search_index::open(std::string(options->db_dir) + "/search.sqlite");
            if (!s.search) return NOSTR_ERROR_IO_FAILED;
            s.events.attach_search(s.search.get());
        }
        s.index = nostr_subscriptions_create();
        if (s.index == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
        quiet_websocket_log();
        lws_context_creation_info info{};
        info.port = options->port;
        info.iface = options->host != nullptr ? options->host : "127.0.0.1";
        info.protocols = protocols;
        // Text frames that are not UTF-8 fail the connection with 1007.
        info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
        info.user = &s;
        info.gid = -1;
        info.uid = -1;
        // Pinged when quiet, and closed when no pong comes.
        s.idle_policy.secs_since_valid_ping = static_cast<std::uint16_t>(s.options.ping_seconds);
        s.idle_policy.secs_since_valid_hangup =
            static_cast<std::uint16_t>(2 * s.options.ping_seconds);
        info.retry_and_idle_policy = &s.idle_policy;
        // A request, or an HTTP connection between requests, in time.
        info.timeout_secs = s.options.handshake_seconds;
        info.timeout_secs_ah_idle = s.options.handshake_seconds;
        info.keepalive_timeout = static_cast<int>(s.options.handshake_seconds);
        // Room for the listener, the store and whatever the process has open.
        info.fd_limit_per_thread = static_cast<unsigned>(s.options.max_connections + 64);
        s.context = lws_create_context(&info);
        if (s.context == nullptr) return NOSTR_ERROR_NETWORK_FAILED;
        lws_vhost *vhost = lws_get_vhost_by_name(s.context, "default");
        s.port = vhost != nullptr ? lws_get_vhost_listen_port(vhost) : options->port;
        s.tick.context = s.context;
        lws_sul_schedule(s.context, 0, &s.tick.entry, on_tick, 50 * LWS_US_PER_MS);
        lws_context *context = s.context;
        s.pipeline = std::make_unique<ingest>(
            s.events, s.options.validators != 0 ? s.options.validators : usable_cores(),
            [context] { lws_cancel_service(context); }, s.policy.get(), s.search.get(),
            rules_of(*options));
        s.pipeline->count_in(&s.metrics);
        s.queries = std::make_unique<query_pool>(query_threads(),
                                                 [context] { lws_cancel_service(context); });
        s.negentropy = std::make_unique<negentropy_sessions>(
            s.events, s.options.negentropy_max_records,
            std::chrono::seconds(s.options.negentropy_idle_seconds), s.options.max_message_bytes,
            s.options.max_subscriptions, [context] { lws_cancel_service(context); });
        if (options->stream_from_count + options->sync_from_count != 0) {
            peer_settings peers;
            peer_settings_of(
                *options, !s.url.empty() ? s.url : "ws://" + s.host + ":" + std::to_string(s.port),
                peers);
            s.peers = std::make_unique<peer_links>(s.events, *s.pipeline, std::move(peers));
            s.peers->start();
        }
        server *sp = &s;
        s.thread = std::thread([sp] {
            pthread_setname_np(pthread_self(), "relay-serve");
            while (!sp->stopping.load() && lws_service(sp->context, 0) >= 0) {
                if (!sp->received.empty()) sp->pipeline->push(sp->received);
            }
        });
        *out = relay.release();
        return NOSTR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    } catch (...) {
        return NOSTR_ERROR_NETWORK_FAILED;
    }
}

extern "C" int nostr_relay_port(const nostr_relay *relay) {
    return relay != nullptr ? relay->s.port : 0;
}

extern "C" void nostr_relay_stop(nostr_relay *relay) {
    if (relay == nullptr) return;
    relay->s.stopping.store(true);
    lws_cancel_service(relay->s.context);
    if (relay->s.thread.joinable()) relay->s.thread.join();
    relay->s.peers.reset();
    relay->s.pipeline.reset();
    relay->s.queries.reset();
    relay->s.negentropy.reset();
    lws_context_destroy(relay->s.context);
    delete relay;
}

#else

extern "C" int nostr_relay_start(const nostr_relay_options *, nostr_relay **) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_relay_port(const nostr_relay *) {
    return 0;
}
extern "C" void nostr_relay_stop(nostr_relay *) {}

#endif // NOSTR_WITH_RELAY
