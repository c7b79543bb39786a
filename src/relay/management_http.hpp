// The HTTP side of the management API (relay/management_api.hpp) on the
// relay's libwebsockets server: a POST with Content-Type
// application/nostr+json+rpc is read (body up to 64 KiB), handed to the API,
// and answered, at once or once its write is done. Service thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "relay/management_api.hpp"

struct lws;

namespace nostr::detail::relay {

class management_http {
  public:
    explicit management_http(management_api &api) : api_(api) {}

    // Whether this HTTP request is for the API (asked in LWS_CALLBACK_HTTP).
    static bool wanted(lws *wsi);
    // The callbacks' work; each returns what the callback returns.
    int begin(lws *wsi);                                 // LWS_CALLBACK_HTTP
    int body(lws *wsi, const void *in, std::size_t len); // LWS_CALLBACK_HTTP_BODY
    int complete(lws *wsi);                              // ..._BODY_COMPLETION
    int writeable(lws *wsi);                             // LWS_CALLBACK_HTTP_WRITEABLE
    void closed(lws *wsi);                               // the connection is gone
    // The answers whose writes are done go out (EVENT_WAIT_CANCELLED).
    void deliver() { api_.deliver(); }

  private:
    struct request {
        std::uint64_t number = 0;
        std::string authorization, body;
        bool handled = false;  // handed to the API
        bool answered = false; // reply is ready to go out
        management_reply reply;
    };
    int answer_now(lws *wsi, int status, std::string body);

    management_api &api_;
    std::unordered_map<lws *, request> requests_;
    std::unordered_map<std::uint64_t, lws *> by_number_;
    std::uint64_t next_ = 1;
};

} // namespace nostr::detail::relay
