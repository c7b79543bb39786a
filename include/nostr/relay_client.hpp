// C++ layer over the client side of nostr/nostr_relay.h: a WebSocket
// connection to a relay, and a query over several relays whose events come
// back validated and each once. Include it beside nostr.hpp; nothing here
// throws apart from the standard containers' own allocation failures.
#ifndef NOSTR_RELAY_CLIENT_HPP
#define NOSTR_RELAY_CLIENT_HPP

#include "nostr/nostr.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nostr {

// One connection to a relay (nostr_ws_*). Every wait is bounded by its
// time-out; a failed or closed connection gives NOSTR_ERROR_NETWORK_FAILED.
class websocket {
  public:
    // NOSTR_ERROR_INVALID_INPUT for a URL that is not ws:// or wss:// (or
    // holds a NUL), NOSTR_ERROR_NETWORK_FAILED when the relay cannot be
    // reached in time.
    static result<websocket> connect(std::string_view url, std::chrono::milliseconds timeout) {
        if (detail::has_nul(url)) return status{NOSTR_ERROR_INVALID_INPUT};
        const std::string u(url);
        nostr_ws *ws = nullptr;
        const int rc = nostr_ws_connect(u.c_str(), clamp(timeout), &ws);
        if (rc != NOSTR_SUCCESS) return status{rc};
        return websocket{ws};
    }

    status send(std::string_view text, std::chrono::milliseconds timeout) noexcept {
        return status{nostr_ws_send(ws_.get(), text.data(), text.size(), clamp(timeout))};
    }

    struct incoming {
        status error;           // NOSTR_SUCCESS unless the connection failed
        bool timed_out = false; // no message in time; the connection stays open
        std::string text;
    };

    incoming receive(std::chrono::milliseconds timeout) {
        char *text = nullptr;
        std::size_t length = 0;
        const int rc = nostr_ws_receive(ws_.get(), clamp(timeout), &text, &length);
        incoming in;
        if (rc == 1) {
            in.timed_out = true;
        } else if (rc != NOSTR_SUCCESS) {
            in.error = status{rc};
        } else {
            in.text.assign(text, length);
            nostr_ws_free(text);
        }
        return in;
    }

    nostr_ws *c_socket() const noexcept { return ws_.get(); }

  private:
    explicit websocket(nostr_ws *ws) noexcept : ws_(ws) {}
    static int clamp(std::chrono::milliseconds t) noexcept {
        if (t.count() < 0) return -1;
        return t.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(t.count());
    }
    struct closer {
        void operator()(nostr_ws *ws) const noexcept { nostr_ws_close(ws); }
    };
    std::unique_ptr<nostr_ws, closer> ws_;
};

// What a query over several relays gave.
struct query_outcome {
    std::vector<event> events; // valid, each id once, in the order they came
    std::vector<std::pair<std::string, status>> failed; // relays without EOSE, and why
    std::size_t dropped = 0;                            // events that failed validation
};

// Sends one REQ of filters (an array of filters, only read) to every relay and
// gathers what they send until each has sent EOSE, closed the subscription
// or failed, or the time-out passed (a relay without EOSE by then is in
// failed with NOSTR_ERROR_NETWORK_FAILED; one that sent CLOSED with
// NOSTR_ERROR_INVALID_INPUT).
inline query_outcome query(const std::vector<std::string> &urls, const cJSON *filters,
                           std::chrono::milliseconds timeout) {
    query_outcome out;
    const json_text req = to_relay::req("q", filters);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct link {
        std::string url;
        std::optional<websocket> ws;
    };
    std::vector<link> open;
    for (const std::string &url : urls) {
        if (!req) {
            out.failed.emplace_back(url, status{NOSTR_ERROR_INVALID_INPUT});
            continue;
        }
        result<websocket> ws = websocket::connect(url, timeout);
        if (!ws) {
            out.failed.emplace_back(url, ws.status());
            continue;
        }
        const status sent = ws->send(req.view(), timeout);
        if (!sent) {
            out.failed.emplace_back(url, sent);
            continue;
        }
        open.push_back({url, std::move(*ws)});
    }
    std::set<std::string, std::less<>> seen;
    while (!open.empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            for (const link &l : open)
                out.failed.emplace_back(l.url, status{NOSTR_ERROR_NETWORK_FAILED});
            break;
        }
        for (auto it = open.begin(); it != open.end();) {
            websocket::incoming in = it->ws->receive(std::chrono::milliseconds(20));
            if (!in.error.ok()) {
                out.failed.emplace_back(it->url, in.error);
                it = open.erase(it);
                continue;
            }
            bool finished = false;
            if (!in.timed_out) {
                const message m = message::parse(in.text, sender::relay);
                if (m && m.type() == message_type::event && m.subscription_id() == "q") {
                    // The NUL rule needs text: the message's own, which holds the event.
                    if (nostr_check_event_text(in.text.data(), in.text.size()) != NOSTR_SUCCESS ||
                        !validate_event(m.event())) {
                        ++out.dropped;
                    } else {
                        const char *id =
                            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event(), "id"));
                        if (seen.insert(id).second)
                            out.events.push_back(event{json{cJSON_Duplicate(m.event(), 1)}});
                    }
                } else if (m && m.type() == message_type::eose) {
                    finished = true;
                } else if (m && m.type() == message_type::closed) {
                    out.failed.emplace_back(it->url, status{NOSTR_ERROR_INVALID_INPUT});
                    finished = true;
                }
            }
            it = finished ? open.erase(it) : it + 1;
        }
    }
    return out;
}

} // namespace nostr

#endif // NOSTR_RELAY_CLIENT_HPP
