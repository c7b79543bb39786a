// Relay URLs as typed: what is taken, and what the tool says instead of
// trying a wrong address until the time-out.
#include <string>

#include <gtest/gtest.h>

#include "relay_url.hpp"
#include "tool_runner.hpp"

namespace {

TEST(ToolRelayUrl, BareHostsMeanWssAndOtherSpellingsSayWhatToType) {
    struct row {
        const char *typed;
        // A null pointer, not "", marks a refusal, so that "no URL" is told apart from an empty
        // one.
        const char *url;   // nullptr: refused
        const char *error; // the refusal
    };
    const row rows[] = {
        {"ws://127.0.0.1:7777", "ws://127.0.0.1:7777", ""},
        {"wss://relay.example.com/path", "wss://relay.example.com/path", ""},
        {"relay.example.com", "wss://relay.example.com", ""},
        {"localhost", "wss://localhost", ""},
        {"127.0.0.1:7777", nullptr,
         "'127.0.0.1:7777' needs a scheme: ws://127.0.0.1:7777 (or wss://127.0.0.1:7777 for TLS)"},
        {"http://relay.example.com", nullptr,
         "'http://relay.example.com' is a web address; a relay's is ws://relay.example.com"},
        {"https://relay.example.com/", nullptr,
         "'https://relay.example.com/' is a web address; a relay's is wss://relay.example.com/"},
        {"ftp://x", nullptr,
         "'ftp://x' is not a relay URL (ws://HOST[:PORT] or wss://HOST[:PORT])"},
        {"ws://", nullptr, "'ws://' is not a relay URL (ws://HOST[:PORT] or wss://HOST[:PORT])"},
        {"", nullptr, "'' is not a relay URL (ws://HOST[:PORT] or wss://HOST[:PORT])"},
        {"-x", nullptr, "'-x' is not a relay URL (ws://HOST[:PORT] or wss://HOST[:PORT])"},
    };
    for (const row &r : rows) {
        // Fresh for each row, so a refusal's message cannot carry over into a row that expects "".
        std::string error;
        const std::optional<std::string> url = nostr_tool::relay_url(r.typed, error);
        EXPECT_EQ(url.has_value(), r.url != nullptr) << r.typed;
        EXPECT_EQ(url.value_or(""), r.url != nullptr ? r.url : "") << r.typed;
        EXPECT_EQ(error, r.error) << r.typed;
    }
}

TEST(ToolRelayUrl, CommandsRefuseAWrongUrlAtOnce) {
    for (const char *command : {"req", "publish"}) {
        const tool_test::run_result r = tool_test::run_tool({command, "127.0.0.1:1"});
        EXPECT_EQ(r.status, 2) << command;
        // Searching backwards from position 0 can match only at the start, so this compares a
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(r.err.rfind(std::string("nostr ") + command +
                                  ": '127.0.0.1:1' needs a scheme: ws://127.0.0.1:1",
                              0),
                  0u)
            << r.err;
    }
}

} // namespace
