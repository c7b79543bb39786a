// What the relay and the client share of libwebsockets.
#pragma once

#include <string>
#include <string_view>

namespace nostr::detail::relay {

struct url_parts {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string path;
};

// Splits a ws:// or wss:// URL (the port defaults to 80 or 443, the path to
// "/"); false for any other form.
bool parse_url(std::string_view url, url_parts &out);

// libwebsockets logs to standard error by default; the library stays quiet.
void quiet_websocket_log() noexcept;

} // namespace nostr::detail::relay
