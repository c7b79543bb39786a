// NIP-86: the relay's management API, JSON-RPC over HTTP POST on the relay's
// own URL, each request authorised by a NIP-98 event of an admin key that
// names this relay (u), POST (method) and the body's hash (payload). This is
// the calls' logic; relay/management_http.hpp reads and answers the HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/nostr_raii.hpp"
#include "relay/ingest.hpp"
#include "relay/moderation.hpp"

namespace nostr::detail::relay {

struct management_reply {
    int status = 200;
    std::string body; // JSON: {"result":...} or {"result":null,"error":"..."}
};

class management_api {
  public:
    struct setup {
        std::vector<std::string> admins;               // hex pubkeys
        std::function<bool(const char *)> names_relay; // a ws:// or wss:// URL
        // Called on the service thread once an address is blocked: its
        // connections are to close.
        std::function<void(const std::string &)> blocked_ip;
    };

    management_api(moderation &m, ingest &pipeline, event_store &events, setup s);

    // The admin keys from now on (a reload); on the service thread.
    void set_admins(std::vector<std::string> admins) { setup_.admins = std::move(admins); }

    // Whether the API is on (some admin key is configured).
    bool enabled() const noexcept { return !setup_.admins.empty(); }

    // One request: its Authorization header and body. done is called once
    // with the reply, at once or, for a call that writes to the store, from
    // deliver() once the write is done.
    void handle(std::string_view authorization, std::string_view body,
                std::function<void(management_reply)> done);

    // Calls done for the calls whose writes finished; on the service thread.
    void deliver();

  private:
    bool authorised(std::string_view authorization, std::string_view body, std::string &id_out);
    bool first_use(const std::string &id);
    management_reply call(const cJSON *request, std::function<void(management_reply)> &done);
    void write_then_answer(std::vector<setting_change> changes, std::string remove_id,
                           std::function<void(management_reply)> done);
    json_ptr needing_moderation();

    moderation &moderation_;
    ingest &pipeline_;
    event_store &events_;
    setup setup_;
    // Authorisation events already used for a change, by id, with when.
    std::map<std::string, std::time_t> used_;

    std::mutex finished_lock_;
    std::deque<std::pair<std::function<void(management_reply)>, management_reply>> finished_;
};

// An address in the form peer addresses are compared in (IPv4-mapped IPv6
// addresses as IPv4); empty when text is not an IP address.
std::string normal_ip(std::string_view text);

} // namespace nostr::detail::relay
