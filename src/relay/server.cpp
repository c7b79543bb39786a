// The relay: a libwebsockets server on a thread of its own, the LMDB store and
// the subscription index; start, stop and the service loop. Its stages are in
// the server_*.cpp files beside this one (relay/server.hpp lists them).
#include "nostr/nostr_relay.h"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "relay/open_store.hpp"
#include "relay/server.hpp"
#include "relay/websocket.hpp"

namespace nostr::detail::relay::serving {

namespace {

// lws reserves raw memory of the given size for each connection, where an object with strings and
// maps cannot simply live, so only a pointer to the connection is kept there. The null entry ends
// the list and must stay last.
const lws_protocols protocols[] = {
    {"nostr", callback, sizeof(connection *), 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Half the cores, from two to eight: queries share the machine with the
// EVENT pipeline.
unsigned query_threads() {
    // 12 cores give 6 threads; 1 core gives 0, raised to 2; 32 give 16, cut to 8.
    return std::clamp(usable_cores() / 2, 2u, 8u);
}

// An lws timer fires once, so the callback schedules itself again as its last step. It runs on the
// service thread and may therefore touch connections without a lock.
void on_tick(lws_sorted_usec_list_t *sul) {
    service_tick *t = lws_container_of(sul, service_tick, entry);
    auto *s = static_cast<server *>(lws_context_user(t->context));
    // Expired sessions name their connection by number, not by pointer: if it is no longer in
    // live, the frame is dropped.
    if (s->negentropy)
        for (auto &[number, frame] : s->negentropy->expire(std::chrono::steady_clock::now()))
            if (const auto found = s->live.find(number); found != s->live.end())
                send(*found->second, std::move(frame));
    // Ticks come every 50 ms, but the idle check walks the connections only about once a second,
    // or every twentieth tick.
    if (const auto now = std::chrono::steady_clock::now(); now >= s->next_idle_check) {
        close_idle(*s, now);
        s->next_idle_check = now + std::chrono::seconds(1);
    }
    lws_sul_schedule(t->context, 0, &t->entry, on_tick, 50 * LWS_US_PER_MS);
}

} // namespace

} // namespace nostr::detail::relay::serving

namespace nostr::detail::relay::serving {

// A 0 counts as not set, so a caller cannot ask for a real 0 in these fields. Options not named
// here keep their 0.
void fill_defaults(nostr_relay_options &o) {
    auto fill = [](auto &field, auto value) {
        if (field == 0) field = value;
    };
    fill(o.max_message_bytes, std::size_t{131072});
    fill(o.max_subscriptions, std::size_t{20});
    fill(o.max_filters, std::size_t{10});
    fill(o.max_limit, std::size_t{500});
    fill(o.events_per_second, 1000u);
    fill(o.max_connections, std::size_t{1024});
    fill(o.map_size_mib, std::size_t{1024});
    fill(o.max_connections_per_ip, std::size_t{128});
    fill(o.requests_per_second, 50u);
    fill(o.ping_seconds, 30u);
    fill(o.handshake_seconds, 10u);
    fill(o.message_seconds, 30u);
    fill(o.idle_seconds, 300u);
    // lws counts in 16 bits.
    o.ping_seconds = std::min(o.ping_seconds, 30000u);
    fill(o.negentropy_max_records, std::size_t{1000000});
    fill(o.negentropy_idle_seconds, 60u);
}

// Copies the lists, so the rules do not depend on the caller's arrays once this returns. A null
// list gives an empty one whatever its count says, and null entries in a text list are skipped.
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

} // namespace nostr::detail::relay::serving

// Builds the relay in order of dependence: store, policy and search first, then the lws context,
// then the pipelines that wake it, and the service thread last. *out is written only on success.
// Exceptions are turned into error codes, since they must not reach a C caller.
extern "C" int nostr_relay_start(const nostr_relay_options *options, nostr_relay **out) {
    using namespace nostr::detail::relay;
    using namespace nostr::detail::relay::serving;
    if (options == nullptr || options->db_dir == nullptr || out == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        // Only checks the peer options, before anything is opened. The real settings are made
        // further down, when the port is known.
        if (peer_settings unused; peer_settings_of(*options, "", unused) != NOSTR_SUCCESS)
            return NOSTR_ERROR_INVALID_INPUT;
        auto relay = std::make_unique<nostr_relay>();
        server &s = relay->s;
        // This copies pointers, not the texts behind them, so the texts that are needed later are
        // copied into strings below.
        s.options = *options;
        fill_defaults(s.options);
        auto fill = [](auto &field, auto value) {
            if (field == 0) field = value;
        };
        if (options->url != nullptr) s.url = options->url;
        if (options->name != nullptr) s.texts.name = options->name;
        if (options->description != nullptr) s.texts.description = options->description;
        if (options->icon != nullptr) s.texts.icon = options->icon;
        s.host = options->host != nullptr ? options->host : "127.0.0.1";
        // Left out of fill_defaults because it depends on another option: the limit is 65536 MiB,
        // or the starting size if larger, so a map of 100000 MiB gets a limit of 100000.
        fill(s.options.max_map_size_mib, std::max(std::size_t{65536}, s.options.map_size_mib));
        std::string why;
        s.events =
            open_event_store({options->db_dir, options->db_read != nullptr ? options->db_read : "",
                              s.options.map_size_mib << 20, s.options.max_map_size_mib << 20},
                             why);
        if (!s.events) return NOSTR_ERROR_IO_FAILED;
        // The policy has to exist before the pipeline, which is given a plain pointer to it; the
        // server keeps ownership, as it does for search.
        if (options->plugin != nullptr) {
            fill(s.options.plugin_timeout_ms, 2000u);
            s.policy = std::make_unique<policy_plugin>(policy_options{
                options->plugin, std::chrono::milliseconds(s.options.plugin_timeout_ms),
                options->plugin_accepts_unanswered != 0 ? policy_action::accept
                                                        : policy_action::reject});
            s.options.plugin = nullptr; // the plugin keeps its own copy
        }
        if (options->search != 0 && is_database_uri(options->db_dir)) {
            note_store_error("NIP-50 search needs an LMDB store");
            return NOSTR_ERROR_IO_FAILED;
        }
        if (options->search != 0) {
            s.search = search_index::open(std::string(options->db_dir) + "/search.sqlite");
            if (!s.search) return NOSTR_ERROR_IO_FAILED;
            s.events->attach_search(s.search.get());
        }
        quiet_websocket_log();
        lws_context_creation_info info{};
        info.port = options->port;
        info.iface = options->host != nullptr ? options->host : "127.0.0.1";
        info.protocols = protocols;
        // Text frames that are not UTF-8 fail the connection with 1007.
        info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
        // An IPv4 address is bound as given: on an IPv6 socket lws 4.1 would
        // listen on every address instead.
        if (in_addr v4{}; inet_pton(AF_INET, info.iface, &v4) == 1)
            info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
        // on_tick gets the server back through this pointer, so the server must not move; it stays
        // inside the heap-allocated nostr_relay until nostr_relay_stop deletes it.
        info.user = &s;
        info.gid = -1;
        info.uid = -1;
        // Pinged when quiet, and closed when no pong comes.
        s.idle_policy.secs_since_valid_ping = static_cast<std::uint16_t>(s.options.ping_seconds);
        // fill_defaults caps ping_seconds at 30000, so the doubled value is at most 60000 and fits
        // in 16 bits; 40000 doubled would wrap to 14464.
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
        // Asks lws for the port it really listens on, which differs from the option when that is 0
        // and the system picks one.
        s.port = vhost != nullptr ? lws_get_vhost_listen_port(vhost) : options->port;
        s.tick.context = s.context;
        // lws timers belong to the service thread; setting one from here works because that thread
        // has not started yet.
        lws_sul_schedule(s.context, 0, &s.tick.entry, on_tick, 50 * LWS_US_PER_MS);
        lws_context *context = s.context;
        // The workers must not touch connections, so they are given a function that wakes the
        // service loop; lws_cancel_service may be called from other threads. The function holds
        // the bare context, which must therefore outlive the pipeline.
        s.pipeline = std::make_unique<ingest>(
            *s.events, s.options.validators != 0 ? s.options.validators : usable_cores(),
            [context] { lws_cancel_service(context); }, s.policy.get(), s.search.get(),
            rules_of(*options));
        s.pipeline->count_in(&s.metrics);
        if (!start_management(s, *options)) return NOSTR_ERROR_IO_FAILED;
        s.events->on_foreign([context] { lws_cancel_service(context); });
        s.queries = std::make_unique<query_pool>(query_threads(),
                                                 [context] { lws_cancel_service(context); });
        s.negentropy = std::make_unique<negentropy_sessions>(
            *s.events, s.options.negentropy_max_records,
            std::chrono::seconds(s.options.negentropy_idle_seconds), s.options.max_message_bytes,
            s.options.max_subscriptions, [context] { lws_cancel_service(context); });
        if (options->stream_from_count + options->sync_from_count != 0) {
            peer_settings peers;
            // Without a url option the relay's own address is put together from the host and the
            // port found above, so this cannot come before the context.
            peer_settings_of(
                *options, !s.url.empty() ? s.url : "ws://" + s.host + ":" + std::to_string(s.port),
                peers);
            s.peers = std::make_unique<peer_links>(*s.events, *s.pipeline, std::move(peers));
            s.peers->start();
        }
        server *sp = &s;
        // Started last, because the loop uses the pipeline and the rest without checking that they
        // exist. lws_service sleeps until there is work or a wake-up, and the EVENTs gathered in
        // one turn go to the pipeline as one batch.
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

// The flag is set before the wake-up, or the loop could wake, see it still false and sleep again.
// After the join no service thread is left to use the members reset below. Must not be called on
// the service thread, which would be joining itself.
extern "C" void nostr_relay_stop(nostr_relay *relay) {
    if (relay == nullptr) return;
    relay->s.stopping.store(true);
    lws_cancel_service(relay->s.context);
    if (relay->s.thread.joinable()) relay->s.thread.join();
    // The peer links go first, as they hold references to the pipeline and the store. The
    // pipeline, queries and negentropy follow while the context still exists, since their threads
    // may call lws_cancel_service on it.
    relay->s.peers.reset();
    relay->s.pipeline.reset();
    relay->s.queries.reset();
    relay->s.negentropy.reset();
    // The store outlives the context by a moment, so its wake-up function is taken away first.
    relay->s.events->on_foreign({});
    // Destroying the context closes the remaining connections through callback, which still needs
    // the server; hence the delete comes after it. By then pipeline, queries and negentropy are
    // null.
    lws_context_destroy(relay->s.context);
    delete relay;
}

#else

// Without the relay built in, the same functions still exist for callers to link against; start
// fails and leaves *out untouched.
extern "C" int nostr_relay_start(const nostr_relay_options *, nostr_relay **) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_relay_port(const nostr_relay *) {
    return 0;
}
extern "C" void nostr_relay_stop(nostr_relay *) {}

#endif // NOSTR_WITH_RELAY
