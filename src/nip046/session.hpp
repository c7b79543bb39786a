// A NIP-46 session with a remote signer over its relays: requests sent
// through the relay client, and the answer to each waited for by its ID.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/heap.hpp"
#include "nostr/nip046.h"
#include "nostr/nip046_client.h"
#include "relay_client/client_core.hpp"

namespace nostr::detail::nip46 {

class session {
  public:
    using clock = std::chrono::steady_clock;
    using key = std::array<unsigned char, 32>;

    // client_key: 32 bytes of a valid key (copied); relays and relay
    // settings as for the relay client.
    session(const unsigned char *client_key, const key &client_pubkey,
            const std::vector<std::string> &relays, std::unique_ptr<client::settings> s,
            const nostr_nip46_client_options &o);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // Subscribes to the answers for the client key and waits for every
    // relay's EOSE; NOSTR_ERROR_NETWORK_FAILED when every relay failed.
    int open();
    // connect with the bunker's secret; refusal gets the remote signer's text.
    int connect(const key &remote, const char *secret, const char *perms);
    // Waits for a connect answer carrying secret; its author becomes the remote signer.
    int accept(const char *secret, void (*ready)(void *), void *ready_context);

    int call(const char *method, const std::vector<std::string> &params, std::string &result);
    int get_public_key(key &out);
    int sign_event(int kind, const char *content, const cJSON *tags, time_t created_at,
                   json_ptr &out);

    const key &remote() const noexcept { return remote_; }
    std::size_t unknown() const noexcept { return unknown_; }
    const std::string &last_error() const noexcept { return last_error_; }

  private:
    // The message an EVENT update of the session's subscription carries, or
    // null (counted as unknown) when it does not open.
    struct opened_deleter {
        void operator()(nostr_nip46_message *m) const noexcept { nostr_nip46_message_free(m); }
    };
    using opened = std::unique_ptr<nostr_nip46_message, opened_deleter>;
    opened open_update(const client::update &u);
    bool is_ours(const client::update &u) const;

    secure_bytes key_; // the client key
    key pubkey_{};
    key remote_{};
    std::optional<key> user_;
    std::size_t unknown_ = 0;
    std::string last_error_;
    std::chrono::milliseconds timeout_;
    nostr_nip46_auth_url_fn on_auth_url_;
    void *auth_url_context_;
    std::vector<bool> left_out_; // relays the client no longer publishes to
    client::client relays_;
};

} // namespace nostr::detail::nip46
