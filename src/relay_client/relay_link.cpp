// One relay's connection for the client: back-off between attempts, the
// NIP-42 answer, and the texts that wait for it.
#include "relay_client/relay_link.hpp"

#include <algorithm>
#include <ctime>
#include <functional>
#include <thread>

#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::client {

namespace {

// Rounds down to whole milliseconds: 0.9 ms left gives 0, as does a time already past. Anything
// above the largest 32-bit int is cut to it, about 24.8 days.
int milliseconds_until(clock::time_point t) noexcept {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(left.count());
}

} // namespace

// The key space holds a pair only when has_key is set, so there is nothing to wipe otherwise.
settings::~settings() {
    if (has_key) nostr_keypair_wipe(key());
}

// Takes a private key or a signing callback, not both; with neither, AUTH goes unanswered. A time
// of 0 keeps the default in settings, a negative one is refused, and out is set only on success.
int make_settings(const nostr_client_options &o, std::unique_ptr<settings> &out) {
    if (o.retry_first_ms < 0 || o.retry_max_ms < 0 || o.connect_timeout_ms < 0 ||
        (o.auth_private_key != nullptr && o.auth_sign != nullptr))
        return NOSTR_ERROR_INVALID_INPUT;
    auto s = std::make_unique<settings>();
    if (o.auth_private_key != nullptr) {
        s->key_space.emplace(sizeof(nostr_keypair));
        if (!*s->key_space) return NOSTR_ERROR_MEMORY_FAILED;
        const int rc = nostr_keypair_create(s->key(), o.auth_private_key);
        if (rc != NOSTR_SUCCESS) return rc;
        s->has_key = true;
    }
    s->sign = o.auth_sign;
    s->sign_context = o.auth_context;
    if (o.retry_first_ms > 0) s->retry_first = std::chrono::milliseconds(o.retry_first_ms);
    if (o.retry_max_ms > 0) s->retry_max = std::chrono::milliseconds(o.retry_max_ms);
    if (o.connect_timeout_ms > 0)
        s->connect_timeout = std::chrono::milliseconds(o.connect_timeout_ms);
    out = std::move(s);
    return NOSTR_SUCCESS;
}

// A prefix "blocked" and the message "not here" give "blocked: not here"; without a prefix the
// message stands alone.
std::string reason_text(const nostr_message &m) {
    std::string out;
    if (const char *prefix = nostr_reason_prefix(m.reason)) out = std::string(prefix) + ": ";
    if (m.message != nullptr) out += m.message;
    return out;
}

relay_link::relay_link(std::string url, const settings &s)
    : url_(std::move(url)), settings_(s),
      jitter_(static_cast<std::uint32_t>(
          std::hash<std::string>{}(url_) ^
          static_cast<std::size_t>(clock::now().time_since_epoch().count()))) {}

relay_link::~relay_link() {
    nostr_ws_close(ws_);
}

// Doubles the wait with each failure in a row, then takes off up to a quarter at random so that
// clients do not return in step. With a first wait of 1000 ms and a cap of 60000 ms, three earlier
// failures give 8000 ms, less 0 to 2000. The loop stops at the cap, so a long run of failures
// cannot overflow the wait.
void relay_link::back_off() {
    const auto cap = std::max(settings_.retry_max, settings_.retry_first);
    auto wait = settings_.retry_first;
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

// The challenge, the pending answer and the waiting texts belong to this one connection, so they
// go with it. The client resends its open entries itself after the next connect.
void relay_link::drop() {
    nostr_ws_close(ws_);
    ws_ = nullptr;
    challenge_.clear();
    auth_id_.clear();
    waiting_.clear();
    authenticated_ = false;
    back_off();
}

bool relay_link::send(std::string_view text) {
    if (ws_ == nullptr) return false;
    if (nostr_ws_send(ws_, text.data(), text.size(), 5000) == NOSTR_SUCCESS) return true;
    drop();
    return false;
}

// True means sent or queued. If the challenge has not come yet, the text waits for it; if it came
// but has no answer under way, one is tried now.
bool relay_link::send_after_auth(std::string text) {
    if (!settings_.can_sign() || ws_ == nullptr) return false;
    if (authenticated_) return send(text);
    waiting_.push_back(std::move(text));
    if (!challenge_.empty() && auth_id_.empty()) answer_challenge(challenge_);
    return true;
}

void relay_link::answer_challenge(std::string_view challenge) {
    // A relay may repeat its challenge (after each auth-required refusal,
    // say): one answer is enough, and each may cost a remote signer a round
    // trip.
    if (challenge == challenge_ && (!auth_id_.empty() || authenticated_)) return;
    // challenge may be a view of challenge_ itself, when send_after_auth() calls, so a separate
    // string is made before the assignment.
    challenge_ = std::string(challenge);
    if (!settings_.can_sign() || challenge_.empty()) return;
    json_ptr tags(cJSON_CreateArray());
    if (!tags || !append_tag(tags.get(), {"relay", url_.c_str()}) ||
        !append_tag(tags.get(), {"challenge", challenge_.c_str()}))
        return;
    json_ptr signed_event;
    if (settings_.has_key) {
        signed_event.reset(
            nostr_keypair_sign_event(settings_.key(), 22242, "", tags.get(), std::time(nullptr)));
    } else {
        // The callback may have set made even though it failed, so it is deleted on that path too.
        cJSON *made = nullptr;
        if (settings_.sign(settings_.sign_context, 22242, "", tags.get(), &made) != NOSTR_SUCCESS) {
            cJSON_Delete(made);
            return;
        }
        signed_event.reset(made);
    }
    // Also catches a failed signing: cJSON gives null for a null event. auth_id_ then stays empty,
    // so the next send_after_auth() tries again.
    const char *id =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(signed_event.get(), "id"));
    if (id == nullptr) return;
    nostr_message auth{};
    auth.type = NOSTR_MESSAGE_AUTH;
    auth.from = NOSTR_FROM_CLIENT;
    auth.event = signed_event.get();
    char *text = nullptr;
    if (nostr_message_build(&auth, &text) != NOSTR_SUCCESS) return;
    const json_text owned(text);
    // Set before the send, because a failed send calls drop(), which must be able to clear it; set
    // afterwards, it would leave a stale id on a closed link.
    auth_id_ = id;
    send(text);
}

void relay_link::poll(clock::time_point end, clock::time_point until, update &u) {
    const clock::time_point now = clock::now();
    if (now >= end) return;
    if (ws_ == nullptr) {
        if (now < next_attempt_) {
            std::this_thread::sleep_until(std::min(end, next_attempt_));
            return;
        }
        // At least 1 ms, so that a nearly spent limit does not become a timeout of 0. With 300 ms
        // until the limit and a connect timeout of 10000 ms, left is 300.
        const int left = std::max(1, std::min(milliseconds_until(until),
                                              static_cast<int>(std::min<long long>(
                                                  settings_.connect_timeout.count(), 0x7fffffff))));
        nostr_ws *ws = nullptr;
        const int rc = nostr_ws_connect(url_.c_str(), left, &ws);
        if (rc != NOSTR_SUCCESS) {
            u.what = happening::connect_failed;
            u.code = rc;
            back_off();
            return;
        }
        ws_ = ws;
        u.what = happening::connected;
        return;
    }
    char *text = nullptr;
    std::size_t length = 0;
    const int rc = nostr_ws_receive(ws_, milliseconds_until(end), &text, &length);
    // No message came within the slice; the link stays up.
    if (rc == 1) return;
    if (rc != NOSTR_SUCCESS) {
        drop();
        u.what = happening::lost;
        u.code = rc == NOSTR_ERROR_MEMORY_FAILED ? rc : NOSTR_ERROR_NETWORK_FAILED;
        return;
    }
    // text has to go back through nostr_ws_free() even when the copy throws.
    try {
        u.text.assign(text, length);
    } catch (...) {
        nostr_ws_free(text);
        throw;
    }
    nostr_ws_free(text);
    u.msg.parsed = nostr_message_parse(u.text.data(), u.text.size(), NOSTR_FROM_RELAY, &u.msg.m) ==
                   NOSTR_SUCCESS;
    const nostr_message &m = u.msg.m;
    // The challenge is handled here without an update. If sending the answer drops the link,
    // step() notices that the link is down.
    if (u.msg.parsed && m.type == NOSTR_MESSAGE_AUTH) {
        answer_challenge(m.message != nullptr ? m.message : "");
        return;
    }
    // The relay serves (more than the challenge every connection gets): the
    // next loss starts the back-off afresh.
    failures_ = 0;
    if (u.msg.parsed && m.type == NOSTR_MESSAGE_OK && !auth_id_.empty() && m.event_id != nullptr &&
        auth_id_ == m.event_id) {
        auth_id_.clear();
        if (m.accepted == 0) {
            // The texts go unsent; on_auth_refused() then ends the entries they belonged to.
            waiting_.clear();
            u.what = happening::auth_refused;
            u.reason = reason_text(m);
            return;
        }
        authenticated_ = true;
        u.what = happening::authenticated;
        // Moved to a local vector because a failing send() calls drop(), which clears waiting_
        // during the loop.
        std::vector<std::string> texts = std::move(waiting_);
        waiting_.clear();
        for (const std::string &t : texts)
            if (!send(t)) {
                // Replaces the authenticated result, so step() reports the loss instead.
                u.what = happening::lost;
                u.code = NOSTR_ERROR_NETWORK_FAILED;
                return;
            }
        return;
    }
    u.what = happening::message;
}

} // namespace nostr::detail::client
