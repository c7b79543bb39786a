// The write-policy plugin: its two line formats, and what the relay makes of a
// plugin that answers, refuses, is slow, stays silent or exits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr_raii.hpp"
#include "relay/policy_plugin.hpp"

namespace {

using nostr::detail::relay::parse_policy_answer;
using nostr::detail::relay::policy_action;
using nostr::detail::relay::policy_options;
using nostr::detail::relay::policy_plugin;
using nostr::detail::relay::policy_request;
using nostr::detail::relay::policy_request_line;
using nostr::detail::relay::policy_source;
using nostr::detail::relay::policy_verdict;

// Sixty-four lowercase hex digits, the id shape the answer parser accepts. The table below also
// tries 64 capitals and 63 digits, and both are refused.
const std::string id_a(64, 'a');

TEST(PolicyPlugin, AnswerLinesAreReadStrictly) {
    // Rows with valid false hold {} and "" only to fill the struct. The accepted rows show that
    // members may come in any order, that spaces around the object are allowed, and that a missing
    // msg reads as an empty one. A msg that is there must be a string, and action names are
    // case-sensitive.
    const struct {
        std::string line;
        bool valid;
        policy_action action;
        std::string msg;
    } cases[] = {
        {R"({"id":")" + id_a + R"(","action":"accept"})", true, policy_action::accept, ""},
        {R"({"id":")" + id_a + R"(","action":"reject","msg":"blocked: spam"})", true,
         policy_action::reject, "blocked: spam"},
        {R"( {"msg":"","action":"shadowReject","id":")" + id_a + R"("} )", true,
         policy_action::shadow_reject, ""},
        {R"({"id":")" + id_a + R"(","action":"Accept"})", false, {}, ""},
        {R"({"id":")" + std::string(64, 'A') + R"(","action":"accept"})", false, {}, ""},
        {R"({"id":")" + std::string(63, 'a') + R"(","action":"accept"})", false, {}, ""},
        {R"({"id":")" + id_a + R"(","action":"accept","msg":1})", false, {}, ""},
        {R"({"id":")" + id_a + R"(","action":"accept"} junk)", false, {}, ""},
        {R"([")" + id_a + R"(","accept"])", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto answer = parse_policy_answer(c.line);
        // An assertion rather than an expectation, because the lines after it dereference the
        // answer. Refused rows leave the loop just below, before their filler fields could be
        // compared.
        ASSERT_EQ(answer.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(answer->id, id_a);
        EXPECT_EQ(answer->verdict.action, c.action);
        EXPECT_EQ(answer->verdict.msg, c.msg);
    }
}

TEST(PolicyPlugin, RequestLinesCarryTheEventAsItIsAndEscapeTheSource) {
    // The content holds an escaped quote, so an event that was unescaped or escaped once more on
    // its way into the request line would no longer compare equal.
    const std::string event = R"({"id":")" + id_a + R"(","content":"a\"b"})";
    const std::string line =
        policy_request_line({id_a, event, 1700000000, policy_source::stream, "wss://up\"stream\n"});
    // One request is one line: the fake plugin reads with getline, so a raw newline from the
    // source text would cut a request in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    nostr::detail::json_ptr root = nostr::detail::parse_json_value(line);
    ASSERT_TRUE(root) << line;
    // The event is already compact JSON, so printing the parsed member again gives the same bytes.
    // Had it been sent as a quoted string instead of an object, the printed form would differ.
    nostr::detail::json_text printed(
        cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root.get(), "event")));
    EXPECT_EQ(std::string(printed.get()), event);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root.get(), "type")->valuestring, "new");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root.get(), "receivedAt")->valuedouble, 1700000000);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root.get(), "sourceType")->valuestring, "Stream");
    // Parsing gives back the quote and the newline, so the source was escaped and not stripped.
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root.get(), "sourceInfo")->valuestring,
                 "wss://up\"stream\n");
}

// Requests for a list of contents, one each and in the same order. The contents go into the JSON
// unescaped, so they must hold no quote or backslash.
struct fixture_events {
    std::vector<std::string> ids, texts;
    std::vector<policy_request> requests;
    explicit fixture_events(const std::vector<std::string> &contents) {
        for (std::size_t i = 0; i < contents.size(); ++i) {
            std::string id(64, '0');
            // The last four characters become 1000 + i: the first id is 60 zeros and "1000", the
            // second ends in "1001". Four digits, and so a length of 64, hold up to i = 8999.
            id.replace(64 - 4, 4, std::to_string(1000 + i));
            ids.push_back(id);
            texts.push_back(R"({"id":")" + id + R"(","content":")" + contents[i] + "\"}");
        }
        // A second loop, so that ids and texts have stopped growing before a request is built from
        // them; a later push_back could move the strings.
        for (std::size_t i = 0; i < contents.size(); ++i)
            requests.push_back({ids[i], texts[i], 1700000000, policy_source::ip4, "127.0.0.1"});
    }
};

std::vector<policy_action> actions_of(const std::vector<policy_verdict> &verdicts) {
    std::vector<policy_action> out;
    for (const policy_verdict &v : verdicts)
        out.push_back(v.action);
    return out;
}

// The fake plugin takes its mode from its first argument and the value from the second, so
// "exit-after 2" has to reach it as two words.
std::string plugin(const std::string &args) {
    return std::string(FAKE_POLICY_PLUGIN) + " " + args;
}

constexpr auto accept = policy_action::accept;
constexpr auto reject = policy_action::reject;
constexpr auto shadow = policy_action::shadow_reject;

TEST(PolicyPlugin, EveryEventGetsThePluginsAnswer) {
    const fixture_events events({"one", "spam", "three", "spam"});
    const struct {
        std::string args;
        std::vector<policy_action> actions;
    } cases[] = {
        {"accept", {accept, accept, accept, accept}},
        {"reject", {reject, reject, reject, reject}},
        {"shadow", {shadow, shadow, shadow, shadow}},
        {"reject-content spam", {accept, reject, accept, reject}},
        {"noise", {accept, accept, accept, accept}}, // lines that answer nothing are skipped
        {"slow 20", {accept, accept, accept, accept}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // With reject as the fallback, an event left without an answer shows up wherever the row
        // expects accept or shadow. The slow row needs about 4 x 20 = 80 ms a round, far below the
        // 5000 ms allowed.
        policy_plugin p({plugin(c.args), std::chrono::milliseconds(5000), policy_action::reject});
        // The second round goes to the same object, so answers must still match their requests
        // when the process has already served a batch.
        for (int round = 0; round < 2; ++round) {
            const std::vector<policy_verdict> verdicts = p.judge(events.requests);
            EXPECT_EQ(actions_of(verdicts), c.actions);
        }
        EXPECT_EQ(p.starts(), 1u) << "a plugin that answers is kept running";
    }
    // In the table the reject row would get the same actions from the fallback. With accept as the
    // fallback, the reject and its text can only be the plugin's own.
    policy_plugin p({plugin("reject"), std::chrono::milliseconds(5000), policy_action::accept});
    EXPECT_EQ(p.judge(events.requests)[0].msg, "blocked: no");
}

// Silent, too slow, gone or never started: what it left gets the default
// action, and the next call starts it again.
TEST(PolicyPlugin, APluginThatFailsGivesTheDefaultAndIsStartedAgain) {
    const fixture_events events({"a", "b", "c", "d"});
    // The two silent rows differ only in the fallback, which shows that the verdict follows the
    // option. In the slow row the first answer would come after 400 ms, past the 150 ms limit, so
    // all four get the fallback. After "exit-after 2" the two answers already given are kept and
    // only the last two events fall back.
    const struct {
        std::string program;
        policy_action fallback;
        std::vector<policy_action> actions;
    } cases[] = {
        {plugin("silent"), reject, {reject, reject, reject, reject}},
        {plugin("silent"), accept, {accept, accept, accept, accept}},
        {plugin("slow 400"), shadow, {shadow, shadow, shadow, shadow}},
        {plugin("exit-after 2"), reject, {accept, accept, reject, reject}},
        {"/nonexistent/plugin", reject, {reject, reject, reject, reject}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        policy_plugin p({c.program, std::chrono::milliseconds(150), c.fallback});
        EXPECT_EQ(actions_of(p.judge(events.requests)), c.actions);
        const std::vector<policy_verdict> again = p.judge(events.requests);
        EXPECT_EQ(again.size(), events.requests.size());
        // One start for each call to judge. The path that does not exist counts as well, so a
        // start that fails is still a start here.
        EXPECT_EQ(p.starts(), 2u);
        // The last verdict is the one to look at, since "exit-after 2" answers the first two
        // events itself. rfind with position 0 matches only at the beginning, so this is a test
        // for the prefix.
        if (c.fallback == reject) {
            EXPECT_EQ(again.back().msg.rfind("error: ", 0), 0u);
        }
    }
}

} // namespace
