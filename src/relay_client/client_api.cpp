// The C functions of nostr_client.h: arguments checked, then the typed client.
#include "nostr/nostr_client.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "nostr/nostr_common.h"
#include "nostr/nostr_keypair.h"
#include "relay_client/client_core.hpp"

// The opaque handle C callers hold; it owns the typed client, which nostr_client_free destroys
// with it.
struct nostr_client {
    explicit nostr_client(nostr::detail::client::client c) : core(std::move(c)) {}
    nostr::detail::client::client core;
};

namespace {

using nostr::detail::client::clock;

// A negative time becomes no value, while 0 stays a wait of zero milliseconds.
std::optional<std::chrono::milliseconds> wait_of(int ms) noexcept {
    if (ms < 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// Uses malloc because nostr_client_update_free releases these texts with free. Returns null
// instead of throwing, as nostr_client_next calls it outside its try block.
char *copy_text(const std::string &s) noexcept {
    auto *out = static_cast<char *>(std::malloc(s.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

} // namespace

extern "C" int nostr_client_new(const char *const *urls, size_t url_count,
                                const nostr_client_options *options, nostr_client **out) {
    // A null list is accepted when url_count is 0.
    if ((urls == nullptr && url_count > 0) || out == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // Checked up front because building a std::string from a null pointer is undefined.
    for (size_t i = 0; i < url_count; ++i)
        if (urls[i] == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // Stands in for null options, with every field zero unless the struct gives it a default.
    const nostr_client_options defaults{};
    try {
        std::unique_ptr<nostr::detail::client::settings> s;
        const int rc =
            nostr::detail::client::make_settings(options != nullptr ? *options : defaults, s);
        if (rc != NOSTR_SUCCESS) return rc;
        std::vector<std::string> list(urls, urls + url_count);
        *out = new nostr_client(nostr::detail::client::client(
            list, std::move(s), options != nullptr && options->stay_connected != 0));
        return NOSTR_SUCCESS;
    } catch (...) {
        // No exception may reach a C caller, so whatever is thrown is reported as a memory
        // failure; the other calls with a catch do the same.
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" void nostr_client_free(nostr_client *client) {
    delete client;
}

extern "C" size_t nostr_client_relay_count(const nostr_client *client) {
    return client != nullptr ? client->core.relay_count() : 0;
}

// The text belongs to the client, so the caller must neither free it nor use it after
// nostr_client_free.
extern "C" const char *nostr_client_relay_url(const nostr_client *client, size_t relay) {
    if (client == nullptr || relay >= client->core.relay_count()) return nullptr;
    return client->core.url(relay).c_str();
}

// The filters are read by length and need no terminator, but subscription_id must end in a zero
// byte.
extern "C" int nostr_client_subscribe(nostr_client *client, const char *subscription_id,
                                      const char *filters_json, size_t length,
                                      int eose_timeout_ms) {
    if (client == nullptr || subscription_id == nullptr || filters_json == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        return client->core.subscribe(subscription_id, std::string_view(filters_json, length),
                                      wait_of(eose_timeout_ms));
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" int nostr_client_count(nostr_client *client, const char *subscription_id,
                                  const char *filters_json, size_t length, int timeout_ms) {
    if (client == nullptr || subscription_id == nullptr || filters_json == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        return client->core.count(subscription_id, std::string_view(filters_json, length),
                                  wait_of(timeout_ms));
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" int nostr_client_unsubscribe(nostr_client *client, const char *subscription_id) {
    if (client == nullptr || subscription_id == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        return client->core.unsubscribe(subscription_id);
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" int nostr_client_publish(nostr_client *client, const char *event_json, size_t length,
                                    int timeout_ms) {
    if (client == nullptr || event_json == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        return client->core.publish(std::string_view(event_json, length), wait_of(timeout_ms));
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// An unknown relay or a null client gives 0 rather than an error code.
extern "C" int nostr_client_relay_state(const nostr_client *client, size_t relay) {
    if (client == nullptr || relay >= client->core.relay_count()) return 0;
    return client->core.relay_state(relay);
}

extern "C" int nostr_client_send(nostr_client *client, size_t relay, const char *text,
                                 size_t length, int after_auth) {
    // The index is checked here, so core.send gets only relays that exist.
    if (client == nullptr || text == nullptr || relay >= client->core.relay_count())
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        return client->core.send(relay, std::string_view(text, length), after_auth != 0);
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// Turns the client's front update into a C struct that the caller frees with
// nostr_client_update_free. The update leaves the queue only once its copy is complete.
extern "C" int nostr_client_next(nostr_client *client, int timeout_ms, nostr_client_update **out) {
    if (client == nullptr || out == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        std::optional<clock::time_point> deadline;
        // A negative time-out leaves the deadline unset.
        if (timeout_ms >= 0) deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        // 1 means that no update came, which is not an error.
        if (!client->core.next(deadline)) return 1;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    nostr::detail::client::update &u = client->core.front();
    // Zeroed memory makes the pointers null, so a half-filled struct can be passed to
    // nostr_client_update_free.
    auto *made = static_cast<nostr_client_update *>(std::calloc(1, sizeof(nostr_client_update)));
    if (made == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    made->subscription_id = copy_text(u.subscription_id);
    made->text = copy_text(u.text);
    // Nothing has been taken from u yet, so after this failure the same update is still at the
    // front, with its event.
    if (made->subscription_id == nullptr || made->text == nullptr) {
        nostr_client_update_free(made);
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    made->type = u.type;
    made->relay = u.relay;
    // Ownership of the tree moves to the struct, so this must come after the last step that can
    // fail.
    made->event = u.event.release();
    // The extra byte is the terminator: an empty id copies 1 byte and a 64-character id copies 65.
    // For a longer id the 65th byte is not a terminator, so the next line sets it.
    std::memcpy(made->event_id, u.event_id.c_str(), std::min<size_t>(u.event_id.size(), 64) + 1);
    made->event_id[64] = '\0';
    made->accepted = u.accepted ? 1 : 0;
    made->code = u.code;
    made->count = u.count;
    made->approximate = u.approximate ? 1 : 0;
    // u refers to the front update, so popping has to wait until every field is copied.
    client->core.pop();
    *out = made;
    return NOSTR_SUCCESS;
}

// Frees the members before the struct that holds them; members that are still null are skipped by
// free and cJSON_Delete.
extern "C" void nostr_client_update_free(nostr_client_update *update) {
    if (update == nullptr) return;
    std::free(update->subscription_id);
    std::free(update->text);
    cJSON_Delete(update->event);
    std::free(update);
}
