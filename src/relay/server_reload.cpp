// nostr_relay_reload: the options that can change while the relay runs, read
// on the caller's thread and applied by the service thread between two of
// its turns.
#include "nostr/nostr_relay.h"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <chrono>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "relay/server.hpp"

namespace nostr::detail::relay::serving {

void apply_reload(server &s) {
    // Held until applied: the caller returns once it is.
    const std::lock_guard<std::mutex> g(s.reload_lock);
    // Taking the request out leaves s.reload null, which is what the waiting caller tests. The
    // lock is held to the end, so the caller cannot see that null before everything below is in
    // place.
    const std::unique_ptr<pending_reload> r = std::move(s.reload);
    if (!r) return;
    nostr_relay_options &o = s.options;
    const nostr_relay_options &n = r->options;
    // The values are copied one by one, and the pointers in n are left alone: they are the
    // caller's memory, which may go once nostr_relay_reload returns.
    o.max_message_bytes = n.max_message_bytes;
    o.max_subscriptions = n.max_subscriptions;
    o.max_filters = n.max_filters;
    o.max_limit = n.max_limit;
    o.events_per_second = n.events_per_second;
    o.requests_per_second = n.requests_per_second;
    o.max_connections = n.max_connections;
    o.max_connections_per_ip = n.max_connections_per_ip;
    o.idle_seconds = n.idle_seconds;
    o.auth_required = n.auth_required;
    o.max_tags = n.max_tags;
    o.max_future_seconds = n.max_future_seconds;
    o.max_past_seconds = n.max_past_seconds;
    o.events_per_ip = n.events_per_ip;
    o.events_per_pubkey = n.events_per_pubkey;
    s.texts = std::move(r->texts);
    s.decisions.configure(std::move(r->allowed_pubkeys), std::move(r->allowed_kinds));
    s.pipeline->set_rules(std::move(r->rules));
    if (s.management) s.management->set_admins(std::move(r->admins));
    s.reloaded.notify_all();
}

} // namespace nostr::detail::relay::serving

// Blocks until the service thread has run apply_reload or the relay is stopping. It must not be
// called on the service thread, which would then wait for itself.
extern "C" int nostr_relay_reload(nostr_relay *relay, const nostr_relay_options *options) {
    using namespace nostr::detail::relay;
    using namespace nostr::detail::relay::serving;
    if (relay == nullptr || options == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        auto r = std::make_unique<pending_reload>();
        r->options = *options;
        fill_defaults(r->options);
        r->rules = rules_of(*options);
        // The allow lists go to the decisions and not to the pipeline's rules, as in
        // start_management. The clear() calls matter because a moved-from vector has no promised
        // content.
        r->allowed_pubkeys = std::move(r->rules.allowed_pubkeys);
        r->allowed_kinds = std::move(r->rules.allowed_kinds);
        r->rules.allowed_pubkeys.clear();
        r->rules.allowed_kinds.clear();
        if (options->name != nullptr) r->texts.name = options->name;
        if (options->description != nullptr) r->texts.description = options->description;
        if (options->icon != nullptr) r->texts.icon = options->icon;
        for (std::size_t i = 0;
             options->admin_pubkeys != nullptr && i < options->admin_pubkeys_count; ++i)
            if (options->admin_pubkeys[i] != nullptr)
                r->admins.emplace_back(options->admin_pubkeys[i]);
        server &s = relay->s;
        std::unique_lock<std::mutex> lock(s.reload_lock);
        // Everything that allocates is done by now, so a failure above leaves the running relay's
        // options untouched.
        s.reload = std::move(r);
        // Wakes the service thread from its wait. It can take reload_lock only once wait_for below
        // releases it.
        lws_cancel_service(s.context);
        // The 100 ms limit lets the loop see stopping even when nobody notifies.
        while (s.reload && !s.stopping.load())
            s.reloaded.wait_for(lock, std::chrono::milliseconds(100));
        return NOSTR_SUCCESS;
    } catch (...) {
        // No exception may pass through the C interface.
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

#else

extern "C" int nostr_relay_reload(nostr_relay *, const nostr_relay_options *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}

#endif // NOSTR_WITH_RELAY
