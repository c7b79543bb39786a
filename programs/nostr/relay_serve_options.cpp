/*
 * Turns the parsed arguments into the C options struct the relay library takes. That struct holds
 * bare pointers, so each text is first stored in the result object and the pointer is taken from
 * there; lists of texts need a second vector of pointers as well. Arguments are checked group by
 * group, and the first wrong one ends the work with a message and no result. The result must
 * outlive every use of its options.
 */
#include "relay_serve_options.hpp"

#include <tuple>

#include "key_args.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr_tool {

namespace {

// Two lowercase digits a byte, the high half first, so that 0x0a gives "0a" and the 32 bytes of a
// key give 64 digits.
std::string hex_of(const bytes32 &b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace

std::unique_ptr<relay_serve_options> relay_serve_options_of(const parsed_args &args,
                                                            std::string &error) {
    // Made on the heap at once, because options will point into its strings. A short string may
    // keep its characters inside the string object, so moving the struct itself would leave those
    // pointers dangling; returning the unique_ptr moves only the pointer to it.
    auto settings = std::make_unique<relay_serve_options>();
    relay_serve_options &o = *settings;
    // Returns an empty pointer, so that each check can refuse in one statement; what was filled in
    // so far is freed with settings.
    const auto refuse = [&error](std::string why) {
        error = std::move(why);
        return std::unique_ptr<relay_serve_options>();
    };
    const auto db = args.value("db");
    if (!db) return refuse("--db DIR is needed");
    if (const auto listen = args.value("listen")) {
        // Split at the last colon, so a host may have colons of its own: "[::1]:7447" gives the
        // host "[::1]", brackets kept, and port 7447. A missing colon, an empty host or a port
        // outside 0 to 65535 is refused.
        const std::size_t colon = listen->rfind(':');
        const auto p = colon == std::string_view::npos
                           ? std::nullopt
                           : parse_integer(listen->substr(colon + 1), 0, 65535);
        if (!p || colon == 0) return refuse("--listen needs HOST:PORT");
        o.host = std::string(listen->substr(0, colon));
        o.port = static_cast<long>(*p);
    }
    nostr_relay_options &options = o.options;
    o.dir = std::string(*db);
    options.db_dir = o.dir.c_str();
    if (const auto read = args.value("db-read")) {
        o.db_read = std::string(*read);
        options.db_read = o.db_read.c_str();
    }
    // Taken only now that host has its final value, since assigning to the string later could move
    // its characters.
    options.host = o.host.c_str();
    options.port = static_cast<int>(o.port);
    const std::pair<std::string_view, std::size_t *> limits[] = {
        {"max-message", &options.max_message_bytes},
        {"max-subscriptions", &options.max_subscriptions},
        {"max-filters", &options.max_filters},
        {"max-limit", &options.max_limit},
        {"max-connections", &options.max_connections},
        {"max-connections-per-ip", &options.max_connections_per_ip},
        {"neg-max-records", &options.negentropy_max_records},
        {"max-tags", &options.max_tags},

        {"map-size", &options.map_size_mib},
        {"max-map-size", &options.max_map_size_mib}};
    // An option that is not given leaves its field as options{} set it, at zero. As 1 is the least
    // number taken, a user cannot ask for that zero explicitly.
    for (const auto &[name, field] : limits) {
        if (const auto v = args.value(name)) {
            const auto n = parse_integer(*v, 1, 1'000'000'000);
            if (!n) return refuse("--" + std::string(name) + " needs a positive number");
            *field = static_cast<std::size_t>(*n);
        }
    }
    const std::pair<std::string_view, unsigned *> counts[] = {
        {"rate", &options.events_per_second},
        {"request-rate", &options.requests_per_second},
        {"ping", &options.ping_seconds},
        {"handshake-timeout", &options.handshake_seconds},
        {"message-timeout", &options.message_seconds},
        {"idle-timeout", &options.idle_seconds},
        {"plugin-timeout", &options.plugin_timeout_ms},
        {"neg-idle", &options.negentropy_idle_seconds},
        {"rate-per-ip", &options.events_per_ip},
        {"rate-per-pubkey", &options.events_per_pubkey},
        {"sync-every", &options.sync_every_seconds}};
    for (const auto &[name, field] : counts) {
        if (const auto v = args.value(name)) {
            // The two names ending in "rate", and plugin-timeout, which is in milliseconds, may go
            // up to 1,000,000,000. The others stop at 86400, the seconds in a day.
            const auto n = parse_integer(
                *v, 1, name.ends_with("rate") || name == "plugin-timeout" ? 1'000'000'000 : 86400);
            if (!n) return refuse("--" + std::string(name) + " needs a positive number");
            *field = static_cast<unsigned>(*n);
        }
    }

    options.auth_required = args.has("auth-required") ? 1 : 0;
    o.plugin = args.value("plugin").value_or("");
    // The pointer is set only when the option was given, so the library can tell an absent plugin
    // (null) from a text. The name, description, icon and URL below follow the same rule.
    if (args.has("plugin")) options.plugin = o.plugin.c_str();
    options.plugin_accepts_unanswered = args.has("plugin-accepts-unanswered") ? 1 : 0;
    options.search = args.has("search") ? 1 : 0;
    for (const auto &[name, field] : {std::pair{"max-future", &options.max_future_seconds},
                                      std::pair{"max-past", &options.max_past_seconds}}) {
        if (const auto v = args.value(name)) {
            // The bound is a hundred years of 365 days, 3,153,600,000 seconds. That is more than
            // 32 bits hold with a sign, hence the LL on the first factor.
            const auto n = parse_integer(*v, 1, 100LL * 365 * 86400);
            if (!n) return refuse("--" + std::string(name) + " needs seconds");
            *field = *n;
        }
    }
    for (const auto &[name, list] : {std::pair{"allow-pubkey", &o.allowed_pubkeys},
                                     std::pair{"deny-pubkey", &o.denied_pubkeys},
                                     std::pair{"admin-pubkey", &o.admin_pubkeys}}) {
        for (const std::string_view v : args.values(name)) {
            const auto pk = parse_public_key(v);
            if (!pk) return refuse("--" + std::string(name) + " needs 64 hex digits or an npub");
            // Both forms of a key, hex and npub, end up as the same lowercase hex.
            list->push_back(hex_of(*pk));
        }
    }
    for (const auto &[name, list] :
         {std::pair{"allow-kind", &o.allowed_kinds}, std::pair{"deny-kind", &o.denied_kinds}}) {
        for (const std::string_view v : args.values(name)) {
            const auto k = parse_integer(v, 0, 65535);
            if (!k) return refuse("--" + std::string(name) + " needs a kind");
            list->push_back(static_cast<unsigned>(*k));
        }
    }
    // The pointers are collected only once the list of strings is complete. Taken inside the loop
    // above, they could dangle, as push_back may move the strings to new memory. Nothing may be
    // added to these lists afterwards.
    for (const std::string &p : o.allowed_pubkeys)
        o.allowed_texts.push_back(p.c_str());
    for (const std::string &p : o.denied_pubkeys)
        o.denied_texts.push_back(p.c_str());
    options.allowed_pubkeys = o.allowed_texts.data();
    options.allowed_pubkeys_count = o.allowed_texts.size();
    options.denied_pubkeys = o.denied_texts.data();
    options.denied_pubkeys_count = o.denied_texts.size();
    options.allowed_kinds = o.allowed_kinds.data();
    options.allowed_kinds_count = o.allowed_kinds.size();
    options.denied_kinds = o.denied_kinds.data();
    options.denied_kinds_count = o.denied_kinds.size();
    for (const std::string &p : o.admin_pubkeys)
        o.admin_texts.push_back(p.c_str());
    options.admin_pubkeys = o.admin_texts.data();
    options.admin_pubkeys_count = o.admin_texts.size();
    o.name = args.value("name").value_or("");
    o.description = args.value("description").value_or("");
    o.icon = args.value("icon").value_or("");
    if (args.has("name")) options.name = o.name.c_str();
    if (args.has("description")) options.description = o.description.c_str();
    if (args.has("icon")) options.icon = o.icon.c_str();
    o.url = args.value("url").value_or("");
    if (args.has("url")) {
        // rfind from position 0 can match only at the very start, so this is a test of the prefix.
        if (o.url.rfind("ws://", 0) != 0 && o.url.rfind("wss://", 0) != 0)
            return refuse("--url needs a ws:// or wss:// URL");
        options.url = o.url.c_str();
    }
    for (const auto &[name, list, texts] :
         {std::tuple{"stream-from", &o.stream_from, &o.stream_texts},
          std::tuple{"sync-from", &o.sync_from, &o.sync_texts}}) {
        for (const std::string_view v : args.values(name)) {
            if (v.rfind("ws://", 0) != 0 && v.rfind("wss://", 0) != 0)
                return refuse("--" + std::string(name) + " needs a ws:// or wss:// URL");
            list->emplace_back(v);
        }
        // Runs after all values of this option are in, for the same reason as with the pubkeys: a
        // growing list may move its strings.
        for (const std::string &u : *list)
            texts->push_back(u.c_str());
    }
    options.stream_from = o.stream_texts.data();
    options.stream_from_count = o.stream_texts.size();
    options.sync_from = o.sync_texts.data();
    options.sync_from_count = o.sync_texts.size();
    o.peer_filter = args.value("peer-filter").value_or("");
    if (args.has("peer-filter")) {
        // Parsed only to check it; the relay is given the text, and the tree is freed at the end
        // of this block. A limit is refused although it is a valid part of a filter.
        const nostr::json_ptr f(cJSON_Parse(o.peer_filter.c_str()));
        if (!f || nostr_filter_validate(f.get()) != NOSTR_SUCCESS ||
            cJSON_GetObjectItemCaseSensitive(f.get(), "limit") != nullptr)
            return refuse("--peer-filter needs a NIP-01 filter without limit");
        options.peer_filter = o.peer_filter.c_str();
    }

    return settings;
}

} // namespace nostr_tool
