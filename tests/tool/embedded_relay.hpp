// A relay in the test's process, started with the options under test on a
// free port of 127.0.0.1, with a store of its own: an LMDB directory, or
// under NOSTR_TEST_STORE=postgresql a database of its own on the test's
// PostgreSQL server.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "pg_server.hpp"
#include "tool_runner.hpp"

namespace tool_test {

class embedded_relay {
  public:
    explicit embedded_relay(nostr_relay_options options = {}) {
        db_ = pg_test::test_store(dir_.path("db"));
        options.db_dir = db_.c_str();
        EXPECT_EQ(nostr_init(), NOSTR_SUCCESS);
        EXPECT_EQ(nostr_relay_start(&options, &relay_), NOSTR_SUCCESS);
    }
    // On the store in db, which the test keeps (to start a relay on it again).
    embedded_relay(nostr_relay_options options, const std::string &db) : db_(db) {
        options.db_dir = db_.c_str();
        EXPECT_EQ(nostr_init(), NOSTR_SUCCESS);
        EXPECT_EQ(nostr_relay_start(&options, &relay_), NOSTR_SUCCESS);
    }
    ~embedded_relay() { nostr_relay_stop(relay_); }
    embedded_relay(const embedded_relay &) = delete;
    embedded_relay &operator=(const embedded_relay &) = delete;

    int port() const { return nostr_relay_port(relay_); }
    nostr_relay *get() const { return relay_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()); }

  private:
    scratch_dir dir_;
    std::string db_;
    nostr_relay *relay_ = nullptr;
};

// A client connection through the library's WebSocket, for exchanges of
// whole messages; the AUTH challenges the relay sends are passed over.
class session {
  public:
    explicit session(const embedded_relay &relay) : session(relay.url()) {}
    explicit session(const std::string &url) {
        EXPECT_EQ(nostr_ws_connect(url.c_str(), 5000, &ws_), NOSTR_SUCCESS);
    }
    ~session() { nostr_ws_close(ws_); }
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    bool send(const std::string &message) {
        return nostr_ws_send(ws_, message.data(), message.size(), 5000) == NOSTR_SUCCESS;
    }
    // The next message, or "" when none comes within timeout_ms.
    std::string next(int timeout_ms = 5000) {
        for (;;) {
            char *text = nullptr;
            std::size_t len = 0;
            if (nostr_ws_receive(ws_, timeout_ms, &text, &len) != NOSTR_SUCCESS) return "";
            std::string reply(text, len);
            nostr_ws_free(text);
            if (reply.rfind("[\"AUTH\",", 0) != 0) return reply;
        }
    }
    std::string ask(const std::string &message) { return send(message) ? next() : ""; }

  private:
    nostr_ws *ws_ = nullptr;
};

} // namespace tool_test
