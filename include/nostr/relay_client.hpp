// C++ layer over the client side of nostr/nostr_relay.h: a WebSocket
// connection to a relay, a query over several relays whose events come
// back validated and each once, and NIP-77 sync of a local store. Include it
// beside nostr.hpp; nothing here throws apart from the standard containers'
// own allocation failures.
#ifndef NOSTR_RELAY_CLIENT_HPP
#define NOSTR_RELAY_CLIENT_HPP

#include "nostr/core.hpp"
#include "nostr/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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

// How a client talks to relays beyond single messages.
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

// One relay over time: connects (again after a failure, with back-off),
// answers AUTH challenges, and hands every other message to its caller.
// A caller resends what it had in flight when poll reports a new connection.
class relay_session {
  public:
    using clock = std::chrono::steady_clock;

    relay_session(std::string url, client_options options)
        : url_(std::move(url)), options_(options),
          jitter_(static_cast<std::uint32_t>(
              std::hash<std::string>{}(url_) ^
              static_cast<std::size_t>(clock::now().time_since_epoch().count()))) {}

    const std::string &url() const noexcept { return url_; }
    bool connected() const noexcept { return ws_.has_value(); }
    bool authenticated() const noexcept { return authenticated_; }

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
        const clock::time_point now = clock::now();
        if (now >= until) return u;
        const clock::time_point end = std::min(until, now + slice);
        if (!ws_) {
            if (now < next_attempt_) {
                std::this_thread::sleep_until(std::min(end, next_attempt_));
                return u;
            }
            const auto left =
                std::min(options_.connect_timeout,
                         std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
            result<websocket> ws =
                websocket::connect(url_, std::max(std::chrono::milliseconds(1), left));
            if (!ws) {
                u.what = happening::connect_failed;
                u.error = ws.status();
                back_off();
                return u;
            }
            ws_.emplace(std::move(*ws));
            u.what = happening::connected;
            return u;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        websocket::incoming in = ws_->receive(wait);
        if (!in.error.ok()) return lose(in.error);
        if (in.timed_out) return u;
        message m = message::parse(in.text, sender::relay);
        if (m && m.type() == message_type::auth) {
            answer_challenge(m.text());
            return u;
        }
        // The relay serves (more than the challenge every connection gets):
        // the next loss starts the back-off afresh.
        failures_ = 0;
        if (m && m.type() == message_type::ok && !auth_id_.empty() && m.event_id() == auth_id_) {
            auth_id_.clear();
            if (!m.accepted()) {
                waiting_.clear();
                u.what = happening::auth_refused;
                u.text = reason_text(m);
                return u;
            }
            authenticated_ = true;
            u.what = happening::authenticated;
            for (const std::string &text : waiting_)
                if (!send(text)) return lose(status{NOSTR_ERROR_NETWORK_FAILED});
            waiting_.clear();
            return u;
        }
        u.what = happening::message;
        u.msg.emplace(std::move(m));
        u.text = std::move(in.text);
        return u;
    }

    // Sends a text on the open connection; false (the connection is then
    // dropped, and poll connects again) when there is none or it failed.
    bool send(std::string_view text) {
        if (!ws_) return false;
        if (ws_->send(text, std::chrono::seconds(5))) return true;
        lose(status{NOSTR_ERROR_NETWORK_FAILED});
        return false;
    }

    // After an "auth-required:" refusal: sends text again once this
    // connection is authenticated (now, when it already is). False when no
    // key was given, so there is nothing to wait for.
    bool send_after_auth(std::string text) {
        if (options_.auth == nullptr || !ws_) return false;
        if (authenticated_) return send(text);
        waiting_.push_back(std::move(text));
        if (!challenge_.empty() && auth_id_.empty()) answer_challenge(challenge_);
        return true;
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
    void back_off() {
        const auto cap = std::max(options_.retry_max, options_.retry_first);
        auto wait = options_.retry_first;
        for (unsigned i = 0; i < failures_ && wait < cap; ++i)
            wait *= 2;
        wait = std::min(wait, cap);
        ++failures_;
        const auto spread = wait.count() / 4;
        if (spread > 0)
            wait -= std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                jitter_() % static_cast<std::uint_fast32_t>(spread + 1)));
        next_attempt_ = clock::now() + wait;
    }

    update lose(status why) {
        ws_.reset();
        challenge_.clear();
        auth_id_.clear();
        waiting_.clear();
        authenticated_ = false;
        back_off();
        update u;
        u.what = happening::lost;
        u.error = why.ok() ? status{NOSTR_ERROR_NETWORK_FAILED} : why;
        return u;
    }

    void answer_challenge(std::string_view challenge) {
        challenge_ = std::string(challenge);
        if (options_.auth == nullptr || challenge_.empty()) return;
        tag_builder tags;
        tags.add({"relay", url_}).add({"challenge", challenge_});
        if (!tags) return;
        const result<event> e = options_.auth->sign_event(22242, "", tags.get());
        if (!e) return;
        const json_text text = to_relay::auth(e->get());
        if (!text) return;
        auth_id_ = std::string(e->id());
        send(text.view());
    }

    std::string url_;
    client_options options_;
    std::optional<websocket> ws_;
    unsigned failures_ = 0;
    clock::time_point next_attempt_{};
    std::minstd_rand jitter_;
    std::string challenge_;
    std::string auth_id_; // of the AUTH event awaiting its OK
    bool authenticated_ = false;
    std::vector<std::string> waiting_; // to send once authenticated
};

// One REQ over several relays: each relay's stored events up to its EOSE,
// then live ones for as long as the caller goes on asking. Events come out
// valid and each id once. A relay whose connection fails is connected again
// (with back-off) and asked again; after its EOSE, with since set to the
// newest created_at it had sent, so that a long stream misses nothing.
class subscription {
  public:
    using clock = std::chrono::steady_clock;

    // filters: an array of filters, copied. A relay that has not sent EOSE
    // within eose_timeout fails.
    subscription(const std::vector<std::string> &urls, const cJSON *filters,
                 std::chrono::milliseconds eose_timeout, client_options options = {})
        : filters_(cJSON_Duplicate(filters, 1)), eose_deadline_(clock::now() + eose_timeout) {
        for (const std::string &url : urls)
            relays_.emplace_back(relay_session(url, options));
        if (!filters_ || !to_relay::req(id_, filters_.get())) {
            for (relay &r : relays_)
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
            if (!updates_.empty()) {
                update u = std::move(updates_.front());
                updates_.pop_front();
                return u;
            }
            const clock::time_point now = clock::now();
            if (now >= eose_deadline_) {
                for (relay &r : relays_)
                    if (r.state == phase::before_eose)
                        fail(r, status{NOSTR_ERROR_NETWORK_FAILED},
                             r.last_error.empty() ? "no EOSE in time" : r.last_error);
                if (!updates_.empty()) continue;
            }
            if (live() == 0 || now >= until) return std::nullopt;
            for (relay &r : relays_) {
                if (r.state == phase::failed) continue;
                const clock::time_point limit =
                    r.state == phase::before_eose ? std::min(until, eose_deadline_) : until;
                step(r, limit);
            }
        }
    }

    // Relays that have neither sent EOSE nor failed.
    std::size_t waiting() const noexcept {
        std::size_t n = 0;
        for (const relay &r : relays_)
            n += r.state == phase::before_eose;
        return n;
    }
    // Relays not given up.
    std::size_t live() const noexcept {
        std::size_t n = 0;
        for (const relay &r : relays_)
            n += r.state != phase::failed;
        return n;
    }

  private:
    enum class phase { before_eose, after_eose, failed };
    struct relay {
        explicit relay(relay_session s) : session(std::move(s)) {}
        relay_session session;
        phase state = phase::before_eose;
        bool auth_retried = false;
        std::int64_t newest = -1; // created_at of the newest event it sent
        std::string last_error;
    };

    void fail(relay &r, status error, std::string why) {
        r.state = phase::failed;
        update u;
        u.what = kind::failed;
        u.url = r.session.url();
        u.error = error;
        u.text = std::move(why);
        updates_.push_back(std::move(u));
    }

    void emit(relay &r, kind what, std::string text = {}) {
        update u;
        u.what = what;
        u.url = r.session.url();
        u.text = std::move(text);
        updates_.push_back(std::move(u));
    }

    // The REQ for a connection: after EOSE only what is newer than the
    // newest event seen (since is inclusive; the ids seen drop the repeat).
    std::string request(const relay &r) const {
        if (r.state != phase::after_eose || r.newest < 0)
            return std::string(to_relay::req(id_, filters_.get()).view());
        json copy{cJSON_Duplicate(filters_.get(), 1)};
        cJSON *filter = nullptr;
        cJSON_ArrayForEach(filter, copy.get()) {
            const cJSON *since = cJSON_GetObjectItemCaseSensitive(filter, "since");
            if (cJSON_IsNumber(since) &&
                cJSON_GetNumberValue(since) >= static_cast<double>(r.newest))
                continue;
            cJSON_DeleteItemFromObjectCaseSensitive(filter, "since");
            cJSON_AddNumberToObject(filter, "since", static_cast<double>(r.newest));
        }
        const json_text text = to_relay::req(id_, copy.get());
        return text ? std::string(text.view()) : std::string();
    }

    void step(relay &r, clock::time_point limit) {
        relay_session::update u = r.session.poll(limit, std::chrono::milliseconds(20));
        switch (u.what) {
        case relay_session::happening::nothing:
        case relay_session::happening::authenticated:
            return;
        case relay_session::happening::connected:
            r.auth_retried = false;
            r.session.send(request(r));
            return;
        case relay_session::happening::connect_failed:
            r.last_error = "cannot connect";
            return;
        case relay_session::happening::lost:
            r.last_error = "connection lost";
            return;
        case relay_session::happening::auth_refused:
            if (r.auth_retried)
                fail(r, status{NOSTR_ERROR_INVALID_INPUT}, "AUTH refused: " + u.text);
            return;
        case relay_session::happening::message:
            break;
        }
        const message &m = *u.msg;
        if (!m || m.subscription_id() != id_) {
            if (m && m.type() == message_type::notice) emit(r, kind::notice, std::string(m.text()));
            return;
        }
        if (m.type() == message_type::event) {
            // The NUL rule needs text: the message's own, which holds the event.
            const int text_check = nostr_check_event_text(u.text.data(), u.text.size());
            const status valid =
                text_check != NOSTR_SUCCESS ? status{text_check} : validate_event(m.event());
            if (!valid) {
                emit(r, kind::dropped, valid.message());
                return;
            }
            // A relay may send what was not asked for (a replaced version, a
            // bug, a lie); only what the filters take is passed on.
            if (nostr_filters_match(filters_.get(), m.event()) != 1) {
                const char *id =
                    cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event(), "id"));
                emit(r, kind::unmatched, id != nullptr ? id : "");
                return;
            }
            const double created =
                cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(m.event(), "created_at"));
            r.newest = std::max(r.newest, static_cast<std::int64_t>(created));
            const char *id =
                cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event(), "id"));
            if (!seen_.insert(id).second) return;
            update e;
            e.url = r.session.url();
            e.ev.emplace(json{cJSON_Duplicate(m.event(), 1)});
            if (e.ev->get() == nullptr) return;
            updates_.push_back(std::move(e));
        } else if (m.type() == message_type::eose) {
            if (r.state == phase::before_eose) {
                r.state = phase::after_eose;
                emit(r, kind::eose);
            }
        } else if (m.type() == message_type::closed) {
            std::string why = relay_session::reason_text(m);
            if (m.reason() == reason::auth_required && !r.auth_retried &&
                r.session.send_after_auth(request(r))) {
                r.auth_retried = true;
                return;
            }
            fail(r, status{NOSTR_ERROR_INVALID_INPUT}, "subscription closed: " + why);
        }
    }

    static constexpr std::string_view id_ = "q";
    json filters_;
    clock::time_point eose_deadline_;
    std::vector<relay> relays_;
    std::deque<update> updates_;
    std::set<std::string, std::less<>> seen_;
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

// What one relay answered to an EVENT.
struct publish_answer {
    std::string url;
    status error;          // NOSTR_ERROR_NETWORK_FAILED: no OK (text says why)
    bool accepted = false; // the OK's verdict
    std::string text;      // the OK's reason ("prefix: text"), or why there was none
};

// Sends events to several relays. Each event goes to every relay still in
// use and each OK is awaited; a connection that fails before its OK is made
// again (with back-off) and the event sent again, and with options.auth an
// event refused "auth-required:" is sent once more after AUTH. A relay that
// gives no OK within the time-out is left out of later events.
class publisher {
  public:
    using clock = std::chrono::steady_clock;

    explicit publisher(const std::vector<std::string> &urls, client_options options = {}) {
        for (const std::string &url : urls)
            relays_.emplace_back(relay_session(url, options));
    }

    // Relays still in use.
    std::size_t live() const noexcept {
        std::size_t n = 0;
        for (const relay &r : relays_)
            n += !r.gone;
        return n;
    }

    // Sends one event (only read) and gives each relay's answer, in the
    // order of the URLs; relays already left out give none.
    std::vector<publish_answer> publish(const cJSON *event, std::chrono::milliseconds timeout) {
        std::vector<publish_answer> answers;
        const json_text text = to_relay::event(event);
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "id"));
        struct job {
            explicit job(relay *target) : r(target) {}
            relay *r;
            bool done = false, auth_retried = false;
            publish_answer answer;
        };
        std::vector<job> jobs;
        for (relay &r : relays_) {
            if (r.gone) continue;
            job j(&r);
            j.answer.url = r.session.url();
            if (!text || id == nullptr) {
                j.done = true;
                j.answer.error = status{NOSTR_ERROR_INVALID_INPUT};
                j.answer.text = "not an event";
            } else {
                r.session.send(text.view()); // else sent once connected
            }
            jobs.push_back(std::move(j));
        }
        const auto deadline = clock::now() + timeout;
        for (bool pending = true; pending;) {
            pending = false;
            for (job &j : jobs) {
                if (j.done) continue;
                if (clock::now() >= deadline) {
                    j.done = true;
                    j.answer.error = status{NOSTR_ERROR_NETWORK_FAILED};
                    j.answer.text = j.r->last_error.empty() ? "no answer in time" : j.r->last_error;
                    j.r->gone = true;
                    continue;
                }
                pending = true;
                relay_session::update u =
                    j.r->session.poll(deadline, std::chrono::milliseconds(20));
                using h = relay_session::happening;
                if (u.what == h::connected) {
                    j.auth_retried = false;
                    j.r->session.send(text.view());
                } else if (u.what == h::connect_failed) {
                    j.r->last_error = "cannot connect";
                } else if (u.what == h::lost) {
                    j.r->last_error = "connection lost";
                } else if (u.what == h::auth_refused && j.auth_retried) {
                    j.done = true; // the answer is the auth-required refusal
                } else if (u.what == h::message && *u.msg && u.msg->type() == message_type::ok &&
                           u.msg->event_id() == id) {
                    j.r->last_error.clear();
                    j.answer.accepted = u.msg->accepted();
                    j.answer.text = relay_session::reason_text(*u.msg);
                    if (!j.answer.accepted && u.msg->reason() == reason::auth_required &&
                        !j.auth_retried && j.r->session.send_after_auth(std::string(text.view()))) {
                        j.auth_retried = true;
                        continue;
                    }
                    j.done = true;
                }
            }
        }
        for (job &j : jobs)
            answers.push_back(std::move(j.answer));
        return answers;
    }

  private:
    struct relay {
        explicit relay(relay_session s) : session(std::move(s)) {}
        relay_session session;
        bool gone = false;
        std::string last_error;
    };
    std::vector<relay> relays_;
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

} // namespace nostr

#endif // NOSTR_RELAY_CLIENT_HPP
