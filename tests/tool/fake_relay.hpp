// A relay that only plays a script, for testing clients against relays that
// misbehave: a libwebsockets server on 127.0.0.1 (over TLS when given a
// certificate) that answers each REQ with canned messages.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tool_test {

class fake_relay {
  public:
    // scripts[n]: what the n-th connection (from 0; the last script for any
    // later one) is sent for each REQ, in order. "$SUB" in a message becomes
    // the REQ's subscription id; the message "close" closes the connection
    // instead. Given a certificate and key (PEM files), it speaks TLS.
    explicit fake_relay(std::vector<std::vector<std::string>> scripts,
                        std::string certificate_path = "", std::string key_path = "");
    ~fake_relay();
    fake_relay(const fake_relay &) = delete;
    fake_relay &operator=(const fake_relay &) = delete;

    // 0 when the relay could not start.
    int port() const;
    // ws://127.0.0.1:PORT, or wss:// with TLS.
    std::string url() const;
    // The REQ messages received so far, from every connection.
    std::vector<std::string> requests() const;

    struct state;

  private:
    std::unique_ptr<state> state_;
};

} // namespace tool_test
