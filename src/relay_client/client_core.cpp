// The client's policy over its relays: what goes out on each new connection,
// how AUTH refusals are retried, which events come out, and when a relay is
// given up.
#include "relay_client/client_core.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "nostr/nip001.h"
#include "nostr/nip001_filter.h"
#include "nostr/nostr_common.h"

namespace nostr::detail::client {

namespace {

// The longest turn a connected relay gets in one pass of next(), and the longest idle sleep. Three
// quiet relays make a pass of up to about 60 ms.
constexpr std::chrono::milliseconds slice{20};

// Takes exactly 64 lowercase hex digits, so capitals are refused. The null check covers an event
// whose id is missing or not a string, for which cJSON gives null.
bool is_event_id(const char *id) noexcept {
    if (id == nullptr || std::strlen(id) != 64) return false;
    for (const char *p = id; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

// The text of a client message, or the build's error code.
int build(const nostr_message &m, std::string &out) {
    char *text = nullptr;
    const int rc = nostr_message_build(&m, &text);
    if (rc != NOSTR_SUCCESS) return rc;
    // Takes the text over before the copy, so that it is freed even if assign throws.
    const json_text owned(text);
    out.assign(text);
    return NOSTR_SUCCESS;
}

// An array of filters, or one filter made an array of one.
int parse_filters(std::string_view text, json_ptr &out) {
    json_ptr filters = parse_json_value(text);
    if (!filters) return NOSTR_ERROR_MESSAGE_BAD_FILTER;
    // A lone filter {"kinds":[1]} becomes [{"kinds":[1]}], so the callers can rely on an array.
    // The filters inside it are not looked at here.
    if (cJSON_IsObject(filters.get())) {
        json_ptr array(cJSON_CreateArray());
        if (!array || !append_item(array.get(), std::move(filters)))
            return NOSTR_ERROR_MEMORY_FAILED;
        filters = std::move(array);
    } else if (!cJSON_IsArray(filters.get())) {
        return NOSTR_ERROR_MESSAGE_BAD_FILTER;
    }
    out = std::move(filters);
    return NOSTR_SUCCESS;
}

// An empty time means no limit, so an empty t takes the other one and an empty other changes
// nothing. With 500 ms and 200 ms, t ends at 200 ms.
void earliest(std::optional<clock::time_point> &t, const std::optional<clock::time_point> &other) {
    if (other && (!t || *other < *t)) t = other;
}

} // namespace

// s must not be null. A relay's index is its place in urls, and relays_ does not change size
// later, so the per-relay vectors of subscriptions, events and counts stay in step with it. No
// connection is made here; the first poll does that.
client::client(const std::vector<std::string> &urls, std::unique_ptr<settings> s,
               bool stay_connected)
    : settings_(std::move(s)), stay_connected_(stay_connected) {
    for (const std::string &url : urls)
        relays_.push_back(std::make_unique<relay>(url, *settings_));
}

// subscribe() drops an older entry of the same id, so at most one can match. The pointer survives
// growth of the vector, as the entries are held by unique_ptr, but not the entry's removal.
client::subscription *client::find_subscription(std::string_view id) {
    for (const auto &s : subscriptions_)
        if (s->id == id) return s.get();
    return nullptr;
}

// An entry of the same id is replaced only after the filters have parsed and the REQ has been
// built, so a refused call leaves the old subscription as it was. The new one starts with nothing
// seen, so events already delivered under that id can come out again.
int client::subscribe(std::string_view id, std::string_view filters_json,
                      std::optional<std::chrono::milliseconds> eose_timeout) {
    json_ptr filters;
    if (const int rc = parse_filters(filters_json, filters); rc != NOSTR_SUCCESS) return rc;
    auto s = std::make_unique<subscription>();
    s->id = std::string(id);
    s->filters = std::move(filters);
    if (eose_timeout) s->eose_deadline = clock::now() + *eose_timeout;
    s->relays.resize(relays_.size());
    nostr_message req{};
    req.type = NOSTR_MESSAGE_REQ;
    req.from = NOSTR_FROM_CLIENT;
    req.subscription_id = s->id.c_str();
    req.filters = s->filters.get();
    std::string text;
    if (const int rc = build(req, text); rc != NOSTR_SUCCESS) return rc;
    std::erase_if(subscriptions_, [&](const auto &old) { return old->id == id; });
    subscriptions_.push_back(std::move(s));
    // Relays that are down are skipped, since on_connected() sends them the REQ later. The entry
    // must be in subscriptions_ by now, so that on_lost() can note the error on it.
    for (std::size_t r = 0; r < relays_.size(); ++r)
        if (relays_[r]->link.connected() && !relays_[r]->link.send(text))
            on_lost(r, NOSTR_CLIENT_DISCONNECTED, NOSTR_ERROR_NETWORK_FAILED, "connection lost");
    return NOSTR_SUCCESS;
}

// A relay where the subscription has failed gets no CLOSE. Updates already queued for this id stay
// in the queue and still come out.
int client::unsubscribe(std::string_view id) {
    subscription *s = find_subscription(id);
    if (s == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    nostr_message close{};
    close.type = NOSTR_MESSAGE_CLOSE;
    close.from = NOSTR_FROM_CLIENT;
    close.subscription_id = s->id.c_str();
    std::string text;
    if (const int rc = build(close, text); rc != NOSTR_SUCCESS) return rc;
    for (std::size_t r = 0; r < relays_.size(); ++r)
        if (s->relays[r].state != phase::failed && relays_[r]->link.connected() &&
            !relays_[r]->link.send(text))
            on_lost(r, NOSTR_CLIENT_DISCONNECTED, NOSTR_ERROR_NETWORK_FAILED, "connection lost");
    // Erased last, because the loop above reads s for each relay.
    std::erase_if(subscriptions_, [&](const auto &old) { return old->id == id; });
    return NOSTR_SUCCESS;
}

// Keeps the built text and not the filters, because a COUNT is resent unchanged, unlike a REQ,
// whose since can move on. Relays marked left_out are asked too: the mark concerns published
// events.
int client::count(std::string_view id, std::string_view filters_json,
                  std::optional<std::chrono::milliseconds> timeout) {
    json_ptr filters;
    if (const int rc = parse_filters(filters_json, filters); rc != NOSTR_SUCCESS) return rc;
    pending_count c;
    c.id = std::string(id);
    nostr_message m{};
    m.type = NOSTR_MESSAGE_COUNT;
    m.from = NOSTR_FROM_CLIENT;
    m.subscription_id = c.id.c_str();
    m.filters = filters.get();
    if (const int rc = build(m, c.message); rc != NOSTR_SUCCESS) return rc;
    if (timeout) c.deadline = clock::now() + *timeout;
    c.relays.resize(relays_.size());
    for (pub_relay &p : c.relays)
        p.pending = true;
    std::erase_if(counts_, [&](const pending_count &old) { return old.id == c.id; });
    counts_.push_back(std::move(c));
    const std::string message = counts_.back().message;
    for (std::size_t r = 0; r < relays_.size(); ++r)
        if (relays_[r]->link.connected() && !relays_[r]->link.send(message))
            on_lost(r, NOSTR_CLIENT_DISCONNECTED, NOSTR_ERROR_NETWORK_FAILED, "connection lost");
    return NOSTR_SUCCESS;
}

// Ends the count at one relay but leaves the entry in counts_. Callers are walking counts_ at this
// point, so they call drop_finished_counts() afterwards.
void client::fail_count(pending_count &c, std::size_t r, int code, std::string why) {
    c.relays[r].pending = false;
    update u;
    u.type = NOSTR_CLIENT_FAILED;
    u.relay = r;
    u.subscription_id = c.id;
    u.code = code;
    u.text = std::move(why);
    updates_.push_back(std::move(u));
}

// A COUNT's answer, or its refusal (CLOSED) and the AUTH retry.
bool client::on_count_message(std::size_t r, const nostr_message &m) {
    for (pending_count &c : counts_) {
        pub_relay &p = c.relays[r];
        // A second answer from the same relay, or one for an unknown id, matches no entry. The
        // false at the end then lets step() pass the message on as raw text.
        if (!p.pending || m.subscription_id == nullptr || c.id != m.subscription_id) continue;
        if (m.type == NOSTR_MESSAGE_COUNT) {
            p.pending = false;
            update u;
            u.type = NOSTR_CLIENT_COUNT;
            u.relay = r;
            u.subscription_id = c.id;
            u.count = m.count;
            u.approximate = m.approximate != 0;
            updates_.push_back(std::move(u));
        } else if (m.reason == NOSTR_REASON_AUTH_REQUIRED && !p.auth_retried &&
                   relays_[r]->link.send_after_auth(c.message)) {
            // pending stays set, so the entry now waits for the answer to the second COUNT. There
            // is one retry per connection, as on_connected() clears the flag.
            p.auth_retried = true;
            return true;
        } else {
            // Reached by a refusal for another reason, by a second auth-required, and when there
            // is no key or signer to answer with.
            fail_count(c, r, NOSTR_ERROR_INVALID_INPUT, "COUNT refused: " + reason_text(m));
        }
        // This may erase from the vector being walked, so the return has to follow at once.
        drop_finished_counts();
        return true;
    }
    return false;
}

// The text is not kept, so it is not resent on a new connection. With after_auth, success may mean
// only that the text waits for the relay's answer to AUTH; a refusal or a lost connection discards
// it.
int client::send(std::size_t r, std::string_view text, bool after_auth) {
    relay_link &link = relays_[r]->link;
    if (after_auth && !settings_->can_sign()) return NOSTR_ERROR_INVALID_INPUT;
    if (!link.connected()) return NOSTR_ERROR_NETWORK_FAILED;
    const bool sent = after_auth ? link.send_after_auth(std::string(text)) : link.send(text);
    // send_after_auth() returns true once the text is queued, even if sending the AUTH answer then
    // dropped the link, so the link is asked again.
    if (sent && link.connected()) return NOSTR_SUCCESS;
    on_lost(r, NOSTR_CLIENT_DISCONNECTED, NOSTR_ERROR_NETWORK_FAILED, "connection lost");
    return NOSTR_ERROR_NETWORK_FAILED;
}

int client::relay_state(std::size_t r) const noexcept {
    const relay_link &link = relays_[r]->link;
    if (!link.connected()) return 0;
    return NOSTR_CLIENT_RELAY_CONNECTED |
           (link.authenticated() ? NOSTR_CLIENT_RELAY_AUTHENTICATED : 0);
}

int client::publish(std::string_view event_json, std::optional<std::chrono::milliseconds> timeout) {
    const json_ptr event = parse_json_value(event_json);
    // Text that is not JSON gives null, which cJSON_IsObject turns down as well.
    if (!cJSON_IsObject(event.get())) return NOSTR_ERROR_INVALID_INPUT;
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event.get(), "id"));
    if (!is_event_id(id)) return NOSTR_ERROR_INVALID_INPUT;
    pending_event p;
    p.id = id;
    nostr_message m{};
    m.type = NOSTR_MESSAGE_EVENT;
    m.from = NOSTR_FROM_CLIENT;
    m.event = event.get();
    if (const int rc = build(m, p.message); rc != NOSTR_SUCCESS)
        return rc == NOSTR_ERROR_MEMORY_FAILED ? rc : NOSTR_ERROR_INVALID_INPUT;
    if (timeout) p.deadline = clock::now() + *timeout;
    p.relays.resize(relays_.size());
    // A relay that left an earlier event unanswered is neither waited for nor, below, sent this
    // one.
    for (std::size_t r = 0; r < relays_.size(); ++r)
        p.relays[r].pending = !relays_[r]->left_out;
    // Publishing an id again replaces its entry, so later answers and the timeout count for the
    // new one.
    std::erase_if(events_, [&](const pending_event &old) { return old.id == p.id; });
    events_.push_back(std::move(p));
    const pending_event &added = events_.back();
    const std::string message = added.message;
    for (std::size_t r = 0; r < relays_.size(); ++r)
        if (!relays_[r]->left_out && relays_[r]->link.connected() &&
            !relays_[r]->link.send(message))
            on_lost(r, NOSTR_CLIENT_DISCONNECTED, NOSTR_ERROR_NETWORK_FAILED, "connection lost");
    return NOSTR_SUCCESS;
}

// Decides whether a relay that is down is worth connecting to; next() polls a connected one
// regardless. Without stay_connected_, a relay whose subscriptions have all failed and that owes
// no answer is not tried again.
bool client::has_work(std::size_t r) const {
    if (stay_connected_) return true;
    for (const auto &s : subscriptions_)
        if (s->relays[r].state != phase::failed) return true;
    for (const pending_event &e : events_)
        if (e.relays[r].pending) return true;
    for (const pending_count &c : counts_)
        if (c.relays[r].pending) return true;
    return false;
}

// Callers fill the other fields through updates_.back() right afterwards, so no other update may
// be queued in between.
void client::emit(int type, std::size_t r, std::string text) {
    update u;
    u.type = type;
    u.relay = r;
    u.text = std::move(text);
    updates_.push_back(std::move(u));
}

// Final for this relay: nothing leads out of phase::failed, so on_connected() sends no REQ there
// any more. The other relays go on, and only a new subscribe() under the id starts afresh.
void client::fail(subscription &s, std::size_t r, int code, std::string why) {
    s.relays[r].state = phase::failed;
    update u;
    u.type = NOSTR_CLIENT_FAILED;
    u.relay = r;
    u.subscription_id = s.id;
    u.code = code;
    u.text = std::move(why);
    updates_.push_back(std::move(u));
}

// Erasing shifts the remaining entries, so call this after a loop over events_ or just before
// leaving it.
void client::drop_finished_events() {
    std::erase_if(events_, [](const pending_event &e) {
        return std::none_of(e.relays.begin(), e.relays.end(),
                            [](const pub_relay &p) { return p.pending; });
    });
}

void client::drop_finished_counts() {
    std::erase_if(counts_, [](const pending_count &c) {
        return std::none_of(c.relays.begin(), c.relays.end(),
                            [](const pub_relay &p) { return p.pending; });
    });
}

void client::check_deadlines() {
    const clock::time_point now = clock::now();
    for (const auto &s : subscriptions_) {
        if (!s->eose_deadline || now < *s->eose_deadline) continue;
        // Cleared so that it fires once. Relays past EOSE keep delivering; those still before it
        // fail, with the last connection error as the reason if there was one.
        s->eose_deadline.reset();
        for (std::size_t r = 0; r < relays_.size(); ++r)
            if (s->relays[r].state == phase::before_eose)
                fail(*s, r, NOSTR_ERROR_NETWORK_FAILED,
                     s->relays[r].last_error.empty() ? "no EOSE in time" : s->relays[r].last_error);
    }
    for (pending_event &e : events_) {
        if (!e.deadline || now < *e.deadline) continue;
        for (std::size_t r = 0; r < relays_.size(); ++r) {
            pub_relay &p = e.relays[r];
            if (!p.pending) continue;
            p.pending = false;
            // From now on publish() passes this relay over, so a silent one does not hold up each
            // later event until its timeout. The mark is not taken back. Subscriptions, counts and
            // events already pending there carry on.
            relays_[r]->left_out = true;
            emit(NOSTR_CLIENT_UNANSWERED, r,
                 p.last_error.empty() ? "no answer in time" : p.last_error);
            updates_.back().event_id = e.id;
        }
    }
    drop_finished_events();
    for (pending_count &c : counts_) {
        if (!c.deadline || now < *c.deadline) continue;
        for (std::size_t r = 0; r < relays_.size(); ++r)
            if (c.relays[r].pending)
                fail_count(c, r, NOSTR_ERROR_NETWORK_FAILED,
                           c.relays[r].last_error.empty() ? "no answer in time"
                                                          : c.relays[r].last_error);
    }
    drop_finished_counts();
}

// Returns true as soon as the queue holds something and leaves it there for front() and pop().
// Queued updates come out even when the deadline has already passed.
bool client::next(std::optional<clock::time_point> deadline) {
    for (;;) {
        if (!updates_.empty()) return true;
        // Comes before the deadline test, so that an event whose 500 ms run out is still reported
        // by a call whose own deadline falls at the same moment.
        check_deadlines();
        if (!updates_.empty()) return true;
        const clock::time_point now = clock::now();
        if (deadline && now >= *deadline) return false;
        bool worked = false;
        for (std::size_t r = 0; r < relays_.size(); ++r) {
            if (!relays_[r]->link.connected() && !has_work(r)) continue;
            // An attempt to connect never outlasts what it is for.
            std::optional<clock::time_point> until = deadline;
            for (const auto &s : subscriptions_)
                if (s->relays[r].state == phase::before_eose) earliest(until, s->eose_deadline);
            for (const pending_event &e : events_)
                if (e.relays[r].pending) earliest(until, e.deadline);
            for (const pending_count &c : counts_)
                if (c.relays[r].pending) earliest(until, c.deadline);
            const clock::time_point start = clock::now();
            // With 300 ms left to the nearest deadline, a connected relay is polled for 20 ms,
            // while an attempt to connect may take up to the 300 ms. Without a deadline,
            // connect_timeout is the limit.
            const clock::time_point limit = until.value_or(start + settings_->connect_timeout);
            // Each relay gets its own slice: one that waited out its slice
            // must not leave the next one unserviced.
            step(r, std::min(start + slice, limit), limit);
            worked = true;
        }
        // No relay is up and none is wanted, so nothing above has waited; the sleep keeps the loop
        // from spinning.
        if (!worked) {
            clock::time_point end = now + slice;
            if (deadline) end = std::min(end, *deadline);
            std::this_thread::sleep_until(end);
        }
    }
}

// Gives the REQ for a new connection or an AUTH retry. Before EOSE the filters go out as they are,
// since the relay may still owe stored events; what it repeats is dropped by the seen IDs.
std::string client::request(const subscription &s, std::size_t r) const {
    const sub_relay &sr = s.relays[r];
    nostr_message req{};
    req.type = NOSTR_MESSAGE_REQ;
    req.from = NOSTR_FROM_CLIENT;
    req.subscription_id = s.id.c_str();
    req.filters = s.filters.get();
    json_ptr copy;
    // After EOSE only what is newer than the newest event seen (since is
    // inclusive; the IDs seen drop the repeat).
    if (sr.state == phase::after_eose && sr.newest >= 0) {
        // The change is made on a copy because s.filters serves all relays and on_event() matches
        // against it.
        copy.reset(cJSON_Duplicate(s.filters.get(), 1));
        if (!copy) throw std::bad_alloc();
        cJSON *filter = nullptr;
        cJSON_ArrayForEach(filter, copy.get()) {
            const cJSON *since = cJSON_GetObjectItemCaseSensitive(filter, "since");
            // With newest at 1700000500, a filter with since 1700000000 or none gets 1700000500.
            // One with since 1700009000 keeps it, as lowering it would ask for more than the
            // caller wanted.
            if (cJSON_IsNumber(since) &&
                cJSON_GetNumberValue(since) >= static_cast<double>(sr.newest))
                continue;
            cJSON_DeleteItemFromObjectCaseSensitive(filter, "since");
            if (cJSON_AddNumberToObject(filter, "since", static_cast<double>(sr.newest)) == nullptr)
                throw std::bad_alloc();
        }
        req.filters = copy.get();
    }
    std::string text;
    if (build(req, text) == NOSTR_ERROR_MEMORY_FAILED) throw std::bad_alloc();
    return text;
}

// Sends the relay everything still open there. The auth_retried flags are cleared because a new
// connection starts unauthenticated, so each entry may be refused and retried once more.
void client::on_connected(std::size_t r) {
    relay_link &link = relays_[r]->link;
    for (const auto &s : subscriptions_) {
        sub_relay &sr = s->relays[r];
        if (sr.state == phase::failed) continue;
        sr.auth_retried = false;
        // A failed send has dropped the link, so the rest could not go out either. step() sees the
        // link down and reports it, and the entries stay open for the next connection.
        if (!link.send(request(*s, r))) return;
    }
    for (pending_event &e : events_) {
        if (!e.relays[r].pending) continue;
        e.relays[r].auth_retried = false;
        if (!link.send(e.message)) return;
    }
    for (pending_count &c : counts_) {
        if (!c.relays[r].pending) continue;
        c.relays[r].auth_retried = false;
        if (!link.send(c.message)) return;
    }
}

// Ends nothing: states and pending flags stand, so the entries go out again after a reconnect. why
// is stored as the text a later timeout reports in place of "no answer in time".
void client::on_lost(std::size_t r, int type, int code, const char *why) {
    emit(type, r);
    updates_.back().code = code;
    for (const auto &s : subscriptions_)
        if (s->relays[r].state != phase::failed) s->relays[r].last_error = why;
    for (pending_event &e : events_)
        if (e.relays[r].pending) e.relays[r].last_error = why;
    for (pending_count &c : counts_)
        if (c.relays[r].pending) c.relays[r].last_error = why;
}

// Ends the entries already retried behind AUTH, whose texts the link has discarded by now. Entries
// the relay serves without AUTH go on.
void client::on_auth_refused(std::size_t r, const std::string &reason) {
    for (const auto &s : subscriptions_)
        if (s->relays[r].state != phase::failed && s->relays[r].auth_retried)
            fail(*s, r, NOSTR_ERROR_INVALID_INPUT, "AUTH refused: " + reason);
    for (pending_event &e : events_) {
        pub_relay &p = e.relays[r];
        if (!p.pending || !p.auth_retried) continue;
        // The answer is the auth-required refusal.
        p.pending = false;
        // on_message() kept this answer when it started the retry. accepted stays at its default,
        // false.
        emit(NOSTR_CLIENT_OK, r, p.answer);
        updates_.back().event_id = e.id;
    }
    drop_finished_events();
    for (pending_count &c : counts_)
        if (c.relays[r].pending && c.relays[r].auth_retried)
            fail_count(c, r, NOSTR_ERROR_INVALID_INPUT, "AUTH refused: " + reason);
    drop_finished_counts();
}

void client::on_event(std::size_t r, subscription &s, const std::string &text,
                      const nostr_message &m) {
    // The NUL rule needs text: the message's own, which holds the event.
    int valid = nostr_check_event_text(text.data(), text.size());
    if (valid == NOSTR_SUCCESS) valid = nostr_validate_event(m.event);
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
    // The id is needed as text for the seen set and the updates below, so an event without one is
    // dropped even if it passed validation.
    if (valid != NOSTR_SUCCESS || id == nullptr) {
        if (valid == NOSTR_SUCCESS) valid = NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
        emit(NOSTR_CLIENT_DROPPED, r, nostr_strerror(valid));
        updates_.back().code = valid;
        updates_.back().subscription_id = s.id;
        return;
    }
    // A relay may send what was not asked for (a replaced version, a bug, a
    // lie); only what the filters take is passed on.
    if (nostr_filters_match(s.filters.get(), m.event) != 1) {
        emit(NOSTR_CLIENT_UNMATCHED, r);
        updates_.back().event_id = id;
        updates_.back().subscription_id = s.id;
        return;
    }
    const double created =
        cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(m.event, "created_at"));
    sub_relay &sr = s.relays[r];
    // Raised before the duplicate check, so an event that another relay delivered first still
    // moves this relay's newest, and with it the since of its next REQ.
    sr.newest = std::max(sr.newest, static_cast<std::int64_t>(created));
    if (s.seen.contains(std::string_view(id))) return;
    update u;
    u.type = NOSTR_CLIENT_EVENT;
    u.relay = r;
    u.subscription_id = s.id;
    u.event_id = id;
    u.event.reset(cJSON_Duplicate(m.event, 1));
    if (!u.event) throw std::bad_alloc();
    // Marked as seen only once the copy exists, so a failed allocation does not make the event
    // count as delivered.
    s.seen.insert(u.event_id);
    updates_.push_back(std::move(u));
}

// False means that the message belongs to nothing open here; step() then hands its raw text on as
// NOSTR_CLIENT_MESSAGE.
bool client::on_message(std::size_t r, const std::string &text, const nostr_message &m) {
    relay_link &link = relays_[r]->link;
    switch (m.type) {
    case NOSTR_MESSAGE_EVENT:
    case NOSTR_MESSAGE_EOSE:
    case NOSTR_MESSAGE_CLOSED: {
        // A CLOSED carries just an id and may refuse a COUNT as well. Subscriptions are tried
        // first, and the counts when no live subscription has that id.
        subscription *s = find_subscription(m.subscription_id);
        if (s == nullptr || s->relays[r].state == phase::failed)
            return m.type == NOSTR_MESSAGE_CLOSED && on_count_message(r, m);
        sub_relay &sr = s->relays[r];
        if (m.type == NOSTR_MESSAGE_EVENT) {
            on_event(r, *s, text, m);
        } else if (m.type == NOSTR_MESSAGE_EOSE) {
            // A REQ resent after EOSE brings another EOSE, which is swallowed here, so a relay
            // gives one EOSE update per subscription.
            if (sr.state != phase::before_eose) return true;
            sr.state = phase::after_eose;
            emit(NOSTR_CLIENT_EOSE, r);
            updates_.back().subscription_id = s->id;
        } else if (m.reason == NOSTR_REASON_AUTH_REQUIRED && !sr.auth_retried &&
                   link.send_after_auth(request(*s, r))) {
            sr.auth_retried = true;
        } else {
            fail(*s, r, NOSTR_ERROR_INVALID_INPUT, "subscription closed: " + reason_text(m));
        }
        return true;
    }
    case NOSTR_MESSAGE_OK: {
        for (pending_event &e : events_) {
            pub_relay &p = e.relays[r];
            if (!p.pending || m.event_id == nullptr || e.id != m.event_id) continue;
            // The relay has answered, so an old connection error must not be given as the reason
            // if the retry then times out.
            p.last_error.clear();
            std::string why = reason_text(m);
            if (m.accepted == 0 && m.reason == NOSTR_REASON_AUTH_REQUIRED && !p.auth_retried &&
                link.send_after_auth(e.message)) {
                p.auth_retried = true;
                // Kept for on_auth_refused(), which reports it as the event's answer if the AUTH
                // is turned down.
                p.answer = std::move(why);
                return true;
            }
            p.pending = false;
            emit(NOSTR_CLIENT_OK, r, std::move(why));
            updates_.back().event_id = e.id;
            updates_.back().accepted = m.accepted != 0;
            // e may be gone after this call, so the update is filled first and the loop is left at
            // once.
            drop_finished_events();
            return true;
        }
        return false;
    }
    case NOSTR_MESSAGE_COUNT:
        return on_count_message(r, m);
    case NOSTR_MESSAGE_NOTICE:
        emit(NOSTR_CLIENT_NOTICE, r, m.message != nullptr ? m.message : "");
        return true;
    default:
        return false;
    }
}

// Gives the relay one poll and turns what happened into updates. end bounds the wait on an open
// connection, until an attempt to connect.
void client::step(std::size_t r, clock::time_point end, clock::time_point until) {
    relay_link &link = relays_[r]->link;
    // Needed by the test at the end: a link that was already down and is waiting out its back-off
    // must not be reported as lost again.
    const bool was_connected = link.connected();
    relay_link::update u;
    link.poll(end, until, u);
    using h = relay_link::happening;
    switch (u.what) {
    case h::nothing:
        break;
    case h::connected:
        // Queued before the resends, so that CONNECTED comes ahead of the DISCONNECTED that a
        // failed send leads to.
        emit(NOSTR_CLIENT_CONNECTED, r);
        on_connected(r);
        break;
    case h::connect_failed:
        on_lost(r, NOSTR_CLIENT_CONNECT_FAILED, u.code, "cannot connect");
        return;
    case h::lost:
        // Returns because the test at the end would report the same loss a second time.
        on_lost(r, NOSTR_CLIENT_DISCONNECTED, u.code, "connection lost");
        return;
    case h::authenticated:
        emit(NOSTR_CLIENT_AUTHENTICATED, r);
        break;
    case h::auth_refused:
        emit(NOSTR_CLIENT_AUTH_REFUSED, r, u.reason);
        on_auth_refused(r, u.reason);
        break;
    case h::message:
        if (!u.msg.parsed || !on_message(r, u.text, u.msg.m))
            emit(NOSTR_CLIENT_MESSAGE, r, std::move(u.text));
        break;
    }
    // A send on the way failed and dropped the connection.
    if ((was_connected || u.what == h::connected) && !link.connected())
        on_lost(r, NOSTR_CLIENT_DISCONNECTED, NOSTR_ERROR_NETWORK_FAILED, "connection lost");
}

} // namespace nostr::detail::client
