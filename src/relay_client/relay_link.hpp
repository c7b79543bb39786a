// One relay as a client sees it over time: a WebSocket connection made (and
// made again after a failure, with back-off), AUTH challenges answered, and
// every other message handed to the caller, parsed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/heap.hpp"
#include "nostr/nip001_message.h"
#include "nostr/nostr_client.h"
#include "nostr/nostr_keypair.h"
#include "nostr/nostr_relay.h"

namespace nostr::detail::client {

using clock = std::chrono::steady_clock;

// What the client was given: how to answer AUTH and how to wait.
struct settings {
    // The AUTH key pair, in a block wiped when it goes; empty without a key.
    std::optional<secure_bytes> key_space;
    bool has_key = false;
    nostr_keypair *key() noexcept { return reinterpret_cast<nostr_keypair *>(key_space->data()); }
    const nostr_keypair *key() const noexcept {
        return reinterpret_cast<const nostr_keypair *>(key_space->data());
    }
    nostr_client_sign_fn sign = nullptr;
    void *sign_context = nullptr;
    std::chrono::milliseconds retry_first{250};
    std::chrono::milliseconds retry_max{4000};
    std::chrono::milliseconds connect_timeout{3000};

    settings() = default;
    settings(const settings &) = delete;
    settings &operator=(const settings &) = delete;
    ~settings();
    bool can_sign() const noexcept { return has_key || sign != nullptr; }
};

// The settings of options (nostr_client_new's checks and defaults); the
// code of nostr_client_new for options it refuses.
int make_settings(const nostr_client_options &options, std::unique_ptr<settings> &out);

// A parsed message from a relay, released when it goes.
struct relay_message {
    nostr_message m{};
    bool parsed = false;
    relay_message() = default;
    relay_message(const relay_message &) = delete;
    relay_message &operator=(const relay_message &) = delete;
    ~relay_message() {
        if (parsed) nostr_message_release(&m);
    }
};

// "prefix: text" of an OK or CLOSED.
std::string reason_text(const nostr_message &m);

class relay_link {
  public:
    enum class happening {
        nothing,        // the wait ran out
        connected,      // a new connection: send what is in flight
        connect_failed, // an attempt failed (code); the next follows a back-off
        lost,           // the connection closed or failed (code)
        message,        // a message other than AUTH (text, msg; msg.parsed false for junk)
        authenticated,  // the relay accepted our AUTH event
        auth_refused,   // it refused it (reason)
    };
    struct update {
        happening what = happening::nothing;
        int code = 0;
        std::string text;   // message: its text
        std::string reason; // auth_refused: the OK's reason
        relay_message msg;
    };

    relay_link(std::string url, const settings &s);
    ~relay_link();
    relay_link(const relay_link &) = delete;
    relay_link &operator=(const relay_link &) = delete;

    const std::string &url() const noexcept { return url_; }
    bool connected() const noexcept { return ws_ != nullptr; }
    bool authenticated() const noexcept { return authenticated_; }

    // Waits until end at most for one thing to happen, connecting first when
    // no connection is open and the back-off allows (an attempt never lasts
    // past until).
    void poll(clock::time_point end, clock::time_point until, update &u);

    // Sends a text on the open connection; false (the connection is then
    // dropped) when there is none or it failed.
    bool send(std::string_view text);

    // After an "auth-required:" refusal: sends text again once this
    // connection is authenticated (now, when it already is). False when no
    // signer was given or no connection is open.
    bool send_after_auth(std::string text);

    // Drops the connection (after a failed send, say); the next attempt
    // follows the back-off.
    void drop();

  private:
    void back_off();
    void answer_challenge(std::string_view challenge);

    std::string url_;
    const settings &settings_;
    nostr_ws *ws_ = nullptr;
    unsigned failures_ = 0;
    clock::time_point next_attempt_{};
    std::minstd_rand jitter_;
    std::string challenge_;
    std::string auth_id_; // of the AUTH event awaiting its OK
    bool authenticated_ = false;
    std::vector<std::string> waiting_; // to send once authenticated
};

} // namespace nostr::detail::client
