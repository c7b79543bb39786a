// EVENT messages on their way to the ingest pipeline, and the answers and
// stored events it hands back.
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nip001_message/message.hpp"
#include "nostr/nip001.h"
#include "nostr/nip001_message.h"
#include "nostr/nostr_common.h"
#include "nostr_common/errors.hpp"
#include "relay/event_store.hpp"
#include "relay/server.hpp"

namespace nostr::detail::relay::serving {

namespace {

// Turns EVENT messages into ingest jobs and, once the pipeline has answered them, sends each
// sender its reply and each matching live subscription the event. queue_event applies the rate
// limits and appends a job to the server's received list, counting it in the connection's
// in_flight; deliver_answers takes that count back and may start reading the connection again.
// Jobs name their connection by number, so one that closes meanwhile costs only its reply. Stored
// events, whether from this process or another on the same database, go out through broadcast,
// which limits private ones to their readers.
bool take_token(connection &c) {
    server &s = *c.relay;
    // The connection's own bucket is charged first, so an event refused here takes nothing from
    // the bucket its address shares with other connections.
    if (!c.events.take(s.options.events_per_second)) return false;
    if (s.options.events_per_ip == 0) return true;
    const auto a = s.address_of.find(c.wsi);
    if (a == s.address_of.end()) return true;
    if (s.address_events.size() > 100000) s.address_events.clear(); // a second of history each
    auto [bucket, fresh] = s.address_events.try_emplace(a->second);
    if (fresh) bucket->second.tokens = s.options.events_per_ip;
    return bucket->second.take(s.options.events_per_ip);
}

// serial: the event's in the store, 0 for one not stored.
// For a private message (event_store.hpp), the pubkeys that may read it: its
// author and those its p tags name.
std::vector<std::string> private_readers(const cJSON *event) {
    std::vector<std::string> readers;
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    // An empty list means no restriction to broadcast, so a kind that is not private must return
    // before its author is added.
    if (!cJSON_IsNumber(kind) || !is_private_kind(static_cast<unsigned>(kind->valuedouble)))
        return readers;
    readers.emplace_back(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "pubkey")));
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        const char *value = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        if (name != nullptr && value != nullptr && std::strcmp(name, "p") == 0)
            readers.emplace_back(value);
    }
    return readers;
}

// skip: the subscription id of the relay the event came from, or empty.
void broadcast(server &s, const cJSON *event, const std::string &text, std::uint64_t serial,
               const std::string &skip) {
    const std::vector<std::string> readers = private_readers(event); // empty: anyone
    heap_vector<std::uint32_t> slots;
    // An exception here ends only this event's broadcast; the answers still to be delivered after
    // it go out.
    try {
        s.index.matching(event, slots);
    } catch (...) {
        return;
    }
    for (const std::uint32_t slot : slots) {
        const subscription_index::subscription &found = s.index.at(slot);
        auto &target = *static_cast<connection *>(found.user);
        // Keys come from key_of as number, colon, subscription id. The number holds no colon, so
        // the first one is the separator: "7:a:b" gives "a:b".
        const char *sub = std::strchr(found.key.c_str(), ':');
        if (sub == nullptr || target.closing || (!skip.empty() && skip == sub + 1)) continue;
        // A connection that has not authenticated has no pubkey and gets no private event, even
        // when its filter matches.
        if (!readers.empty() &&
            (target.pubkey.empty() ||
             std::find(readers.begin(), readers.end(), target.pubkey) == readers.end()))
            continue;
        std::string frame = "[\"EVENT\"," + quoted(sub + 1) + "," + text + "]";
        // While the subscription's REQ is still being answered, the live event is held with its
        // serial instead of being sent.
        const auto a = target.answers.find(sub + 1);
        if (a == target.answers.end()) {
            send(target, std::move(frame));
            continue;
        }
        a->second.held_bytes += frame.size();
        a->second.held.emplace_back(serial, std::move(frame));
        // let_go clears the answers, so the iterator is dead after it. It does not ask for a write
        // itself; the writable callback is what then closes the connection.
        if (over_cap(target)) {
            let_go(target);
            lws_callback_on_writable(target.wsi);
        }
    }
}

} // namespace

// Hands an EVENT message to the pipeline; parsed, when given, is its parse,
// which the job takes over.
void queue_event(connection &c, std::string text, nostr_message *parsed) {
    server &s = *c.relay;
    // With nothing pending a message of any size is taken, so one larger than the bound is not
    // refused forever.
    const bool busy = s.pipeline->pending_bytes() != 0 &&
                      s.pipeline->pending_bytes() + text.size() > max_pending_bytes;
    if (busy) {
        nostr_message m{};
        if (parsed != nullptr) {
            m = *parsed;
            *parsed = nostr_message{};
        } else if (const int rc = parse_message(text, NOSTR_FROM_CLIENT, m); rc != NOSTR_SUCCESS) {
            send_notice(c, std::string("invalid: ") + error_message(rc));
            return;
        }
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
        send_ok(c, id != nullptr ? id : "", false, "rate-limited: the relay is busy");
        release_message(m);
        return;
    }
    auto job = std::make_unique<ingest_job>();
    job->connection = c.number;
    job->received = std::chrono::steady_clock::now();
    job->author = c.pubkey;
    if (const auto a = s.address_of.find(c.wsi); a != s.address_of.end()) job->source = a->second;
    job->text = std::move(text);
    if (parsed != nullptr) {
        // The copy shares the parsed event, so the caller's struct is emptied; otherwise
        // on_message's release_message would free what the job still uses.
        job->message = *parsed;
        *parsed = nostr_message{};
        job->parsed = true;
    }
    // An event over the rate is queued all the same, only marked, and no reply is sent from here.
    job->rate_limited = !take_token(c);
    s.received.push_back(std::move(job));
    // Reading stops at max_in_flight and maybe_resume restarts it at half of that, so it does not
    // flip with every answer.
    if (++c.in_flight >= max_in_flight && !c.paused) {
        c.paused = true;
        lws_rx_flow_control(c.wsi, 0);
    }
}

// Sends the answers the pipeline has ready, and the stored events to live
// subscriptions.
void deliver_answers(server &s) {
    for (const std::unique_ptr<ingest_job> &j : s.pipeline->take_answered()) {
        const auto found = s.live.find(j->connection);
        if (found != s.live.end()) {
            connection &c = *found->second;
            if (j->auth)
                finish_auth(c, *j);
            else if (j->notice)
                send_notice(c, j->reason);
            else
                send_ok(c, j->id, j->accepted, j->reason);
            if (!j->auth) {
                if (j->accepted)
                    ++s.metrics.events_accepted;
                else
                    s.metrics.refused(j->reason);
                s.metrics.ingest_latency.observe(std::chrono::steady_clock::now() - j->received);
            }
            if (j->reason.rfind("auth-required:", 0) == 0) send_challenge(c);
            // finish_auth may have queued messages that waited, so the count drops only
            // afterwards: an AUTH alone in flight with three held EVENTs goes from 1 to 4, then 3.
            --c.in_flight;
            maybe_resume(c);
        }
        if (j->broadcast && s.index.size() != 0)
            broadcast(s, j->message.event, j->event_text, j->serial, j->peer_tag);
    }
    // Those that the other relay processes on the same database stored.
    for (const foreign_event &f : s.events->take_foreign()) {
        const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> event(
            cJSON_ParseWithLength(f.text.data(), f.text.size()), &cJSON_Delete);
        // Text that does not parse gives a null event and is passed over.
        if (event && s.index.size() != 0) broadcast(s, event.get(), f.text, f.serial, {});
    }
}

} // namespace nostr::detail::relay::serving

#endif // NOSTR_WITH_RELAY
