// What the relay and the client share of libwebsockets: ws:// URLs and the
// library's log.
#include "relay/websocket.hpp"

#if NOSTR_WITH_RELAY

#include <libwebsockets.h>

#include <string>

namespace nostr::detail::relay {

void quiet_websocket_log() noexcept {
    // The log level belongs to the whole process, so this also silences other uses of
    // libwebsockets in the same program.
    lws_set_log_level(0, nullptr);
}

// Fills out as it goes, so a false return can leave it half written. tls is only ever set to true,
// so out should start fresh.
bool parse_url(std::string_view url, url_parts &out) {
    if (url.substr(0, 5) == "ws://") {
        url.remove_prefix(5);
        out.port = 80;
    } else if (url.substr(0, 6) == "wss://") {
        url.remove_prefix(6);
        out.tls = true;
        out.port = 443;
    } else {
        return false;
    }
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    out.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // The last colon normally starts the port, but inside brackets it belongs to the address. In
    // "[::1]" it comes before the bracket and is dropped, leaving the default port; in
    // "[::1]:7777" it comes after and gives 7777.
    std::size_t colon = authority.rfind(':');
    if (authority.front() == '[') { // [v6 address]:port
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        if (colon != std::string_view::npos && colon < close) colon = std::string_view::npos;
        out.host = std::string(authority.substr(1, close - 1));
    } else {
        out.host = std::string(authority.substr(0, colon));
    }
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        // Five digits give at most 99999, so port cannot overflow before the range check.
        if (digits.empty() || digits.size() > 5) return false;
        int port = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            port = port * 10 + (c - '0');
        }
        if (port == 0 || port > 65535) return false;
        out.port = port;
    }
    return !out.host.empty();
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
