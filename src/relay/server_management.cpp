// NIP-86 and NIP-62 on the server: the operator's decisions loaded from the
// store, the management API on the relay's HTTP, and the closing of blocked
// addresses' connections.
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <string>
#include <utility>

#include "relay/server.hpp"

namespace nostr::detail::relay::serving {

namespace {

// NIP-86 blockip: the address's connections close now.
void close_address(server &s, const std::string &ip) {
    for (auto &[number, c] : s.live) {
        const auto a = s.address_of.find(c->wsi);
        if (a == s.address_of.end() || normal_ip(a->second) != ip) continue;
        let_go(*c);
        lws_callback_on_writable(c->wsi);
    }
}

} // namespace

bool start_management(server &s, const nostr_relay_options &o) {
    if (!s.decisions.load(*s.events)) return false;
    // The allow lists join the management API's, which the writer checks.
    write_rules rules = rules_of(o);
    s.decisions.configure(std::move(rules.allowed_pubkeys), std::move(rules.allowed_kinds));
    rules.allowed_pubkeys.clear();
    rules.allowed_kinds.clear();
    s.pipeline->set_rules(std::move(rules));
    server *self = &s;
    const auto names_relay = [self](const char *url) { return names_this_relay(*self, url); };
    s.pipeline->moderate(&s.decisions, names_relay);
    management_api::setup admin{
        {}, names_relay, [self](const std::string &ip) { close_address(*self, ip); }};
    for (std::size_t i = 0; o.admin_pubkeys != nullptr && i < o.admin_pubkeys_count; ++i)
        if (o.admin_pubkeys[i] != nullptr) admin.admins.emplace_back(o.admin_pubkeys[i]);
    s.management =
        std::make_unique<management_api>(s.decisions, *s.pipeline, *s.events, std::move(admin));
    s.admin_http = std::make_unique<management_http>(*s.management);
    return true;
}

} // namespace nostr::detail::relay::serving

#endif // NOSTR_WITH_RELAY
