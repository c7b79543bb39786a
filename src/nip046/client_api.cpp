// The C functions of nip046_client.h: arguments checked, then the session.
#include "nostr/nip046_client.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/hex.hpp"
#include "nip046/session.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_keypair.h"
#include "nostr/nostr_raii.hpp"

// Wraps a remote-signing session in an opaque C handle. Connect and accept both go through start,
// which checks the URI, derives the client's public key and opens the session on the relays; only
// after the handshake succeeds is the handle made. The later calls forward to that session and
// copy its answer out, so output pointers are written only on success. Exceptions end at this
// boundary: the functions that allocate catch everything and report it as a memory failure.
struct nostr_nip46_client {
    std::unique_ptr<nostr::detail::nip46::session> core;
};

namespace {

using nostr::detail::nip46::session;

// The client key's public key, or a code for a key that is not valid.
int public_key_of(const unsigned char *key, session::key &out) noexcept {
    nostr_keypair pair;
    int rc = nostr_keypair_create(&pair, key);
    if (rc == NOSTR_SUCCESS) rc = nostr_keypair_public_key(&pair, out.data());
    // Reached after a failure too, so the pair, which was made from the private key, is wiped on
    // both paths.
    nostr_keypair_wipe(&pair);
    return rc;
}

// Copies size() + 1 bytes to take the terminator along. The memory comes from malloc because
// nostr_nip46_client_free_text gives it back with free; the two must change together.
char *copy_out(const std::string &s) noexcept {
    auto *out = static_cast<char *>(std::malloc(s.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, s.data(), s.size() + 1);
    return out;
}

// Wipes a text on every path.
struct secret_text {
    std::string s;
    ~secret_text() { nostr::detail::secure_wipe(s.data(), s.size()); }
};

// Opens a session on uri's relays; the code of the first failure.
int start(const unsigned char *client_key, const nostr_nip46_uri *uri,
          const nostr_nip46_client_options *options, std::unique_ptr<session> &out) {
    // Null options mean a zero-initialised set, so the code below reads one struct in either case.
    const nostr_nip46_client_options defaults{};
    const nostr_nip46_client_options &o = options != nullptr ? *options : defaults;
    // A timeout of 0 passes; only negative ones are refused. The relay list must hold at least one
    // entry, since a session without relays could reach nobody.
    if (o.timeout_ms < 0 || uri->relays == nullptr || uri->relay_count == 0)
        return NOSTR_ERROR_INVALID_INPUT;
    // Building a std::string from a null pointer is undefined, so each entry is checked before the
    // vector below is filled.
    for (size_t i = 0; i < uri->relay_count; ++i)
        if (uri->relays[i] == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    session::key pubkey{};
    if (const int rc = public_key_of(client_key, pubkey); rc != NOSTR_SUCCESS) return rc;
    std::unique_ptr<nostr::detail::client::settings> s;
    if (const int rc = nostr::detail::client::make_settings(o.relay, s); rc != NOSTR_SUCCESS)
        return rc;
    const std::vector<std::string> relays(uri->relays, uri->relays + uri->relay_count);
    auto made = std::make_unique<session>(client_key, pubkey, relays, std::move(s), o);
    // out is set only once the session is open; on failure made destroys it and the caller's
    // pointer stays empty.
    if (const int rc = made->open(); rc != NOSTR_SUCCESS) return rc;
    out = std::move(made);
    return NOSTR_SUCCESS;
}

// Shared by the four encrypt and decrypt calls, which differ only in the method name. The remote
// side gets two parameters, the peer's key in hex and then the text, and its result comes back as
// a copy for nostr_nip46_client_free_text.
int text_call(nostr_nip46_client *client, const char *method, const unsigned char *peer,
              const char *text, char **out) {
    if (client == nullptr || peer == nullptr || text == nullptr || out == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        secret_text result;
        // 64 hex digits and the terminator.
        char hex[65];
        nostr::detail::to_hex(nostr::detail::view_of(peer, 32), hex);
        const int rc = client->core->call(method, {hex, text}, result.s);
        if (rc != NOSTR_SUCCESS) return rc;
        char *copy = copy_out(result.s);
        if (copy == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
        *out = copy;
        return NOSTR_SUCCESS;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

} // namespace

// The URI must be of the bunker kind, as the signer's key is taken from it. When the signer
// refuses and the caller passed refusal, the reason is copied there and the refusal code is still
// returned; that text is the caller's to free even though no client was made.
extern "C" int nostr_nip46_client_connect(const unsigned char *client_key32,
                                          const nostr_nip46_uri *bunker, const char *perms,
                                          const nostr_nip46_client_options *options,
                                          nostr_nip46_client **out, char **refusal) {
    if (client_key32 == nullptr || bunker == nullptr || out == nullptr ||
        bunker->type != NOSTR_NIP46_BUNKER)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        std::unique_ptr<session> s;
        if (const int rc = start(client_key32, bunker, options, s); rc != NOSTR_SUCCESS) return rc;
        session::key remote{};
        std::memcpy(remote.data(), bunker->pubkey, 32);
        const int rc = s->connect(remote, bunker->secret, perms);
        if (rc == NOSTR_ERROR_NIP46_REFUSED && refusal != nullptr) {
            // Copied now because s, and its error text with it, is destroyed on return. If the
            // copy fails, the memory code replaces the refusal code.
            char *why = copy_out(s->last_error());
            if (why == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
            *refusal = why;
        }
        if (rc != NOSTR_SUCCESS) return rc;
        *out = new nostr_nip46_client{std::move(s)};
        return NOSTR_SUCCESS;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// The reverse of connect: no signer key is handed to the session, only the secret of the
// nostrconnect URI, which therefore must be present. ready and its context are passed on
// untouched, after the relays have been opened.
extern "C" int nostr_nip46_client_accept(const unsigned char *client_key32,
                                         const nostr_nip46_uri *nostrconnect,
                                         const nostr_nip46_client_options *options,
                                         void (*ready)(void *context), void *ready_context,
                                         nostr_nip46_client **out) {
    if (client_key32 == nullptr || nostrconnect == nullptr || out == nullptr ||
        nostrconnect->type != NOSTR_NIP46_NOSTRCONNECT || nostrconnect->secret == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        std::unique_ptr<session> s;
        if (const int rc = start(client_key32, nostrconnect, options, s); rc != NOSTR_SUCCESS)
            return rc;
        if (const int rc = s->accept(nostrconnect->secret, ready, ready_context);
            rc != NOSTR_SUCCESS)
            return rc;
        *out = new nostr_nip46_client{std::move(s)};
        return NOSTR_SUCCESS;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// Deleting null does nothing; otherwise the unique_ptr inside ends the session along with the
// handle.
extern "C" void nostr_nip46_client_free(nostr_nip46_client *client) {
    delete client;
}

extern "C" void nostr_nip46_client_free_text(char *text) {
    // The text is wiped up to its terminator before it is freed. strlen needs the null check, free
    // does not.
    if (text != nullptr) nostr::detail::secure_wipe(text, std::strlen(text));
    std::free(text);
}

// The general form for any method name that is not empty. params may be null only with a count of
// 0, which gives an empty parameter list.
extern "C" int nostr_nip46_client_call(nostr_nip46_client *client, const char *method,
                                       const char *const *params, size_t param_count,
                                       char **result_out) {
    if (client == nullptr || method == nullptr || *method == '\0' || result_out == nullptr ||
        (params == nullptr && param_count > 0))
        return NOSTR_ERROR_INVALID_INPUT;
    for (size_t i = 0; i < param_count; ++i)
        if (params[i] == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        std::vector<std::string> p(params, params + param_count);
        secret_text result;
        const int rc = client->core->call(method, p, result.s);
        // The copied parameters may hold plaintext, so they are wiped before rc is looked at; an
        // error code returned by the session then skips nothing.
        for (std::string &s : p)
            nostr::detail::secure_wipe(s.data(), s.size());
        if (rc != NOSTR_SUCCESS) return rc;
        char *copy = copy_out(result.s);
        if (copy == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
        *result_out = copy;
        return NOSTR_SUCCESS;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" int nostr_nip46_client_ping(nostr_nip46_client *client) {
    if (client == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        std::string r;
        const int rc = client->core->call("ping", {}, r);
        if (rc != NOSTR_SUCCESS) return rc;
        // An answer that arrives but is not exactly "pong" counts as a malformed message, not as
        // success.
        return r == "pong" ? NOSTR_SUCCESS : NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" int nostr_nip46_client_get_public_key(nostr_nip46_client *client,
                                                 unsigned char *public_key32) {
    if (client == nullptr || public_key32 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        session::key k{};
        const int rc = client->core->get_public_key(k);
        // public_key32 keeps its old content when the call fails.
        if (rc == NOSTR_SUCCESS) std::memcpy(public_key32, k.data(), 32);
        return rc;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// Null content is sent as an empty string and null tags are passed on as they are, but tags of
// another JSON type are refused. The signed event is released to the caller, who then owns it.
extern "C" int nostr_nip46_client_sign_event(nostr_nip46_client *client, int kind,
                                             const char *content, const cJSON *tags,
                                             time_t created_at, cJSON **event_out) {
    if (client == nullptr || event_out == nullptr || (tags != nullptr && !cJSON_IsArray(tags)))
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        nostr::detail::json_ptr e;
        const int rc =
            client->core->sign_event(kind, content != nullptr ? content : "", tags, created_at, e);
        if (rc == NOSTR_SUCCESS) *event_out = e.release();
        return rc;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// Takes the client as an untyped context so that it can serve as a signing callback. The cast is
// unchecked: context must be a nostr_nip46_client. A created_at of 0 is passed on.
extern "C" int nostr_nip46_client_sign_for_relay(void *context, int kind, const char *content,
                                                 const cJSON *tags, cJSON **event_out) {
    if (context == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return nostr_nip46_client_sign_event(static_cast<nostr_nip46_client *>(context), kind, content,
                                         tags, 0, event_out);
}

extern "C" int nostr_nip46_client_nip44_encrypt(nostr_nip46_client *client,
                                                const unsigned char *peer_pubkey32,
                                                const char *plaintext, char **text_out) {
    return text_call(client, "nip44_encrypt", peer_pubkey32, plaintext, text_out);
}

extern "C" int nostr_nip46_client_nip44_decrypt(nostr_nip46_client *client,
                                                const unsigned char *peer_pubkey32,
                                                const char *payload, char **text_out) {
    return text_call(client, "nip44_decrypt", peer_pubkey32, payload, text_out);
}

extern "C" int nostr_nip46_client_nip04_encrypt(nostr_nip46_client *client,
                                                const unsigned char *peer_pubkey32,
                                                const char *plaintext, char **text_out) {
    return text_call(client, "nip04_encrypt", peer_pubkey32, plaintext, text_out);
}

extern "C" int nostr_nip46_client_nip04_decrypt(nostr_nip46_client *client,
                                                const unsigned char *peer_pubkey32,
                                                const char *content, char **text_out) {
    return text_call(client, "nip04_decrypt", peer_pubkey32, content, text_out);
}

extern "C" void nostr_nip46_client_remote_key(const nostr_nip46_client *client,
                                              unsigned char *remote_key32) {
    // There is no code to return, so a null argument just leaves the output as it was.
    if (client == nullptr || remote_key32 == nullptr) return;
    std::memcpy(remote_key32, client->core->remote().data(), 32);
}

extern "C" size_t nostr_nip46_client_unknown_answers(const nostr_nip46_client *client) {
    return client != nullptr ? client->core->unknown() : 0;
}

// Never null: a null client gives an empty string. The text is not a copy, so it must not go to
// nostr_nip46_client_free_text.
extern "C" const char *nostr_nip46_client_last_error(const nostr_nip46_client *client) {
    return client != nullptr ? client->core->last_error().c_str() : "";
}
