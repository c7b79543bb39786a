// NIP-46 remote signing in the C++ layer (nostr/nip046.h): connection texts,
// messages, the methods a signer answers, and remote_signer, an event_signer
// whose key stays in a bunker. Include it beside nostr.hpp; it needs the
// relay client.
#ifndef NOSTR_NIP046_HPP
#define NOSTR_NIP046_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nostr/core.hpp"
#include "nostr/crypto.hpp"
#include "nostr/relay_client.hpp"

namespace nostr::nip46 {

// A bunker:// or nostrconnect:// text. The secret is wiped when it goes.
struct uri {
    int type = NOSTR_NIP46_BUNKER;
    bytes<32> pubkey{}; // the remote signer's (bunker) or the client's (nostrconnect)
    std::vector<std::string> relays;
    std::optional<std::string> secret, perms, name, url, image;

    uri() = default;
    uri(const uri &) = default;
    uri &operator=(const uri &) = default;
    uri(uri &&) = default;
    uri &operator=(uri &&) = default;
    ~uri() {
        if (secret) detail::secure_wipe(secret->data(), secret->size());
    }
};

inline result<uri> parse_uri(std::string_view text) {
    nostr_nip46_uri *parsed = nullptr;
    const int rc = nostr_nip46_uri_parse(detail::text_or_empty(text), text.size(), &parsed);
    if (rc != NOSTR_SUCCESS) return status{rc};
    const std::unique_ptr<nostr_nip46_uri, decltype(&nostr_nip46_uri_free)> owned(
        parsed, &nostr_nip46_uri_free);
    uri out;
    out.type = parsed->type;
    std::memcpy(out.pubkey.data(), parsed->pubkey, 32);
    for (std::size_t i = 0; i < parsed->relay_count; ++i)
        out.relays.emplace_back(parsed->relays[i]);
    auto take = [](const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    out.secret = take(parsed->secret);
    out.perms = take(parsed->perms);
    out.name = take(parsed->name);
    out.url = take(parsed->url);
    out.image = take(parsed->image);
    return out;
}

inline result<std::string> format_uri(const uri &u) {
    for (const std::string &r : u.relays)
        if (detail::has_nul(r)) return status{NOSTR_ERROR_INVALID_INPUT};
    std::vector<char *> relays;
    for (const std::string &r : u.relays)
        relays.push_back(const_cast<char *>(r.c_str()));
    auto c = [](const std::optional<std::string> &s) {
        return s ? const_cast<char *>(s->c_str()) : nullptr;
    };
    nostr_nip46_uri in{};
    in.type = u.type;
    std::memcpy(in.pubkey, u.pubkey.data(), 32);
    in.relays = relays.data();
    in.relay_count = relays.size();
    in.secret = c(u.secret);
    in.perms = c(u.perms);
    in.name = c(u.name);
    in.url = c(u.url);
    in.image = c(u.image);
    char *text = nullptr;
    const int rc = nostr_nip46_uri_format(&in, &text);
    if (rc != NOSTR_SUCCESS) return status{rc};
    detail::c_buffer owner;
    owner.p = text;
    owner.n = std::strlen(text);
    return std::string(text);
}

// An opened request (method set) or response. Its texts are wiped when it goes.
struct message {
    bytes<32> sender{};
    std::string id;
    std::optional<std::string> method;
    std::vector<std::string> params;
    std::optional<std::string> result, error;

    bool is_request() const noexcept { return method.has_value(); }
    message() = default;
    message(message &&) = default;
    message &operator=(message &&) = default;
    message(const message &) = delete;
    message &operator=(const message &) = delete;
    ~message() {
        for (std::string &p : params)
            detail::secure_wipe(p.data(), p.size());
        if (result) detail::secure_wipe(result->data(), result->size());
    }
};

// nostr_nip46_open with the key the event was sent to.
inline result<message> open(span32 private_key, const event &e) {
    nostr_nip46_message *m = nullptr;
    const int rc = nostr_nip46_open(private_key.data(), e.get(), &m);
    if (rc != NOSTR_SUCCESS) return status{rc};
    const std::unique_ptr<nostr_nip46_message, decltype(&nostr_nip46_message_free)> owned(
        m, &nostr_nip46_message_free);
    message out;
    std::memcpy(out.sender.data(), m->sender, 32);
    out.id = m->id;
    if (m->method != nullptr) out.method = m->method;
    for (std::size_t i = 0; i < m->param_count; ++i)
        out.params.emplace_back(m->params[i]);
    if (m->result != nullptr) out.result = m->result;
    if (m->error != nullptr) out.error = m->error;
    return out;
}

inline result<event> request(span32 private_key, span32 peer, std::string_view id,
                             std::string_view method, const std::vector<std::string> &params,
                             std::time_t created_at = 0) {
    if (detail::has_nul(id) || detail::has_nul(method)) return status{NOSTR_ERROR_INVALID_INPUT};
    std::vector<const char *> p;
    for (const std::string &s : params) {
        if (detail::has_nul(s)) return status{NOSTR_ERROR_INVALID_INPUT};
        p.push_back(s.c_str());
    }
    const std::string i(id), m(method);
    cJSON *made = nullptr;
    const int rc = nostr_nip46_request(private_key.data(), peer.data(), i.c_str(), m.c_str(),
                                       p.data(), p.size(), created_at, &made);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{made}};
}

inline result<event> response(span32 private_key, span32 peer, std::string_view id,
                              std::string_view result_text,
                              std::optional<std::string_view> error = std::nullopt,
                              std::time_t created_at = 0) {
    if (detail::has_nul(id) || detail::has_nul(result_text) || (error && detail::has_nul(*error)))
        return status{NOSTR_ERROR_INVALID_INPUT};
    const std::string i(id), r(result_text), e(error.value_or(""));
    cJSON *made = nullptr;
    const int rc = nostr_nip46_response(private_key.data(), peer.data(), i.c_str(), r.c_str(),
                                        error ? e.c_str() : nullptr, created_at, &made);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{made}};
}

// The kind a sign_event request asks for; nullopt for any other request or
// an event template that does not parse.
inline std::optional<int> requested_kind(const message &m) {
    if (m.method != "sign_event" || m.params.empty()) return std::nullopt;
    const std::optional<event> e = event::parse(m.params[0]);
    if (!e) return std::nullopt;
    return e->kind();
}

// What a signer answers to a request with the user's key (user): the result
// text, or the code and the error text for the answer. connect is answered
// "ack" (checking its secret is the caller's part); switch_relays "null".
struct answer {
    status code;
    std::string result;
    std::string error;
};

inline answer perform(const event_signer &user, const message &req) {
    answer a;
    auto fail = [&](std::string why) {
        a.code = status{NOSTR_ERROR_NIP46_REFUSED};
        a.error = std::move(why);
        return std::move(a);
    };
    const std::string &m = *req.method;
    if (m == "ping") {
        a.result = "pong";
    } else if (m == "connect" || m == "logout") {
        a.result = "ack";
    } else if (m == "switch_relays") {
        a.result = "null";
    } else if (m == "get_public_key") {
        result<bytes<32>> pk = user.get_public_key();
        if (!pk) return fail("no key");
        a.result = to_hex(*pk);
    } else if (m == "sign_event") {
        std::optional<event> t = req.params.empty() ? std::nullopt : event::parse(req.params[0]);
        const cJSON *tags = t ? cJSON_GetObjectItemCaseSensitive(t->get(), "tags") : nullptr;
        if (!t || !t->kind() || (tags != nullptr && !cJSON_IsArray(tags)))
            return fail("sign_event needs an event template");
        result<event> signed_event = user.sign_event(
            *t->kind(), t->content(), tags, static_cast<std::time_t>(t->created_at().value_or(0)));
        const json_text text = signed_event ? signed_event->print_unformatted() : json_text{};
        if (!text) return fail("the event could not be signed");
        a.result = text.c_str();
    } else if (m == "nip44_encrypt" || m == "nip44_decrypt" || m == "nip04_encrypt" ||
               m == "nip04_decrypt") {
        const std::optional<bytes<32>> peer =
            req.params.size() == 2 ? from_hex<32>(req.params[0]) : std::nullopt;
        if (!peer) return fail(m + " needs a public key and a text");
        const std::string &text = req.params[1];
        result<std::string> out = m == "nip44_encrypt"   ? user.nip44_encrypt(*peer, text)
                                  : m == "nip44_decrypt" ? user.nip44_decrypt(*peer, text)
                                  : m == "nip04_encrypt" ? user.nip04_encrypt(*peer, text)
                                                         : user.nip04_decrypt(*peer, text);
        if (!out) return fail(out.status().message());
        a.result = std::move(*out);
    } else {
        return fail("unsupported method " + m);
    }
    return a;
}

// How a remote_signer talks to its bunker.
struct remote_options {
    // The longest one call waits for its answer (an auth_url challenge does
    // not extend it).
    std::chrono::milliseconds timeout{30000};
    // Called with the URL of an auth_url challenge: the user opens it and
    // approves, and the answer follows on the same request.
    std::function<void(std::string_view url)> on_auth_url;
    // AUTH to the relays (NIP-42) and the connection back-off.
    client_options relay{};
};

// A signer whose key stays in a bunker: every method is a request over the
// bunker's relays, signed with the client key. Answers that do not belong to
// the call in flight (another request ID, another sender) are counted and
// passed over. Not for several threads at once.
class remote_signer final : public event_signer {
  public:
    // The bunker:// flow: connects to its relays and sends connect with its
    // secret and the permissions asked for (perms, "" for none).
    // NOSTR_ERROR_NIP46_REFUSED when the bunker refuses (its reason then
    // goes to *refusal when given), NOSTR_ERROR_NETWORK_FAILED when it does
    // not answer in time.
    static result<remote_signer> connect(span32 client_key, const uri &bunker,
                                         remote_options options = {}, std::string_view perms = {},
                                         std::string *refusal = nullptr) {
        if (bunker.type != NOSTR_NIP46_BUNKER) return status{NOSTR_ERROR_INVALID_INPUT};
        result<remote_signer> s = open_session(client_key, bunker.relays, options);
        if (!s) return s;
        s->s_->remote = bunker.pubkey;
        const result<std::string> ack = s->call(
            "connect", {to_hex(bunker.pubkey), bunker.secret.value_or(""), std::string(perms)});
        if (!ack && refusal != nullptr) *refusal = s->last_error();
        if (!ack) return ack.status();
        if (*ack != "ack" && (!bunker.secret || *ack != *bunker.secret))
            return status{NOSTR_ERROR_NIP46_REFUSED};
        return s;
    }

    // The nostrconnect:// flow: listens on the text's relays (ready() is
    // called once it does: show the text to the user then) and waits for the
    // signer's connect answer carrying the text's secret; its author is the
    // remote signer from then on. client_key must be the text's key.
    static result<remote_signer> accept(span32 client_key, const uri &nostrconnect,
                                        remote_options options = {},
                                        const std::function<void()> &ready = {}) {
        if (nostrconnect.type != NOSTR_NIP46_NOSTRCONNECT || !nostrconnect.secret)
            return status{NOSTR_ERROR_INVALID_INPUT};
        result<remote_signer> s = open_session(client_key, nostrconnect.relays, options);
        if (!s) return s;
        if (ready) ready();
        const auto deadline = clock::now() + options.timeout;
        while (std::optional<message> m = s->next_message(deadline)) {
            if (!m->is_request() && m->result == *nostrconnect.secret) {
                s->s_->remote = m->sender;
                return s;
            }
            ++s->s_->unknown;
        }
        return status{NOSTR_ERROR_NETWORK_FAILED};
    }

    // Sends one request and waits for its answer: the result, or
    // NOSTR_ERROR_NIP46_REFUSED for an error answer (last_error() holds its
    // text), NOSTR_ERROR_NETWORK_FAILED when no relay took the request or no
    // answer came in time.
    result<std::string> call(std::string_view method,
                             const std::vector<std::string> &params) const {
        state &s = *s_;
        const auto id = request_id();
        if (!id) return id.status();
        result<event> req = request(s.client.private_key, s.remote, *id, method, params);
        if (!req) return req.status();
        bool taken = false;
        for (const publish_answer &a : s.pub.publish(req->get(), s.options.timeout))
            taken = taken || a.accepted;
        if (!taken) return status{NOSTR_ERROR_NETWORK_FAILED};
        const auto deadline = clock::now() + s.options.timeout;
        while (std::optional<message> m = next_message(deadline)) {
            if (m->is_request() || m->sender != s.remote || m->id != *id) {
                ++s.unknown;
                continue;
            }
            if (m->result == "auth_url" && m->error) {
                if (s.options.on_auth_url) s.options.on_auth_url(*m->error);
                continue;
            }
            if (m->error) {
                s.last_error = *m->error;
                return status{NOSTR_ERROR_NIP46_REFUSED};
            }
            return std::move(*m->result);
        }
        return status{NOSTR_ERROR_NETWORK_FAILED};
    }

    status ping() const {
        const result<std::string> r = call("ping", {});
        if (!r) return r.status();
        return *r == "pong" ? status{} : status{NOSTR_ERROR_NIP46_INVALID_MESSAGE};
    }

    // The user's key (asked once, then kept).
    result<bytes<32>> get_public_key() const override {
        if (s_->user) return *s_->user;
        const result<std::string> r = call("get_public_key", {});
        if (!r) return r.status();
        const std::optional<bytes<32>> key = from_hex<32>(*r);
        if (!key) return status{NOSTR_ERROR_NIP46_INVALID_MESSAGE};
        s_->user = *key;
        return *key;
    }

    // The signed event must be valid, by the user's key, and of the members asked for.
    result<event> sign_event(int kind, std::string_view content, const cJSON *tags,
                             std::time_t created_at = 0) const override {
        json t{cJSON_CreateObject()};
        if (!t || detail::has_nul(content)) return status{NOSTR_ERROR_INVALID_INPUT};
        const std::string text(content);
        cJSON_AddNumberToObject(t.get(), "kind", kind);
        cJSON_AddStringToObject(t.get(), "content", text.c_str());
        cJSON_AddItemToObject(t.get(), "tags",
                              tags != nullptr ? cJSON_Duplicate(tags, 1) : cJSON_CreateArray());
        cJSON_AddNumberToObject(
            t.get(), "created_at",
            static_cast<double>(created_at != 0 ? created_at : std::time(nullptr)));
        const json_text printed = t.print_unformatted();
        if (!printed) return status{NOSTR_ERROR_MEMORY_FAILED};
        const result<bytes<32>> user = get_public_key();
        if (!user) return user.status();
        result<std::string> r = call("sign_event", {printed.c_str()});
        if (!r) return r.status();
        std::optional<event> e = event::parse(*r);
        if (!e || !e->validate() || e->kind() != kind || e->content() != content ||
            e->pubkey() != to_hex(*user))
            return status{NOSTR_ERROR_NIP46_INVALID_MESSAGE};
        return std::move(*e);
    }

    result<std::string> nip44_encrypt(span32 peer, std::string_view plaintext) const override {
        return call("nip44_encrypt", {to_hex(peer), std::string(plaintext)});
    }
    result<std::string> nip44_decrypt(span32 peer, std::string_view payload) const override {
        return call("nip44_decrypt", {to_hex(peer), std::string(payload)});
    }
    result<std::string> nip04_encrypt(span32 peer, std::string_view plaintext) const override {
        return call("nip04_encrypt", {to_hex(peer), std::string(plaintext)});
    }
    result<std::string> nip04_decrypt(span32 peer, std::string_view content) const override {
        return call("nip04_decrypt", {to_hex(peer), std::string(content)});
    }

    // The remote signer's key (for bunker://, the text's).
    const bytes<32> &remote_key() const noexcept { return s_->remote; }
    // Answers passed over: another request ID (a late answer, or one never
    // asked for), another sender, or a request.
    std::size_t unknown_answers() const noexcept { return s_->unknown; }
    // The error text of the last refused call.
    const std::string &last_error() const noexcept { return s_->last_error; }

  private:
    using clock = std::chrono::steady_clock;

    struct state {
        state(key_pair k, const std::vector<std::string> &relays, const cJSON *filters,
              const remote_options &o)
            : client(std::move(k)), options(o), sub(relays, filters, o.timeout, o.relay),
              pub(relays, o.relay) {}
        key_pair client;
        remote_options options;
        subscription sub;
        publisher pub;
        bytes<32> remote{};
        std::optional<bytes<32>> user;
        std::size_t unknown = 0;
        std::string last_error;
    };

    explicit remote_signer(std::unique_ptr<state> s) noexcept : s_(std::move(s)) {}

    // Subscribes to the answers for client_key on relays and waits for every
    // relay's EOSE, so that no answer to the first request can be missed.
    static result<remote_signer> open_session(span32 client_key,
                                              const std::vector<std::string> &relays,
                                              const remote_options &options) {
        key_pair k;
        std::memcpy(k.private_key.data(), client_key.data(), 32);
        const std::optional<bytes<32>> pk = public_key(client_key);
        if (!pk) return status{NOSTR_ERROR_INVALID_INPUT};
        k.public_key = *pk;
        json filters{cJSON_CreateArray()};
        cJSON *f = cJSON_CreateObject();
        cJSON_AddItemToArray(filters.get(), f);
        cJSON_AddItemToArray(cJSON_AddArrayToObject(f, "kinds"),
                             cJSON_CreateNumber(NOSTR_NIP46_KIND));
        cJSON_AddItemToArray(cJSON_AddArrayToObject(f, "#p"),
                             cJSON_CreateString(to_hex(*pk).c_str()));
        cJSON_AddNumberToObject(f, "since", static_cast<double>(std::time(nullptr) - 10));
        auto s = std::make_unique<state>(std::move(k), relays, filters.get(), options);
        const auto deadline = clock::now() + options.timeout;
        while (s->sub.waiting() > 0)
            if (!s->sub.next(deadline)) break;
        if (s->sub.live() == 0) return status{NOSTR_ERROR_NETWORK_FAILED};
        return remote_signer{std::move(s)};
    }

    // The next message sent to the client key, until deadline.
    std::optional<message> next_message(clock::time_point deadline) const {
        while (std::optional<subscription::update> u = s_->sub.next(deadline)) {
            if (u->what != subscription::kind::event) continue;
            result<message> m = open(s_->client.private_key, *u->ev);
            if (m) return std::move(*m);
            ++s_->unknown;
        }
        return std::nullopt;
    }

    static result<std::string> request_id() {
        result<key_pair> r = generate_key();
        if (!r) return r.status();
        return to_hex(byte_span(r->public_key.data(), 8));
    }

    std::unique_ptr<state> s_;
};

} // namespace nostr::nip46

#endif // NOSTR_NIP046_HPP
