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
#include "nostr/event.hpp"
#include "nostr/nip046_client.h"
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

// How a remote_signer talks to its bunker (nostr_nip46_client_options).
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

// A signer whose key stays in a bunker, over the C session of
// nostr/nip046_client.h: every method is a request over the bunker's relays,
// signed with the client key. Answers that do not belong to the call in
// flight (another request ID, another sender) are counted and passed over.
// Not for several threads at once.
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
        if (bunker.type != NOSTR_NIP46_BUNKER || detail::has_nul(perms))
            return status{NOSTR_ERROR_INVALID_INPUT};
        c_uri text(bunker);
        if (!text.usable) return status{NOSTR_ERROR_INVALID_INPUT};
        auto s = std::make_unique<state>(std::move(options));
        const nostr_nip46_client_options o = s->c_options();
        const std::string p(perms);
        nostr_nip46_client *made = nullptr;
        char *why = nullptr;
        const int rc =
            nostr_nip46_client_connect(client_key.data(), &text.c, p.c_str(), &o, &made, &why);
        if (why != nullptr) {
            if (refusal != nullptr) *refusal = why;
            nostr_nip46_client_free_text(why);
        }
        if (rc != NOSTR_SUCCESS) return status{rc};
        s->take(made);
        return remote_signer{std::move(s)};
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
        c_uri text(nostrconnect);
        if (!text.usable) return status{NOSTR_ERROR_INVALID_INPUT};
        auto s = std::make_unique<state>(std::move(options));
        const nostr_nip46_client_options o = s->c_options();
        nostr_nip46_client *made = nullptr;
        const int rc =
            nostr_nip46_client_accept(client_key.data(), &text.c, &o, ready ? &call_ready : nullptr,
                                      const_cast<std::function<void()> *>(&ready), &made);
        if (rc != NOSTR_SUCCESS) return status{rc};
        s->take(made);
        return remote_signer{std::move(s)};
    }

    // Sends one request and waits for its answer: the result, or
    // NOSTR_ERROR_NIP46_REFUSED for an error answer (last_error() holds its
    // text), NOSTR_ERROR_NETWORK_FAILED when no relay took the request or no
    // answer came in time.
    result<std::string> call(std::string_view method,
                             const std::vector<std::string> &params) const {
        if (detail::has_nul(method)) return status{NOSTR_ERROR_INVALID_INPUT};
        std::vector<const char *> p;
        for (const std::string &s : params) {
            if (detail::has_nul(s)) return status{NOSTR_ERROR_INVALID_INPUT};
            p.push_back(s.c_str());
        }
        const std::string m(method);
        char *out = nullptr;
        const int rc =
            nostr_nip46_client_call(s_->client.get(), m.c_str(), p.data(), p.size(), &out);
        return s_->text_result(rc, out);
    }

    status ping() const {
        const int rc = nostr_nip46_client_ping(s_->client.get());
        s_->note_error(rc);
        return status{rc};
    }

    // The user's key (asked once, then kept).
    result<bytes<32>> get_public_key() const override {
        bytes<32> key{};
        const int rc = nostr_nip46_client_get_public_key(s_->client.get(), key.data());
        s_->note_error(rc);
        if (rc != NOSTR_SUCCESS) return status{rc};
        return key;
    }

    // The signed event must be valid, by the user's key, and of the members asked for.
    result<event> sign_event(int kind, std::string_view content, const cJSON *tags,
                             std::time_t created_at = 0) const override {
        if (detail::has_nul(content)) return status{NOSTR_ERROR_INVALID_INPUT};
        const std::string text(content);
        cJSON *out = nullptr;
        const int rc = nostr_nip46_client_sign_event(s_->client.get(), kind, text.c_str(), tags,
                                                     created_at, &out);
        s_->note_error(rc);
        if (rc != NOSTR_SUCCESS) return status{rc};
        return event{json{out}};
    }

    result<std::string> nip44_encrypt(span32 peer, std::string_view plaintext) const override {
        return crypt(&nostr_nip46_client_nip44_encrypt, peer, plaintext);
    }
    result<std::string> nip44_decrypt(span32 peer, std::string_view payload) const override {
        return crypt(&nostr_nip46_client_nip44_decrypt, peer, payload);
    }
    result<std::string> nip04_encrypt(span32 peer, std::string_view plaintext) const override {
        return crypt(&nostr_nip46_client_nip04_encrypt, peer, plaintext);
    }
    result<std::string> nip04_decrypt(span32 peer, std::string_view content) const override {
        return crypt(&nostr_nip46_client_nip04_decrypt, peer, content);
    }

    // The remote signer's key (for bunker://, the text's).
    const bytes<32> &remote_key() const noexcept { return s_->remote; }
    // Answers passed over: another request ID (a late answer, or one never
    // asked for), another sender, or a request.
    std::size_t unknown_answers() const noexcept {
        return nostr_nip46_client_unknown_answers(s_->client.get());
    }
    // The error text of the last refused call.
    const std::string &last_error() const noexcept { return s_->last_error; }

    // The C session, for C functions that take one (still owned here).
    nostr_nip46_client *c_client() const noexcept { return s_->client.get(); }

  private:
    // uri as the C structure, its strings borrowed.
    struct c_uri {
        explicit c_uri(const uri &u) {
            auto has = [](const std::optional<std::string> &s) { return s && detail::has_nul(*s); };
            usable =
                !has(u.secret) && !has(u.perms) && !has(u.name) && !has(u.url) && !has(u.image);
            for (const std::string &r : u.relays) {
                usable = usable && !detail::has_nul(r);
                relays.push_back(const_cast<char *>(r.c_str()));
            }
            auto str = [](const std::optional<std::string> &s) {
                return s ? const_cast<char *>(s->c_str()) : nullptr;
            };
            c.type = u.type;
            std::memcpy(c.pubkey, u.pubkey.data(), 32);
            c.relays = relays.data();
            c.relay_count = relays.size();
            c.secret = str(u.secret);
            c.perms = str(u.perms);
            c.name = str(u.name);
            c.url = str(u.url);
            c.image = str(u.image);
        }
        std::vector<char *> relays;
        nostr_nip46_uri c{};
        bool usable = true;
    };

    struct client_closer {
        void operator()(nostr_nip46_client *c) const noexcept { nostr_nip46_client_free(c); }
    };

    struct state {
        explicit state(remote_options o) : options(std::move(o)) {}
        remote_options options;
        std::unique_ptr<nostr_nip46_client, client_closer> client;
        bytes<32> remote{};
        std::string last_error;

        nostr_nip46_client_options c_options() {
            nostr_nip46_client_options o{};
            o.timeout_ms = std::max(1, detail::client_millis(options.timeout));
            o.on_auth_url = &on_auth_url;
            o.auth_url_context = this;
            o.relay = detail::c_options(options.relay);
            return o;
        }
        void take(nostr_nip46_client *made) noexcept {
            client.reset(made);
            nostr_nip46_client_remote_key(made, remote.data());
        }
        void note_error(int rc) {
            if (rc == NOSTR_ERROR_NIP46_REFUSED)
                last_error = nostr_nip46_client_last_error(client.get());
        }
        result<std::string> text_result(int rc, char *out) {
            note_error(rc);
            if (rc != NOSTR_SUCCESS) return status{rc};
            std::string text(out);
            nostr_nip46_client_free_text(out);
            return text;
        }
    };

    static void on_auth_url(void *context, const char *url) noexcept {
        auto *s = static_cast<state *>(context);
        if (!s->options.on_auth_url) return;
#if defined(__cpp_exceptions)
        try {
#endif
            s->options.on_auth_url(url);
#if defined(__cpp_exceptions)
        } catch (...) {
        }
#endif
    }

    static void call_ready(void *context) noexcept {
#if defined(__cpp_exceptions)
        try {
#endif
            (*static_cast<std::function<void()> *>(context))();
#if defined(__cpp_exceptions)
        } catch (...) {
        }
#endif
    }

    using crypt_fn = int (*)(nostr_nip46_client *, const unsigned char *, const char *, char **);
    result<std::string> crypt(crypt_fn f, span32 peer, std::string_view text) const {
        if (detail::has_nul(text)) return status{NOSTR_ERROR_INVALID_INPUT};
        const std::string t(text);
        char *out = nullptr;
        const int rc = f(s_->client.get(), peer.data(), t.c_str(), &out);
        return s_->text_result(rc, out);
    }

    explicit remote_signer(std::unique_ptr<state> s) noexcept : s_(std::move(s)) {}

    std::unique_ptr<state> s_;
};

} // namespace nostr::nip46

#endif // NOSTR_NIP046_HPP
