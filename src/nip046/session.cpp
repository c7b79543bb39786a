// The NIP-46 session: one request at a time over the relay client, its
// answer picked out of everything the client key is sent.
#include "nip046/session.hpp"

#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "crypto/hex.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr_secp256k1/key_generate.hpp"

namespace nostr::detail::nip46 {

namespace {

// Every update is matched against this one ID, in open() while waiting for the relays and in
// is_ours() afterwards, so a session has a single subscription for its whole life.
constexpr std::string_view subscription_id = "nip46";

// The buffer has one byte more than the digits because to_hex() also writes a terminating NUL,
// which pop_back() then drops: 8 bytes need 17 chars and give a string of 16.
std::string hex_of(const unsigned char *bytes, std::size_t n) {
    std::string out(2 * n + 1, '\0');
    to_hex(view_of(bytes, n), out.data());
    out.pop_back();
    return out;
}

// The wipe has to come before clear(), since afterwards size() is 0 and nothing would be
// overwritten.
void wipe(std::string &s) noexcept {
    secure_wipe(s.data(), s.size());
    s.clear();
}

} // namespace

// A timeout of zero or less selects 30000 ms. left_out_ starts with one false flag per relay and
// is later indexed by the relay number of an update, so it must stay as long as the relay list.
session::session(const unsigned char *client_key, const key &client_pubkey,
                 const std::vector<std::string> &relays, std::unique_ptr<client::settings> s,
                 const nostr_nip46_client_options &o)
    : key_(32), pubkey_(client_pubkey),
      timeout_(o.timeout_ms > 0 ? std::chrono::milliseconds(o.timeout_ms)
                                : std::chrono::milliseconds(30000)),
      on_auth_url_(o.on_auth_url), auth_url_context_(o.auth_url_context),
      left_out_(relays.size(), false), relays_(relays, std::move(s), false) {
    if (!key_) throw std::bad_alloc();
    std::memcpy(key_.data(), client_key, 32);
}

session::~session() = default;

bool session::is_ours(const client::update &u) const {
    return u.type == NOSTR_CLIENT_EVENT && u.subscription_id == subscription_id;
}

session::opened session::open_update(const client::update &u) {
    nostr_nip46_message *m = nullptr;
    const int rc = nostr_nip46_open(key_.data(), u.event.get(), &m);
    // Running out of memory says nothing about the message, so it is thrown instead of being
    // counted as unknown like an event that fails to open.
    if (rc == NOSTR_ERROR_MEMORY_FAILED) throw std::bad_alloc();
    if (rc != NOSTR_SUCCESS) {
        ++unknown_;
        return nullptr;
    }
    return opened(m);
}

int session::open() {
    // The filter asks for events of the NIP-46 kind tagged with the client's public key. "since"
    // lies 10 seconds in the past, so an answer stamped by a signer whose clock runs slightly
    // behind still matches: at 1000 the filter says 990.
    const std::string filter = R"({"kinds":[)" + std::to_string(NOSTR_NIP46_KIND) + R"(],"#p":[")" +
                               hex_of(pubkey_.data(), 32) + R"("],"since":)" +
                               std::to_string(static_cast<long long>(std::time(nullptr)) - 10) +
                               "}";
    if (const int rc = relays_.subscribe(subscription_id, filter, timeout_); rc != NOSTR_SUCCESS)
        return rc;
    std::size_t done = 0, failed = 0;
    // The deadline is fixed once for the whole loop, so a steady flow of other updates cannot
    // prolong the wait.
    const auto deadline = clock::now() + timeout_;
    while (done < relays_.relay_count() && relays_.next(deadline)) {
        const client::update &u = relays_.front();
        if (u.subscription_id == subscription_id) {
            done += u.type == NOSTR_CLIENT_EOSE || u.type == NOSTR_CLIENT_FAILED;
            failed += u.type == NOSTR_CLIENT_FAILED;
        }
        relays_.pop();
    }
    // All relays must have reported and at least one must not have failed. With three relays, two
    // EOSE and one failure give done 3 and failed 1, a success; three failures give 3 and 3, an
    // error. Reaching the deadline with only two reports is an error too.
    return done == relays_.relay_count() && failed < done ? NOSTR_SUCCESS
                                                          : NOSTR_ERROR_NETWORK_FAILED;
}

// Publishes one request and then reads updates until the matching answer, an error from the
// signer, a refusal by the relays or the deadline. remote_ must be set before, because the request
// is addressed to it and answers are accepted from it alone.
int session::call(const char *method, const std::vector<std::string> &params, std::string &result) {
    unsigned char raw_id[8];
    if (!os_random(std::span<std::uint8_t>(raw_id, sizeof raw_id)))
        return NOSTR_ERROR_CRYPTO_FAILED;
    const std::string id = hex_of(raw_id, sizeof raw_id);
    // These pointers borrow the strings in params, which must stay unchanged until the request has
    // been built.
    std::vector<const char *> p;
    for (const std::string &s : params)
        p.push_back(s.c_str());
    cJSON *made = nullptr;
    if (const int rc = nostr_nip46_request(key_.data(), remote_.data(), id.c_str(), method,
                                           p.data(), p.size(), 0, &made);
        rc != NOSTR_SUCCESS)
        return rc;
    const json_ptr request(made);
    const json_text text(cJSON_PrintUnformatted(request.get()));
    if (!text) return NOSTR_ERROR_MEMORY_FAILED;
    // Two IDs are in play: this one names the published event and is matched against the relays'
    // OK updates, while id travels inside the message and is matched against the signer's answer.
    const std::string request_id =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(request.get(), "id"));
    // Counts the relays from which a verdict on this event is expected: with three relays and one
    // left out, targets is 2.
    std::size_t targets = 0;
    for (const bool gone : left_out_)
        targets += !gone;
    if (const int rc = relays_.publish(text.get(), timeout_); rc != NOSTR_SUCCESS) return rc;
    std::size_t answered = 0;
    bool taken = false;
    const auto deadline = clock::now() + timeout_;
    while (relays_.next(deadline)) {
        client::update &u = relays_.front();
        if ((u.type == NOSTR_CLIENT_OK || u.type == NOSTR_CLIENT_UNANSWERED) &&
            u.event_id == request_id) {
            ++answered;
            // One acceptance is enough, since the signer may then have received the request; later
            // rejections do not undo it.
            taken = taken || (u.type == NOSTR_CLIENT_OK && u.accepted);
            if (u.type == NOSTR_CLIENT_UNANSWERED) left_out_[u.relay] = true;
            relays_.pop();
            // Once every target has reported and none accepted, no answer can be expected, so the
            // call ends without waiting for the deadline. With two targets, a rejecting OK and an
            // UNANSWERED give answered 2 and taken false.
            if (answered == targets && !taken) return NOSTR_ERROR_NETWORK_FAILED;
            continue;
        }
        if (!is_ours(u)) {
            // An UNANSWERED for an earlier request can arrive during this one; its relay is still
            // marked, which lowers targets for the next call.
            if (u.type == NOSTR_CLIENT_UNANSWERED) left_out_[u.relay] = true;
            relays_.pop();
            continue;
        }
        // The update is opened while it is still at the front of the queue; after pop() the
        // reference u must not be used again.
        const opened m = open_update(u);
        relays_.pop();
        if (!m) continue;
        // A set method marks a request, not an answer. The sender and the ID must both match, so a
        // late answer to an earlier call that timed out is counted as unknown and not taken for
        // this one.
        if (m->method != nullptr || std::memcmp(m->sender, remote_.data(), 32) != 0 ||
            id != m->id) {
            ++unknown_;
            continue;
        }
        // Here the error field carries a URL for the user and not a failure. The real answer
        // follows under the same ID, so the loop goes on with the same deadline. The URL belongs
        // to m and is freed after this pass, so the callback must copy it to keep it.
        if (m->result != nullptr && std::strcmp(m->result, "auth_url") == 0 &&
            m->error != nullptr) {
            if (on_auth_url_ != nullptr) on_auth_url_(auth_url_context_, m->error);
            continue;
        }
        if (m->error != nullptr) {
            last_error_ = m->error;
            return NOSTR_ERROR_NIP46_REFUSED;
        }
        result = m->result;
        return NOSTR_SUCCESS;
    }
    return NOSTR_ERROR_NETWORK_FAILED;
}

int session::connect(const key &remote, const char *secret, const char *perms) {
    // Set before call(), which encrypts to this key and compares the sender of each answer with
    // it.
    remote_ = remote;
    std::string ack;
    // The parameters are positional, so a missing secret or perms is sent as an empty string to
    // keep its place.
    const int rc = call(
        "connect",
        {hex_of(remote.data(), 32), secret != nullptr ? secret : "", perms != nullptr ? perms : ""},
        ack);
    if (rc != NOSTR_SUCCESS) return rc;
    // The signer may answer with the plain word "ack" or by repeating the secret; any other result
    // counts as a refusal.
    const bool good = ack == "ack" || (secret != nullptr && ack == secret);
    wipe(ack);
    return good ? NOSTR_SUCCESS : NOSTR_ERROR_NIP46_REFUSED;
}

// open() must have succeeded first, so that the subscription is already running when ready() is
// told that the signer may connect. secret must not be null, as it goes to strcmp().
int session::accept(const char *secret, void (*ready)(void *), void *ready_context) {
    if (ready != nullptr) ready(ready_context);
    const auto deadline = clock::now() + timeout_;
    while (relays_.next(deadline)) {
        client::update &u = relays_.front();
        if (!is_ours(u)) {
            relays_.pop();
            continue;
        }
        const opened m = open_update(u);
        relays_.pop();
        if (!m) continue;
        // The signer's key is not known yet, so the secret is what identifies it. Other messages
        // that open are counted as unknown and the wait continues.
        if (m->method == nullptr && m->result != nullptr && std::strcmp(m->result, secret) == 0) {
            std::memcpy(remote_.data(), m->sender, 32);
            return NOSTR_SUCCESS;
        }
        ++unknown_;
    }
    return NOSTR_ERROR_NETWORK_FAILED;
}

// The signer is asked once; user_ is filled only after the answer has decoded as a public key, so
// a failed try leaves it empty and the next call asks again.
int session::get_public_key(key &out) {
    if (user_) {
        out = *user_;
        return NOSTR_SUCCESS;
    }
    std::string r;
    if (const int rc = call("get_public_key", {}, r); rc != NOSTR_SUCCESS) return rc;
    key k{};
    if (!from_public_hex(r, buffer_of(k.data(), k.size())))
        return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    user_ = k;
    out = k;
    return NOSTR_SUCCESS;
}

// Sends an unsigned template and hands out the signed event only after checking it against the
// request; out is untouched on failure. A created_at of 0 means the current time, and null tags
// become an empty array.
int session::sign_event(int kind, const char *content, const cJSON *tags, time_t created_at,
                        json_ptr &out) {
    json_ptr t(cJSON_CreateObject());
    if (!t || cJSON_AddNumberToObject(t.get(), "kind", kind) == nullptr ||
        cJSON_AddStringToObject(t.get(), "content", content) == nullptr ||
        !add_item(t.get(), "tags",
                  json_ptr(tags != nullptr ? cJSON_Duplicate(tags, 1) : cJSON_CreateArray())) ||
        cJSON_AddNumberToObject(
            t.get(), "created_at",
            static_cast<double>(created_at != 0 ? created_at : std::time(nullptr))) == nullptr)
        return NOSTR_ERROR_MEMORY_FAILED;
    const json_text printed(cJSON_PrintUnformatted(t.get()));
    if (!printed) return NOSTR_ERROR_MEMORY_FAILED;
    // The first use needs a request of its own, so signing can then involve two calls, each with
    // its own timeout.
    key user{};
    if (const int rc = get_public_key(user); rc != NOSTR_SUCCESS) return rc;
    std::string r;
    if (const int rc = call("sign_event", {printed.get()}, r); rc != NOSTR_SUCCESS) return rc;
    if (nostr_validate_event_text(r.data(), r.size()) != NOSTR_SUCCESS)
        return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    json_ptr e = parse_json_value(r);
    if (!e) return NOSTR_ERROR_MEMORY_FAILED;
    const cJSON *k = cJSON_GetObjectItemCaseSensitive(e.get(), "kind");
    const char *c = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e.get(), "content"));
    const char *pk = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e.get(), "pubkey"));
    // A well-formed event could still be a different one, so the kind, the content and the author
    // are compared with what was asked for and with the user's key.
    if (!cJSON_IsNumber(k) || cJSON_GetNumberValue(k) != kind || c == nullptr ||
        std::strcmp(c, content) != 0 || pk == nullptr || hex_of(user.data(), 32) != pk)
        return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    out = std::move(e);
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip46
