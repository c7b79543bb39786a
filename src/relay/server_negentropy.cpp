// NIP-77 messages, handed to the negentropy sessions.
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <chrono>
#include <string>

#include "relay/server.hpp"

namespace nostr::detail::relay::serving {

void on_negentropy(connection &c, std::string_view text) {
    server &s = *c.relay;
    // An empty pubkey means that the connection has not authenticated. The challenge goes out with
    // the refusal, so that the client can do so at once.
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
    // Answers are matched by connection number, not by pointer: when the connection has gone
    // meanwhile, its number is not found in live and the frame is dropped.
    for (auto &[number, frame] : s.negentropy->take_opened(std::chrono::steady_clock::now()))
        if (const auto found = s.live.find(number); found != s.live.end())
            send(*found->second, std::move(frame));
}

} // namespace nostr::detail::relay::serving

#endif // NOSTR_WITH_RELAY
