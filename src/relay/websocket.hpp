// What the relay and the client share of libwebsockets.
#pragma once

namespace nostr::detail::relay {

// libwebsockets logs to standard error by default; the library stays quiet.
void quiet_websocket_log() noexcept;

} // namespace nostr::detail::relay
