// C++ layer over the client side: a WebSocket connection to a relay
// (nostr/nostr_relay.h), subscriptions, queries and publishing over several
// relays (nostr/nostr_client.h), whose events come back validated and each
// once, and NIP-77 sync of a local store (nostr_sync). Include it beside
// nostr.hpp; nothing here throws apart from the standard containers' own
// allocation failures.
#ifndef NOSTR_RELAY_CLIENT_HPP
#define NOSTR_RELAY_CLIENT_HPP

#include "nostr/core.hpp"
#include "nostr/event.hpp"
#include "nostr/nip077.hpp"
#include "nostr/nostr_client.h"
#include "nostr/nostr_relay.h"
#include "nostr/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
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

// How a client talks to relays beyond single messages (nostr_client_options).
struct client_options {
    // Answers a relay's AUTH challenge (NIP-42) with a kind-22242 event
    // signed by this key (a local key or a remote signer), tagged
    // ["relay", URL] and ["challenge", challenge]; nullptr leaves challenges
    // unanswered. Not owned: it must outlive every call made with these options.
    const event_signer *auth = nullptr;
    // Waits between connection attempts: the first, then doubled after each
    // failure up to the cap, each less up to a quarter at random so that many
    // clients do not come back at once.
    std::chrono::milliseconds retry_first{250};
    std::chrono::milliseconds retry_max{4000};
    // The longest one connection attempt may take (never past the caller's
    // time-out). An attempt holds up the other relays of the same call, so a
    // relay that accepts and never answers delays them by this much.
    std::chrono::milliseconds connect_timeout{3000};
};

namespace detail {

struct client_closer {
    void operator()(nostr_client *c) const noexcept { nostr_client_free(c); }
};
using client_ptr = std::unique_ptr<nostr_client, client_closer>;
struct client_update_closer {
    void operator()(nostr_client_update *u) const noexcept { nostr_client_update_free(u); }
};
using client_update_ptr = std::unique_ptr<nostr_client_update, client_update_closer>;

// The signer behind the C client's AUTH callback.
inline int sign_for_client(void *context, int kind, const char *content, const cJSON *tags,
                           cJSON **event_out) noexcept {
    const auto *signer = static_cast<const event_signer *>(context);
#if defined(__cpp_exceptions)
    try {
#endif
        result<event> e = signer->sign_event(kind, content != nullptr ? content : "", tags);
        if (!e) return e.code();
        *event_out = e->release();
        return NOSTR_SUCCESS;
#if defined(__cpp_exceptions)
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
#endif
}

inline int client_millis(std::chrono::milliseconds t) noexcept {
    if (t.count() < 0) return 0;
    return t.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(t.count());
}

// The C client's options for o (the signer not owned, as o says).
inline nostr_client_options c_options(const client_options &o) noexcept {
    nostr_client_options c{};
    if (o.auth != nullptr) {
        c.auth_sign = &sign_for_client;
        c.auth_context = const_cast<event_signer *>(o.auth);
    }
    // 0 would mean the default: the shortest wait is 1 ms.
    c.retry_first_ms = std::max(1, client_millis(o.retry_first));
    c.retry_max_ms = std::max(1, client_millis(o.retry_max));
    c.connect_timeout_ms = std::max(1, client_millis(o.connect_timeout));
    return c;
}

// A C client of urls; null when memory ran out.
inline client_ptr make_client(const std::vector<std::string> &urls, const client_options &o,
                              bool stay_connected = false) {
    std::vector<const char *> list;
    for (const std::string &u : urls)
        list.push_back(u.c_str());
    nostr_client_options c = c_options(o);
    c.stay_connected = stay_connected ? 1 : 0;
    nostr_client *made = nullptr;
    if (nostr_client_new(list.data(), list.size(), &c, &made) != NOSTR_SUCCESS) return nullptr;
    return client_ptr(made);
}

// Milliseconds until t for nostr_client_next, rounded up (0 once it has passed).
inline int client_wait(std::chrono::steady_clock::time_point t) noexcept {
    const auto left = t - std::chrono::steady_clock::now();
    if (left.count() <= 0) return 0;
    return client_millis(std::chrono::ceil<std::chrono::milliseconds>(left));
}

} // namespace detail

// One relay over time, for messages the client has no policy of its own for
// (a COUNT, say): connects (again after a failure, with back-off), answers
// AUTH challenges, and hands every other message to its caller, who sends
// again what it had in flight when poll reports a new connection.
class relay_session {
  public:
    using clock = std::chrono::steady_clock;

    relay_session(std::string url, client_options options)
        : url_(std::move(url)), client_(detail::make_client({url_}, options, true)),
          can_auth_(options.auth != nullptr) {}

    const std::string &url() const noexcept { return url_; }
    bool connected() const noexcept {
        return (nostr_client_relay_state(client_.get(), 0) & NOSTR_CLIENT_RELAY_CONNECTED) != 0;
    }
    bool authenticated() const noexcept {
        return (nostr_client_relay_state(client_.get(), 0) & NOSTR_CLIENT_RELAY_AUTHENTICATED) != 0;
    }

    enum class happening {
        nothing,        // the wait ran out
        connected,      // a new connection: send what is in flight
        connect_failed, // an attempt failed (error); the next follows a back-off
        lost,           // the connection closed or failed (error)
        message,        // a message from the relay, other than AUTH
        authenticated,  // the relay accepted our AUTH event
        auth_refused,   // it refused it (text: the OK's reason)
    };
    struct update {
        happening what = happening::nothing;
        nostr::status error;
        std::optional<nostr::message> msg; // for message
        std::string text;                  // message: its text; auth_refused: the reason
    };

    // Waits at most slice (and never past until) for something to happen,
    // connecting first when no connection is open and the back-off allows.
    update poll(clock::time_point until, std::chrono::milliseconds slice) {
        update u;
        if (!client_) return u;
        const clock::time_point end = std::min(until, clock::now() + slice);
        nostr_client_update *got = nullptr;
        if (nostr_client_next(client_.get(), detail::client_wait(end), &got) != NOSTR_SUCCESS)
            return u;
        const detail::client_update_ptr c(got);
        switch (c->type) {
        case NOSTR_CLIENT_CONNECTED:
            u.what = happening::connected;
            break;
        case NOSTR_CLIENT_CONNECT_FAILED:
            u.what = happening::connect_failed;
            u.error = status{c->code};
            break;
        case NOSTR_CLIENT_DISCONNECTED:
            u.what = happening::lost;
            u.error = status{c->code};
            break;
        case NOSTR_CLIENT_AUTHENTICATED:
            u.what = happening::authenticated;
            break;
        case NOSTR_CLIENT_AUTH_REFUSED:
            u.what = happening::auth_refused;
            u.text = c->text;
            break;
        case NOSTR_CLIENT_NOTICE: {
            const json_text notice = to_client::notice(c->text);
            u.what = happening::message;
            u.text = notice.c_str();
            u.msg.emplace(message::parse(u.text, sender::relay));
            break;
        }
        case NOSTR_CLIENT_MESSAGE:
            u.what = happening::message;
            u.text = c->text;
            u.msg.emplace(message::parse(u.text, sender::relay));
            break;
        default:
            break;
        }
        return u;
    }

    // Sends a text on the open connection; false (the connection is then
    // dropped, and poll connects again) when there is none or it failed.
    bool send(std::string_view text) {
        return nostr_client_send(client_.get(), 0, text.data(), text.size(), 0) == NOSTR_SUCCESS;
    }

    // After an "auth-required:" refusal: sends text again once this
    // connection is authenticated (now, when it already is). False when no
    // key was given, so there is nothing to wait for.
    bool send_after_auth(std::string text) {
        if (!can_auth_) return false;
        return nostr_client_send(client_.get(), 0, text.data(), text.size(), 1) == NOSTR_SUCCESS;
    }

    // "prefix: text" of an OK or CLOSED.
    static std::string reason_text(const message &m) {
        std::string out;
        if (const char *prefix = nostr_reason_prefix(static_cast<int>(m.reason())))
            out = std::string(prefix) + ": ";
        out += m.text();
        return out;
    }

  private:
    std::string url_;
    detail::client_ptr client_;
    bool can_auth_ = false;
};

// One REQ over several relays (nostr_client_subscribe): each relay's stored
// events up to its EOSE, then live ones for as long as the caller goes on
// asking. Events come out valid and each id once. A relay whose connection
// fails is connected again (with back-off) and asked again; after its EOSE,
// with since set to the newest created_at it had sent, so that a long stream
// misses nothing.
class subscription {
  public:
    using clock = std::chrono::steady_clock;

    // filters: an array of filters, copied. A relay that has not sent EOSE
    // within eose_timeout fails.
    subscription(const std::vector<std::string> &urls, const cJSON *filters,
                 std::chrono::milliseconds eose_timeout, client_options options = {})
        : urls_(urls), state_(urls.size(), phase::before_eose),
          client_(detail::make_client(urls, options)) {
        const json_text text =
            filters != nullptr ? json_text(cJSON_PrintUnformatted(filters)) : json_text{};
        int rc = NOSTR_ERROR_MEMORY_FAILED;
        if (client_ && text && cJSON_IsArray(filters))
            rc = nostr_client_subscribe(client_.get(), id_, text.c_str(), text.view().size(),
                                        detail::client_millis(eose_timeout));
        else if (client_)
            rc = NOSTR_ERROR_INVALID_INPUT;
        if (rc != NOSTR_SUCCESS) {
            for (std::size_t r = 0; r < urls_.size(); ++r)
                fail(r, status{NOSTR_ERROR_INVALID_INPUT}, "the filters are not valid");
        }
    }

    enum class kind {
        event,     // a valid event not seen before (ev)
        dropped,   // an invalid event, left out (text: why)
        unmatched, // a valid event that none of the filters match, left out (text: its id)
        eose,      // the relay sent all it had stored
        failed,    // the relay is given up (error, text: why)
        notice,    // a NOTICE (text)
    };
    struct update {
        kind what = kind::event;
        std::string url;
        std::optional<nostr::event> ev;
        nostr::status error;
        std::string text;
    };

    // The next update, waiting at most until `until`; nullopt when that time
    // passed or every relay has failed. error of a failed relay:
    // NOSTR_ERROR_NETWORK_FAILED when it could not be reached, the connection
    // failed or EOSE did not come in time; NOSTR_ERROR_INVALID_INPUT when the
    // relay closed the subscription (CLOSED) or refused our AUTH.
    std::optional<update> next(clock::time_point until) {
        for (;;) {
            if (!failed_.empty()) {
                update u = std::move(failed_.front());
                failed_.pop_front();
                return u;
            }
            if (live() == 0) return std::nullopt;
            nostr_client_update *got = nullptr;
            const int rc = nostr_client_next(client_.get(), detail::client_wait(until), &got);
            if (rc == 1 && clock::now() < until) continue;
            if (rc != NOSTR_SUCCESS) return std::nullopt;
            const detail::client_update_ptr c(got);
            if (std::optional<update> u = take(*c)) return u;
        }
    }

    // Relays that have neither sent EOSE nor failed.
    std::size_t waiting() const noexcept {
        return static_cast<std::size_t>(
            std::count(state_.begin(), state_.end(), phase::before_eose));
    }
    // Relays not given up.
    std::size_t live() const noexcept {
        return state_.size() -
               static_cast<std::size_t>(std::count(state_.begin(), state_.end(), phase::failed));
    }

  private:
    enum class phase { before_eose, after_eose, failed };

    void fail(std::size_t r, status error, std::string why) {
        state_[r] = phase::failed;
        update u;
        u.what = kind::failed;
        u.url = urls_[r];
        u.error = error;
        u.text = std::move(why);
        failed_.push_back(std::move(u));
    }

    std::optional<update> take(nostr_client_update &c) {
        update u;
        u.url = urls_[c.relay];
        switch (c.type) {
        case NOSTR_CLIENT_EVENT:
            u.what = kind::event;
            u.ev.emplace(json{c.event});
            c.event = nullptr;
            return u;
        case NOSTR_CLIENT_DROPPED:
            u.what = kind::dropped;
            u.text = c.text;
            return u;
        case NOSTR_CLIENT_UNMATCHED:
            u.what = kind::unmatched;
            u.text = c.event_id;
            return u;
        case NOSTR_CLIENT_EOSE:
            state_[c.relay] = phase::after_eose;
            u.what = kind::eose;
            return u;
        case NOSTR_CLIENT_FAILED:
            state_[c.relay] = phase::failed;
            u.what = kind::failed;
            u.error = status{c.code};
            u.text = c.text;
            return u;
        case NOSTR_CLIENT_NOTICE:
            u.what = kind::notice;
            u.text = c.text;
            return u;
        default:
            return std::nullopt;
        }
    }

    static constexpr const char *id_ = "q";
    std::vector<std::string> urls_;
    std::vector<phase> state_;
    std::deque<update> failed_;
    detail::client_ptr client_;
};

// What a query over several relays gave.
struct query_outcome {
    std::vector<event> events; // valid, each id once, in the order they came
    std::vector<std::pair<std::string, status>> failed; // relays without EOSE, and why
    std::size_t dropped = 0;                            // events that failed validation
    std::size_t unmatched = 0; // valid events that none of the filters match
};

// Sends one REQ of filters (an array of filters, only read) to every relay and
// gathers the valid events that match the filters (others are counted in
// dropped and unmatched) until each has sent EOSE or failed, or the time-out
// passed; a connection that fails before EOSE is made again with back-off
// within the time-out, and with options.auth an AUTH challenge is answered
// and a REQ refused "auth-required:" is sent once more. A relay without EOSE
// in time is in failed with NOSTR_ERROR_NETWORK_FAILED; one that sent CLOSED
// (or refused our AUTH) with NOSTR_ERROR_INVALID_INPUT.
inline query_outcome query(const std::vector<std::string> &urls, const cJSON *filters,
                           std::chrono::milliseconds timeout, client_options options = {}) {
    query_outcome out;
    subscription sub(urls, filters, timeout, options);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sub.waiting() > 0) {
        std::optional<subscription::update> u = sub.next(deadline);
        if (!u) break;
        if (u->what == subscription::kind::event) {
            out.events.push_back(std::move(*u->ev));
        } else if (u->what == subscription::kind::dropped) {
            ++out.dropped;
        } else if (u->what == subscription::kind::unmatched) {
            ++out.unmatched;
        } else if (u->what == subscription::kind::failed) {
            out.failed.emplace_back(u->url, u->error);
        }
    }
    return out;
}

// What one relay answered to a COUNT.
struct count_answer {
    std::string url;
    std::optional<std::uint64_t> count; // nullopt: none (error and text say why)
    bool approximate = false;
    status error; // NOSTR_ERROR_INVALID_INPUT: refused; NOSTR_ERROR_NETWORK_FAILED: no answer
    std::string text;
};

struct count_outcome {
    std::vector<count_answer> answers;                        // one per URL, in their order
    std::vector<std::pair<std::string, std::string>> notices; // (URL, NOTICE text)
};

// A NIP-45 COUNT of filters (an array of filters, only read) on every relay
// (nostr_client_count): sent again on a new connection until answered, and
// once more after AUTH when refused "auth-required:" with options.auth.
inline count_outcome count_events(const std::vector<std::string> &urls, const cJSON *filters,
                                  std::chrono::milliseconds timeout, client_options options = {}) {
    count_outcome out;
    for (const std::string &url : urls)
        out.answers.push_back(count_answer{url, std::nullopt, false, status{}, ""});
    const detail::client_ptr client = detail::make_client(urls, options);
    const json_text text =
        filters != nullptr ? json_text(cJSON_PrintUnformatted(filters)) : json_text{};
    const int rc = !client ? NOSTR_ERROR_MEMORY_FAILED
                   : text && cJSON_IsArray(filters)
                       ? nostr_client_count(client.get(), "n", text.c_str(), text.view().size(),
                                            detail::client_millis(timeout))
                       : NOSTR_ERROR_INVALID_INPUT;
    std::size_t left = rc == NOSTR_SUCCESS ? urls.size() : 0;
    const auto give_up = std::chrono::steady_clock::now() + timeout + std::chrono::seconds(5);
    while (left > 0) {
        nostr_client_update *got = nullptr;
        if (nostr_client_next(client.get(), detail::client_wait(give_up), &got) != NOSTR_SUCCESS)
            break;
        const detail::client_update_ptr c(got);
        count_answer &a = out.answers[c->relay];
        if (c->type == NOSTR_CLIENT_NOTICE) {
            out.notices.emplace_back(a.url, c->text);
        } else if (c->type == NOSTR_CLIENT_COUNT && !a.count) {
            a.count = c->count;
            a.approximate = c->approximate != 0;
            --left;
        } else if (c->type == NOSTR_CLIENT_FAILED && a.error.ok() && !a.count) {
            a.error = status{c->code};
            a.text = c->text;
            --left;
        }
    }
    for (count_answer &a : out.answers)
        if (!a.count && a.error.ok()) {
            a.error = status{rc == NOSTR_SUCCESS ? NOSTR_ERROR_NETWORK_FAILED : rc};
            a.text = rc == NOSTR_SUCCESS ? "no answer in time" : "the filters are not valid";
        }
    return out;
}

// What one relay answered to an EVENT.
struct publish_answer {
    std::string url;
    status error;          // NOSTR_ERROR_NETWORK_FAILED: no OK (text says why)
    bool accepted = false; // the OK's verdict
    std::string text;      // the OK's reason ("prefix: text"), or why there was none
};

// Sends events to several relays (nostr_client_publish). Each event goes to
// every relay still in use and each OK is awaited; a connection that fails
// before its OK is made again (with back-off) and the event sent again, and
// with options.auth an event refused "auth-required:" is sent once more after
// AUTH. A relay that gives no OK within the time-out is left out of later
// events.
class publisher {
  public:
    using clock = std::chrono::steady_clock;

    explicit publisher(const std::vector<std::string> &urls, client_options options = {})
        : urls_(urls), gone_(urls.size(), false), client_(detail::make_client(urls, options)) {}

    // Relays still in use.
    std::size_t live() const noexcept {
        return gone_.size() -
               static_cast<std::size_t>(std::count(gone_.begin(), gone_.end(), true));
    }

    // Sends one event (only read) and gives each relay's answer, in the
    // order of the URLs; relays already left out give none.
    std::vector<publish_answer> publish(const cJSON *event, std::chrono::milliseconds timeout) {
        std::vector<std::optional<publish_answer>> answers(urls_.size());
        const json_text text =
            event != nullptr ? json_text(cJSON_PrintUnformatted(event)) : json_text{};
        const int rc = client_ && text
                           ? nostr_client_publish(client_.get(), text.c_str(), text.view().size(),
                                                  detail::client_millis(timeout))
                           : NOSTR_ERROR_INVALID_INPUT;
        const char *id = event != nullptr
                             ? cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "id"))
                             : nullptr;
        std::size_t left = 0;
        for (std::size_t r = 0; r < urls_.size(); ++r) {
            if (gone_[r]) continue;
            if (rc != NOSTR_SUCCESS) {
                answers[r].emplace();
                answers[r]->url = urls_[r];
                answers[r]->error =
                    status{rc == NOSTR_ERROR_MEMORY_FAILED ? rc : NOSTR_ERROR_INVALID_INPUT};
                answers[r]->text =
                    rc == NOSTR_ERROR_MEMORY_FAILED ? "out of memory" : "not an event";
            } else {
                ++left;
            }
        }
        // The client answers every relay by the time-out; the margin only
        // guards against waiting without end.
        const auto give_up = clock::now() + timeout + std::chrono::seconds(5);
        while (left > 0) {
            nostr_client_update *got = nullptr;
            if (nostr_client_next(client_.get(), detail::client_wait(give_up), &got) !=
                NOSTR_SUCCESS)
                break;
            const detail::client_update_ptr c(got);
            const std::size_t r = c->relay;
            if ((c->type != NOSTR_CLIENT_OK && c->type != NOSTR_CLIENT_UNANSWERED) || gone_[r] ||
                answers[r] || id == nullptr || std::string_view(c->event_id) != id)
                continue;
            publish_answer &a = answers[r].emplace();
            a.url = urls_[r];
            a.text = c->text;
            if (c->type == NOSTR_CLIENT_OK) {
                a.accepted = c->accepted != 0;
            } else {
                a.error = status{NOSTR_ERROR_NETWORK_FAILED};
                gone_[r] = true;
            }
            --left;
        }
        std::vector<publish_answer> out;
        for (std::size_t r = 0; r < urls_.size(); ++r) {
            if (answers[r]) {
                out.push_back(std::move(*answers[r]));
            } else if (!gone_[r]) {
                publish_answer a;
                a.url = urls_[r];
                a.error = status{NOSTR_ERROR_NETWORK_FAILED};
                a.text = "no answer in time";
                gone_[r] = true;
                out.push_back(std::move(a));
            }
        }
        return out;
    }

  private:
    std::vector<std::string> urls_;
    std::vector<bool> gone_;
    detail::client_ptr client_;
};

// ---- NIP-77 sync of a local store with a relay (nostr_sync) ----

enum class sync_direction : unsigned {
    down = NOSTR_SYNC_DOWN, // fetch what the store lacks
    up = NOSTR_SYNC_UP,     // send what the relay lacks
    both = NOSTR_SYNC_DOWN | NOSTR_SYNC_UP,
};

// What a sync did: everything up to a failure when error is not NOSTR_SUCCESS.
struct sync_report {
    nostr::status error;
    std::string reason;         // on failure, what went wrong
    std::size_t have = 0;       // ids the store holds and the relay lacks
    std::size_t need = 0;       // ids the relay holds and the store lacks
    std::size_t downloaded = 0; // events stored from the relay
    std::size_t uploaded = 0;   // events the relay accepted
    std::size_t rejected = 0;   // downloads that failed validation, uploads refused
    std::size_t rounds = 0;     // negentropy messages sent
};

// Reconciles the events of the store in db_dir (the relay's own format) that
// filter matches (nullptr: all) with the relay at url, then moves what each
// side lacks in the directions given; each wait for the relay bounded by
// timeout. error is NOSTR_ERROR_NEGENTROPY_UNSUPPORTED for a relay without
// NIP-77, and as nostr_sync gives otherwise.
inline sync_report sync(const std::string &url, const std::string &db_dir,
                        const cJSON *filter = nullptr,
                        sync_direction directions = sync_direction::both,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    sync_report out;
    std::unique_ptr<char, decltype(&cJSON_free)> text(nullptr, &cJSON_free);
    if (filter != nullptr) {
        text.reset(cJSON_PrintUnformatted(filter));
        if (!text) {
            out.error = status{NOSTR_ERROR_MEMORY_FAILED};
            return out;
        }
    }
    nostr_sync_summary s{};
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT32_MAX);
    out.error = status{nostr_sync(url.c_str(), db_dir.c_str(), text.get(),
                                  static_cast<unsigned>(directions), static_cast<int>(ms), &s)};
    if (!out.error.ok()) out.reason = s.reason;
    out.have = s.have;
    out.need = s.need;
    out.downloaded = s.downloaded;
    out.uploaded = s.uploaded;
    out.rejected = s.rejected;
    out.rounds = s.rounds;
    return out;
}

// What a reconciliation of one's own records found: the ids each side lacks.
struct sync_ids {
    nostr::status error;
    std::string reason;              // on failure, what went wrong
    std::vector<negentropy_id> have; // the records hold, the relay lacks
    std::vector<negentropy_id> need; // the relay holds, the records lack
    std::size_t rounds = 0;          // negentropy messages sent
};

// Reconciles records (a sealed storage, filled from any source) with what
// the relay at url holds of filter (nullptr: all), moving no event; each
// wait for the relay bounded by timeout. error as nostr_sync_reconcile gives.
inline sync_ids sync(const std::string &url, const negentropy_storage &records,
                     const cJSON *filter = nullptr,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    sync_ids out;
    std::unique_ptr<char, decltype(&cJSON_free)> text(nullptr, &cJSON_free);
    if (filter != nullptr) {
        text.reset(cJSON_PrintUnformatted(filter));
        if (!text) {
            out.error = status{NOSTR_ERROR_MEMORY_FAILED};
            return out;
        }
    }
    nostr_sync_summary s{};
    unsigned char *have = nullptr, *need = nullptr;
    std::size_t haves = 0, needs = 0;
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT32_MAX);
    out.error =
        status{nostr_sync_reconcile(url.c_str(), records.c_storage(), text.get(),
                                    static_cast<int>(ms), &have, &haves, &need, &needs, &s)};
    const std::unique_ptr<unsigned char, decltype(&std::free)> have_owner(have, &std::free),
        need_owner(need, &std::free);
    const auto take = [](const unsigned char *ids, std::size_t count) {
        std::vector<negentropy_id> list(count);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(list[i].data(), ids + i * list[i].size(), list[i].size());
        return list;
    };
    out.have = take(have, haves);
    out.need = take(need, needs);
    if (!out.error.ok()) out.reason = s.reason;
    out.rounds = s.rounds;
    return out;
}

} // namespace nostr

#endif // NOSTR_RELAY_CLIENT_HPP
