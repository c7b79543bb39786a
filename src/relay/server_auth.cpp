// NIP-42: the connection's challenge and the checks of an AUTH event.
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "crypto/hex.hpp"
#include "nostr/nip001.h"
#include "nostr/nip001_message.h"
#include "nostr_secp256k1/key_generate.hpp"
#include "relay/server.hpp"
#include "relay/websocket.hpp"

namespace nostr::detail::relay::serving {

namespace {

// ---- NIP-42 ----

std::string new_challenge() {
    std::array<std::uint8_t, 16> bytes{};
    if (!os_random(bytes)) return {};
    return std::string(to_hex(bytes_in<16>(bytes)).data(), 32);
}

// The value of the first tag named name, or nullptr.
const char *tag_value(const cJSON *event, const char *name) {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *first = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        if (first != nullptr && std::strcmp(first, name) == 0)
            return cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
    }
    return nullptr;
}

void normalize(url_parts &u) {
    for (char &ch : u.host)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    while (!u.path.empty() && u.path.back() == '/')
        u.path.pop_back();
}

// The rest of an AUTH's checks, once the validators found its event valid.
void check_auth(connection &c, const nostr_message &m) {
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
    const std::string id_text = id != nullptr ? id : "";
    const auto refuse = [&](std::string_view why) {
        send_ok(c, id_text, false, "invalid: " + std::string(why));
    };
    const double kind = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(m.event, "kind"));
    const double created =
        cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(m.event, "created_at"));
    const char *challenge = tag_value(m.event, "challenge");
    if (!c.challenge.empty() && challenge != nullptr && c.challenge == challenge)
        c.challenge_spent = true;
    if (kind != 22242) {
        refuse("an AUTH event is of kind 22242");
    } else if (c.challenge.empty() || challenge == nullptr || c.challenge != challenge) {
        refuse("not this connection's challenge");
    } else if (!names_this_relay(*c.relay, tag_value(m.event, "relay"))) {
        refuse("the relay tag names another relay");
    } else if (created < static_cast<double>(std::time(nullptr)) - 600 ||
               created > static_cast<double>(std::time(nullptr)) + 600) {
        refuse("created_at is more than ten minutes from now");
    } else {
        c.pubkey = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "pubkey"));
        send_ok(c, id_text, true, "");
    }
}

} // namespace

bool names_this_relay(const server &s, const char *url) {
    url_parts got;
    if (url == nullptr || !parse_url(url, got)) return false;
    normalize(got);
    if (!s.url.empty()) {
        url_parts want;
        if (!parse_url(s.url, want)) return false;
        normalize(want);
        return got.tls == want.tls && got.host == want.host && got.port == want.port &&
               got.path == want.path;
    }
    const bool any_host = s.host.empty() || s.host == "0.0.0.0" || s.host == "::";
    return got.port == s.port && (any_host || got.host == s.host);
}

// An AUTH message goes to the validators, which check its event; the
// connection's later messages wait for the answer (a REQ sent right after
// an AUTH is served as authenticated).
void on_auth(connection &c, std::string text, nostr_message &m) {
    auto job = std::make_unique<ingest_job>();
    job->connection = c.number;
    job->text = std::move(text);
    job->message = m;
    m = nostr_message{};
    job->parsed = true;
    job->auth = true;
    c.relay->received.push_back(std::move(job));
    ++c.in_flight;
    c.auth_in_flight = true;
}

// Sends the connection's challenge, a fresh one when it has none or an AUTH
// event has named it. A new challenge replaces the old one.
void send_challenge(connection &c) {
    if (c.challenge.empty() || c.challenge_spent) {
        c.challenge = new_challenge();
        c.challenge_spent = false;
    }
    if (!c.challenge.empty()) send(c, "[\"AUTH\"," + quoted(c.challenge) + "]");
}

// Under auth_required, what an unauthenticated connection asks is refused,
// and the refusal followed by the challenge, for clients that missed the one
// sent as the connection opened.
bool admitted(connection &c, const nostr_message &m) {
    if (!c.relay->options.auth_required || !c.pubkey.empty()) return true;
    static const char why[] = "auth-required: authenticate first (NIP-42)";
    if (m.type == NOSTR_MESSAGE_EVENT) {
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
        send_ok(c, id != nullptr ? id : "", false, why);
    } else if (m.type == NOSTR_MESSAGE_REQ || m.type == NOSTR_MESSAGE_COUNT) {
        send_closed(c, m.subscription_id, why);
    } else {
        return true;
    }
    send_challenge(c);
    return false;
}

// An AUTH's answer, and then the messages that waited for it.
void finish_auth(connection &c, const ingest_job &j) {
    c.auth_in_flight = false;
    if (j.accepted)
        check_auth(c, j.message);
    else
        send_ok(c, j.id, false, j.reason);
    while (!c.auth_in_flight && !c.held_messages.empty() && !c.closing) {
        std::string next = std::move(c.held_messages.front());
        c.held_messages.pop_front();
        on_message(c, std::move(next));
    }
}

} // namespace nostr::detail::relay::serving

#endif // NOSTR_WITH_RELAY
