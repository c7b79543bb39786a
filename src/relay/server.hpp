// The relay server's state, shared by its stages: the connection (the
// libwebsockets callback, the send queue and back-pressure, in
// server_connection.cpp), EVENTs on their way through the pipeline
// (server_events.cpp), NIP-42 (server_auth.cpp), REQ and COUNT
// (server_req.cpp), NIP-77 (server_negentropy.cpp), NIP-11 and the other
// HTTP answers (server_http.cpp), and start, stop and the service loop
// (server.cpp). Everything but start, stop and the pipelines (relay/ingest.hpp,
// relay/query_pool.hpp, which hand their answers back through
// lws_cancel_service) runs on the service thread, so the index and the
// connections need no lock.
#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nip001_filter/subscription_index.hpp"
#include "nostr/nip001_message.h"
#include "nostr/nostr_relay.h"
#include "relay/event_id_scan.hpp"
#include "relay/event_store.hpp"
#include "relay/ingest.hpp"
#include "relay/management_http.hpp"
#include "relay/metrics.hpp"
#include "relay/negentropy_sessions.hpp"
#include "relay/peer_links.hpp"
#include "relay/policy_plugin.hpp"
#include "relay/query_pool.hpp"
#include "relay/rate_bucket.hpp"
#include "relay/search_index.hpp"

namespace nostr::detail::relay::serving {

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

// What nostr_relay_reload hands to the service thread (server_reload.cpp).
struct pending_reload {
    nostr_relay_options options{}; // the scalars; its pointers are not used
    write_rules rules;             // without the allow lists, which go to decisions
    std::vector<std::string> allowed_pubkeys;
    std::vector<unsigned> allowed_kinds;
    relay_texts texts;
    std::vector<std::string> admins;
};

struct server {
    nostr_relay_options options{};
    relay_metrics metrics;
    std::unique_ptr<event_store> events;
    std::unique_ptr<policy_plugin> policy;
    std::unique_ptr<search_index> search;
    std::unordered_map<std::string, rate_bucket> address_events; // with events_per_ip
    std::unique_ptr<ingest> pipeline;
    std::unique_ptr<query_pool> queries;
    std::unique_ptr<negentropy_sessions> negentropy; // NIP-77
    moderation decisions;                            // NIP-86, NIP-62
    std::unique_ptr<management_api> management;
    std::unique_ptr<management_http> admin_http;
    std::unique_ptr<peer_links> peers; // streams from and syncs with relays
    // EVENTs received in this turn of the service loop, handed over together.
    std::vector<std::unique_ptr<ingest_job>> received;
    std::unordered_map<std::uint64_t, connection *> live; // by number
    subscription_index index;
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
    std::chrono::steady_clock::time_point next_idle_check;
    std::string url, host; // copies of the options' texts, for AUTH
    relay_texts texts;     // the options' NIP-11 texts
    // A reload (nostr_relay_reload) on its way to the service thread, which
    // takes it and notifies reloaded.
    std::mutex reload_lock;
    std::condition_variable reloaded;
    std::unique_ptr<pending_reload> reload; // guarded by reload_lock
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
    std::string oversize_head; // its first bytes, for a REQ's or COUNT's subscription id
    std::chrono::steady_clock::time_point last_heard; // the last frame it sent
    bool idle = false; // closing for having nothing open and saying nothing
};

// ---- the connection (server_connection.cpp) ----

// text as a JSON string.
std::string quoted(std::string_view text);
// The subscription index's key for a connection's subscription.
std::string key_of(const connection &c, std::string_view sub);
bool over_cap(const connection &c);
void let_go(connection &c);
// Queues a frame; answer: part of a REQ's answer.
void send(connection &c, std::string text, bool answer = false);
void send_ok(connection &c, std::string_view id, bool accepted, std::string_view reason);
void send_closed(connection &c, std::string_view sub, std::string_view reason);
void send_notice(connection &c, std::string_view text);
void maybe_resume(connection &c);
// Closes the connections that have been idle for the idle_seconds option.
void close_idle(server &s, std::chrono::steady_clock::time_point now);
void on_message(connection &c, std::string text);
int callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, std::size_t len);

// ---- EVENTs (server_events.cpp) ----

void queue_event(connection &c, std::string text, nostr_message *parsed);
void deliver_answers(server &s);

// ---- NIP-42 (server_auth.cpp) ----

void on_auth(connection &c, std::string text, nostr_message &m);
void send_challenge(connection &c);
bool admitted(connection &c, const nostr_message &m);
void finish_auth(connection &c, const ingest_job &j);
// Whether a ws:// or wss:// URL names this relay (see nostr_relay_options.url).
bool names_this_relay(const server &s, const char *url);

// ---- REQ and COUNT (server_req.cpp) ----

void close_subscription(connection &c, const std::string &sub);
void refill(connection &c);
void deliver_queries(server &s);
void on_req(connection &c, const nostr_message &m);
void on_count(connection &c, const nostr_message &m);

// ---- NIP-77 (server_negentropy.cpp) ----

void on_negentropy(connection &c, std::string_view text);
void deliver_negentropy(server &s);

// ---- HTTP (server_http.cpp) ----

int answer_http(lws *wsi, server &s);

// ---- start, stop and the service loop (server.cpp) ----

// The options' write rules, lists sorted.
write_rules rules_of(const nostr_relay_options &o);
// Puts each field's default in place of a 0 (but the plugin's time-out and
// the map's limit, which start fills).
void fill_defaults(nostr_relay_options &o);

// ---- NIP-86 and NIP-62 (server_management.cpp) ----

// Loads the operator's decisions from the store and sets up the management
// API, once the pipeline runs. False when the store cannot be read.
bool start_management(server &s, const nostr_relay_options &o);

// ---- reloading (server_reload.cpp) ----

// Applies a reload handed over, on the service thread.
void apply_reload(server &s);

} // namespace nostr::detail::relay::serving

struct nostr_relay {
    nostr::detail::relay::serving::server s;
};
