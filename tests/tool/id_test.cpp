/*
 * Feeds event JSON to the tool's id command through run_tool and compares exit status, standard
 * output and standard error with exact texts. Expected IDs are either a literal or the id member
 * that make_event has already put into the signed event. The cases go from a single event, which
 * may be spread over lines, to one event per line, then to several files. Bad input gives status
 * 2, while good lines beside it still yield their IDs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::run_tool;

// The members stand in another order than in the NIP-01 serialization, which starts with pubkey
// and created_at, so the tool has to pick them by name rather than hash the text as it comes.
TEST(ToolId, ComputesThePublishedIdOfAFixtureEvent) {
    // The first valid fixture event of the NIP-01 test suite, without id and sig.
    auto result = run_tool(
        {"id"},
        {R"({"kind":1,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
         R"("created_at":1755599338,"tags":[],"content":"Test event 1"})"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0\n");
}

// The quotes and the tab are escaped both in the JSON text and in the hashed serialization, so a
// slip in either escaping changes the ID.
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
    // Without kind the text is still good JSON, so this case reaches the structure check and its
    // -30 message instead of the parse error of the first two.
    cJSON_DeleteItemFromObject(event.get(), "kind");
    nostr::detail::json_text printed(cJSON_PrintUnformatted(event.get()));
    struct {
        std::string input;
        std::string error;
    } cases[] = {
        {"{", "nostr id: line 1: not one JSON value\n"},
        {text + " x", "nostr id: line 1: not one JSON value\n"},
        {printed.get(), "nostr id: line 1: -30 Event has invalid structure (pubkey, created_at, "
                        "kind, tags or content missing or repeated)\n"},
    };
    for (const auto &c : cases) {
        auto result = run_tool({"id"}, {c.input});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
    }
    // Blank lines are neither events nor errors: the run succeeds and prints nothing.
    auto empty = run_tool({"id"}, {"\n \n"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

// One event a line: an ID a line, and each bad line named by its number while
// the others still get their IDs.
TEST(ToolId, TakesJsonLinesAndNamesTheBadOnes) {
    std::vector<std::string> events;
    std::vector<std::string> ids;
    // Kind and content both differ in each event, so the four IDs differ and a swapped or repeated
    // one would show.
    for (int i = 0; i < 4; ++i) {
        events.push_back(tool_test::make_event(i, "note " + std::to_string(i)));
        // The parsed tree is a temporary that lives to the end of this statement, long enough for
        // push_back to copy the ID out of it.
        ids.push_back(
            cJSON_GetStringValue(cJSON_GetObjectItem(tool_test::parse(events.back()).get(), "id")));
    }
    // The lines are 1 and 2 good, 3 blank, 4 an object that is no event, 5 broken JSON, 6 good
    // with a carriage return, 7 good. The blank line is counted though it gives no output, hence
    // the numbers 4 and 5 below.
    std::string input = events[0] + "\n" + events[1] + "\n\n" + "{\"kind\":1}\n" + "[1,\n" +
                        events[2] + "\r\n" + events[3]; // no newline at the end
    auto result = run_tool({"id"}, {input});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, ids[0] + "\n" + ids[1] + "\n" + ids[2] + "\n" + ids[3] + "\n");
    EXPECT_EQ(tool_test::lines_of(result.err),
              (std::vector<std::string>{
                  "nostr id: line 4: -30 Event has invalid structure (pubkey, created_at, kind, "
                  "tags or content missing or repeated)",
                  "nostr id: line 5: not one JSON value"}));

    auto json = run_tool({"id", "--json"}, {input});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.err, "");
    std::vector<std::string> lines = tool_test::lines_of(json.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], R"({"line":1,"id":")" + ids[0] + R"("})");
    EXPECT_EQ(lines[2], R"({"line":4,"code":-30,"message":"Event has invalid structure )"
                        R"j((pubkey, created_at, kind, tags or content missing or repeated)"})j");
    EXPECT_EQ(lines[3], R"({"line":5,"code":-30,"message":"not one JSON value"})");
    EXPECT_EQ(lines[5], R"({"line":7,"id":")" + ids[3] + R"("})");
    for (const std::string &line : lines)
        EXPECT_TRUE(tool_test::parse(line)) << line;

    // A first line that is not JSON, followed by good lines: each line on its own.
    auto first_bad = run_tool({"id"}, {"{\n" + events[0] + "\n"});
    EXPECT_EQ(first_bad.status, 2);
    EXPECT_EQ(first_bad.out, ids[0] + "\n");
    EXPECT_EQ(first_bad.err, "nostr id: line 1: not one JSON value\n");
}

TEST(ToolId, NamesTheFileOfABadLineWhenThereAreSeveral) {
    std::string event = tool_test::make_event(1, "a");
    tool_test::scratch_dir dir;
    std::string good = dir.write("good.jsonl", event + "\n");
    std::string bad = dir.write("bad.jsonl", "\n[]\n");
    auto result = run_tool({"id", "--json", good, bad});
    EXPECT_EQ(result.status, 2);
    std::vector<std::string> lines = tool_test::lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[1],
        R"({"file":")" + bad +
            R"(","line":2,"code":-30,"message":"Event has )"
            R"j(invalid structure (pubkey, created_at, kind, tags or content missing or repeated)"})j");
}

// The tree would hold "Test event 1" and so give the ID of the event without the rest.
TEST(ToolId, RefusesAnEventWithANulInAString) {
    // The text stops inside the content string, and each case below adds its own ending.
    const std::string event =
        R"({"kind":1,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
        R"("tags":[],"created_at":1755599338,"content":"Test event 1)";
    // The NUL comes as an escape in the content, as a raw zero byte in the content, and as an
    // escape inside a tag. All three must give the same message.
    for (const std::string &input :
         {event + R"(\u0000 and more"})", event + std::string(1, '\0') + R"(and more"})",
          std::string(event).replace(event.find("[]"), 2, R"([["t","x\u0000y"]])") + R"("})"}) {
        auto result = run_tool({"id"}, {input});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "nostr id: line 1: -30 Event has invalid structure (a string holds "
                              "\\u0000)\n");
    }
    // In JSON the two backslashes stand for one, and u0000 is then plain text. A check that only
    // searched for the characters of the escape would refuse this event.
    auto whole = run_tool({"id"}, {event + R"(\\u0000"})"}); // a backslash, then text
    EXPECT_EQ(whole.status, 0) << whole.err;
}

} // namespace
