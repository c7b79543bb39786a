// A relay in the test's process, started with the options under test on a
// free port of 127.0.0.1, with a store of its own.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "tool_runner.hpp"

namespace tool_test {

class embedded_relay {
  public:
    explicit embedded_relay(nostr_relay_options options = {}) {
        db_ = dir_.path("db");
        options.db_dir = db_.c_str();
        EXPECT_EQ(nostr_init(), NOSTR_SUCCESS);
        EXPECT_EQ(nostr_relay_start(&options, &relay_), NOSTR_SUCCESS);
    }
    ~embedded_relay() { nostr_relay_stop(relay_); }
    embedded_relay(const embedded_relay &) = delete;
    embedded_relay &operator=(const embedded_relay &) = delete;

    int port() const { return nostr_relay_port(relay_); }

  private:
    scratch_dir dir_;
    std::string db_;
    nostr_relay *relay_ = nullptr;
};

} // namespace tool_test
