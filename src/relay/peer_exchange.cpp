/*
 * Speaks the client's half of a relay conversation over a connection it borrows and does not
 * close. Reconciliation trades negentropy messages until nothing is left to send and yields two id
 * lists; fetching then turns a list of ids into events, handed to a callback batch by batch. Both
 * read through the same filtered receive, which drops AUTH and NOTICE, and both ignore messages
 * for other subscriptions. One exchange runs at a time on a connection, since each would discard
 * the other's answers.
 */
#include "relay/peer_exchange.hpp"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "crypto/hex.hpp"

namespace nostr::detail::relay {

namespace {

// 1,200 ids, for example, go out as batches of 500, 500 and 200.
constexpr std::size_t ids_per_req = 500;
// Messages of 60,000 bytes, 120,000 in hex: within what relays take.
constexpr std::uint64_t frame_size_limit = 60000;

// The buffer has one byte more than the digits, for the terminator, which is dropped again: 3
// bytes take 7, then 6.
std::string hex_of(byte_view bytes) {
    std::string out(2 * bytes.size() + 1, '\0');
    to_hex(bytes, out.data());
    out.pop_back();
    return out;
}

// Null when the message is null, too short, or holds something other than a string there, so
// callers may pass a failed parse or a lost connection's null straight in.
const char *item_text(const cJSON *message, int at) {
    return cJSON_GetStringValue(cJSON_GetArrayItem(message, at));
}

// sub, which the callers make of hex and letters, in quotes. (Appended, not
// concatenated: GCC 12 sees a false overlap in "\"" + std::string(sub).)
std::string quoted(std::string_view sub) {
    std::string out;
    out.reserve(sub.size() + 2);
    out.push_back('"');
    out.append(sub);
    out.push_back('"');
    return out;
}

bool is(const char *text, const char *want) {
    return text != nullptr && std::strcmp(text, want) == 0;
}

} // namespace

bool relay_exchange::send(const std::string &text) {
    return nostr_ws_send(ws_, text.data(), text.size(), timeout_ms_) == NOSTR_SUCCESS;
}

// The time-out bounds each single receive, not the whole call: every skipped message starts a new
// wait.
json_ptr relay_exchange::next(bool &timed_out, std::string *raw) {
    timed_out = false;
    for (;;) {
        char *text = nullptr;
        std::size_t len = 0;
        const int rc = nostr_ws_receive(ws_, timeout_ms_, &text, &len);
        if (rc != NOSTR_SUCCESS) {
            // A receive result of 1 is the time-out; other failures count as the end of the
            // connection.
            timed_out = rc == 1;
            return nullptr;
        }
        json_ptr m = parse_json_value(std::string_view(text, len));
        // The copy has to come before the buffer is freed on the next line.
        if (raw != nullptr) raw->assign(text, len);
        nostr_ws_free(text);
        const char *type = item_text(m.get(), 0);
        // Text that is not JSON, or not an array starting with a string, is passed over like an
        // unknown message.
        if (type == nullptr) continue;
        if (is(type, "NOTICE")) {
            ++notices_;
            continue;
        }
        if (is(type, "AUTH")) continue;
        return m;
    }
}

// Each round sends one frame, waits for the answer under the same subscription id, and feeds it to
// the session, which produces the next message and the ids settled so far. The lists in out are
// filled only on success, while out.rounds counts up even when a later step fails.
int reconcile_with_relay(relay_exchange &relay, const nip077::storage &records, const cJSON *filter,
                         std::string_view sub, reconciled &out, std::string &reason) {
    nip077::session initiator(records, frame_size_limit);
    nip077::message_bytes msg;
    initiator.initiate(msg);
    const json_text filter_text(cJSON_PrintUnformatted(filter));
    if (!filter_text) throw std::bad_alloc();
    const std::string quoted_sub = quoted(sub);
    std::string frame = "[\"NEG-OPEN\"," + quoted_sub + "," + std::string(filter_text.get()) +
                        ",\"" + hex_of({msg.data(), msg.size()}) + "\"]";
    // Sets, so that an id reported in more than one round is listed once.
    std::set<nip077::id_t> haves, needs;
    for (bool first = true;; first = false) {
        ++out.rounds;
        if (!relay.send(frame)) {
            reason = "the relay closed";
            return NOSTR_ERROR_NETWORK_FAILED;
        }
        bool timed_out = false;
        json_ptr m;
        for (;;) {
            m = relay.next(timed_out);
            if (!m) break;
            const char *got = item_text(m.get(), 1);
            if (got != nullptr && sub == got) break;
        }
        const char *type = item_text(m.get(), 0);
        // Only the first answer can show that NIP-77 is missing. In later rounds a message of
        // another type gets past this test and is refused below as malformed. The null test also
        // guards the reads of m further down.
        if (m == nullptr || (first && !is(type, "NEG-MSG") && !is(type, "NEG-ERR"))) {
            // A relay without NIP-77 says nothing, a NOTICE, or CLOSED.
            if (first && (timed_out || relay.notices() > 0 || m != nullptr)) {
                reason = "the relay does not answer NEG-OPEN (no NIP-77)";
                return NOSTR_ERROR_NEGENTROPY_UNSUPPORTED;
            }
            reason = "the relay stopped answering";
            return NOSTR_ERROR_NETWORK_FAILED;
        }
        const char *payload = item_text(m.get(), 2);
        if (is(type, "NEG-ERR")) {
            reason = std::string("NEG-ERR: ") + (payload != nullptr ? payload : "");
            return NOSTR_ERROR_NETWORK_FAILED;
        }
        nip077::message_bytes reply;
        const std::string_view hex = payload != nullptr ? payload : "";
        // An odd number of digits is rounded down here and refused by the next check, before the
        // bytes are used.
        reply.resize(hex.size() / 2);
        if (!is(type, "NEG-MSG") || hex.size() % 2 != 0 ||
            !from_public_hex(hex, byte_buffer(reply.data(), reply.size()))) {
            reason = "the relay sent a malformed NEG-MSG";
            return NOSTR_ERROR_NETWORK_FAILED;
        }
        nip077::id_list step_have, step_need;
        msg.clear();
        if (initiator.reconcile({reply.data(), reply.size()}, msg, step_have, step_need) !=
            nip077::outcome::ok) {
            reason = "the relay's negentropy message is bad";
            return NOSTR_ERROR_NETWORK_FAILED;
        }
        haves.insert(step_have.begin(), step_have.end());
        needs.insert(step_need.begin(), step_need.end());
        // An empty message from the session means that both sides are settled and no further round
        // is needed.
        if (msg.empty()) break;
        frame = "[\"NEG-MSG\"," + quoted_sub + ",\"" + hex_of({msg.data(), msg.size()}) + "\"]";
    }
    // The result is not looked at: the ids are already complete, and a connection lost now does
    // not change them.
    relay.send("[\"NEG-CLOSE\"," + quoted_sub + "]");
    out.have.assign(haves.begin(), haves.end());
    out.need.assign(needs.begin(), needs.end());
    return NOSTR_SUCCESS;
}

int fetch_by_ids(relay_exchange &relay, const std::vector<nip077::id_t> &ids, std::string_view sub,
                 const std::function<int(std::vector<fetched_event> &)> &take, std::size_t &stray,
                 std::string &reason) {
    const std::string quoted_sub = quoted(sub);
    for (std::size_t at = 0; at < ids.size(); at += ids_per_req) {
        const std::size_t end = std::min(ids.size(), at + ids_per_req);
        // Keyed by hex text, to compare directly with the id in an event. Repeated ids within a
        // batch collapse into one.
        std::set<std::string> wanted;
        for (std::size_t i = at; i < end; ++i)
            wanted.insert(hex_of({ids[i].data(), ids[i].size()}));
        // A relay may answer fewer than it was asked for (its own cap on a
        // REQ): the rest are asked for again while that brings some.
        for (std::size_t before = 0; !wanted.empty() && wanted.size() != before;) {
            // The loop goes on only while a round shrinks wanted. With 500 ids and a relay that
            // sends 200 at a time, 500, 300 and 100 are asked for, then none are left. Ids the
            // relay does not have end it after one round without progress.
            before = wanted.size();
            std::string req = "[\"REQ\"," + quoted_sub + ",{\"ids\":[";
            for (const std::string &id : wanted)
                req += (req.back() == '[' ? "\"" : ",\"") + id + "\"";
            req += "]}]";
            if (!relay.send(req)) {
                reason = "the relay closed";
                return NOSTR_ERROR_NETWORK_FAILED;
            }
            std::vector<fetched_event> batch;
            std::string raw;
            for (;;) {
                bool timed_out = false;
                json_ptr m = relay.next(timed_out, &raw);
                if (!m) {
                    reason = "no EOSE from the relay";
                    return NOSTR_ERROR_NETWORK_FAILED;
                }
                const char *type = item_text(m.get(), 0);
                const char *got = item_text(m.get(), 1);
                if (got == nullptr || sub != got) continue;
                // CLOSED ends the round as EOSE does: what arrived before it is still handed over.
                if (is(type, "EOSE") || is(type, "CLOSED")) break;
                if (!is(type, "EVENT") || cJSON_GetArraySize(m.get()) != 3) continue;
                // Detached so that the event outlives m, which is freed at the end of this pass.
                json_ptr event(cJSON_DetachItemFromArray(m.get(), 2));
                const char *id =
                    cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event.get(), "id"));
                // Erasing both checks that the id was asked for and marks it as received, so a
                // second copy of the same event counts as stray.
                if (id == nullptr || wanted.erase(id) == 0) {
                    ++stray;
                    continue;
                }
                // When the event cannot be located the span is {0, 0} and the text is empty; the
                // tree is still there for the caller to print.
                const auto [begin, stop] = relay_event_span(raw);
                batch.push_back({std::move(event), raw.substr(begin, stop - begin)});
            }
            relay.send("[\"CLOSE\"," + quoted_sub + "]");
            // Called once per REQ, also with an empty batch.
            if (const int rc = take(batch); rc != 0) return rc;
        }
    }
    return NOSTR_SUCCESS;
}

// Walks the text instead of printing the parsed tree, so the event keeps the relay's own spelling.
// For ["EVENT","s",{"id":1}] the result is {13, 21}, the end being one past the brace. It does not
// check that the third element is the last or is valid JSON; callers parse the message and count
// its elements first.
std::pair<std::size_t, std::size_t> relay_event_span(std::string_view m) noexcept {
    const auto space = [&m](std::size_t &at) {
        while (at < m.size() && is_json_space(m[at]))
            ++at;
    };
    std::size_t at = 0;
    space(at);
    // substr throws only when at is past the end. Here at never exceeds the size, and at the end
    // the result is empty and simply fails to match.
    if (m.substr(at, 1) != "[") return {0, 0};
    ++at;
    space(at);
    if (m.substr(at, 7) != "\"EVENT\"") return {0, 0};
    at += 7;
    space(at);
    if (m.substr(at, 1) != ",") return {0, 0};
    ++at;
    space(at);
    if (m.substr(at, 1) != "\"") return {0, 0};
    // The subscription id, to its closing quote.
    for (++at; at < m.size() && m[at] != '"'; ++at)
        if (m[at] == '\\') ++at;
    // No closing quote was found. A trailing backslash can push at one past the size, so this test
    // must come before the next substr.
    if (at >= m.size()) return {0, 0};
    ++at;
    space(at);
    if (m.substr(at, 1) != ",") return {0, 0};
    ++at;
    space(at);
    std::size_t end = m.size();
    while (end > at && is_json_space(m[end - 1]))
        --end;
    // The last character other than space has to be the array's closing bracket, which is then
    // left out of the span.
    if (end == at || m[end - 1] != ']') return {0, 0};
    --end;
    while (end > at && is_json_space(m[end - 1]))
        --end;
    return {at, end};
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
