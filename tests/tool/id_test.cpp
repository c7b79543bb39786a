#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::run_tool;

TEST(ToolId, ComputesThePublishedIdOfAFixtureEvent) {
    // The first valid fixture event of the NIP-01 test suite, without id and sig.
    auto result = run_tool(
        {"id"},
        {R"({"kind":1,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
         R"("created_at":1755599338,"tags":[],"content":"Test event 1"})"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0\n");
}

TEST(ToolId, GivesTheIdOfASignedEventHoweverItIsPrinted) {
    std::string text =
        tool_test::make_event(1, "with \"quotes\" and\ttabs", 1700000000, R"([["t","x"]])");
    auto event = tool_test::parse(text);
    ASSERT_TRUE(event);
    std::string id = cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "id"));
    nostr::detail::json_text pretty(cJSON_Print(event.get())); // over several lines
    for (const std::string &input : {text, std::string(pretty.get())}) {
        auto result = run_tool({"id"}, {input});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, id + "\n");
    }
}

TEST(ToolId, RefusesWhatIsNotAnEvent) {
    std::string text = tool_test::make_event(1, "x");
    auto event = tool_test::parse(text);
    cJSON_DeleteItemFromObject(event.get(), "kind");
    nostr::detail::json_text printed(cJSON_PrintUnformatted(event.get()));
    struct {
        std::string input;
        std::string error;
    } cases[] = {
        {"", "nostr id: standard input is not one JSON value\n"},
        {"{", "nostr id: standard input is not one JSON value\n"},
        {text + " x", "nostr id: standard input is not one JSON value\n"},
        {printed.get(), "nostr id: -30 Event has invalid structure (pubkey, created_at, kind, "
                        "tags or content missing or repeated)\n"},
    };
    for (const auto &c : cases) {
        auto result = run_tool({"id"}, {c.input});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
    }
}

// The tree would hold "hello" and so give the ID of the event without the rest.
TEST(ToolId, RefusesAnEventWithANulInAString) {
    const std::string event =
        R"({"kind":1,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
        R"("tags":[],"created_at":1755599338,"content":"Test event 1)";
    for (const std::string &input :
         {event + R"(\u0000 and more"})", event + std::string(1, '\0') + R"(and more"})",
          std::string(event).replace(event.find("[]"), 2, R"([["t","x\u0000y"]])") + R"("})"}) {
        auto result = run_tool({"id"}, {input});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "nostr id: the event holds a NUL character (\\u0000) in a string\n");
    }
    auto whole = run_tool({"id"}, {event + R"(\\u0000"})"}); // a backslash, then text
    EXPECT_EQ(whole.status, 0) << whole.err;
}

} // namespace
