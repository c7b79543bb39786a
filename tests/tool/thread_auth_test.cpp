// nostr thread and nostr http-auth: a reply chain made with --reply-to reads
// back as its thread, and Authorization headers pass or fail with their codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::lines_of;
using tool_test::nip06_vectors;
using tool_test::run_tool;
using tool_test::scratch_dir;

// The key is handed over in the tool's environment, not among its arguments, and input becomes its
// standard input.
tool_test::run_result as_alice(const std::vector<std::string> &args,
                               const std::string &input = "") {
    return run_tool(args, {input, {{"NOSTR_SECRET_KEY", nip06_vectors()[0].private_key}}});
}

// Gives a marker in place of a failure: "null" for a JSON null, "<absent>" for a member that is
// missing or not a string, "<not json>" for text that does not parse. A missing path1 is harmless
// with a path2, as cJSON looks up a member of a null pointer as null.
std::string member(const std::string &json_text, const char *path1, const char *path2 = nullptr) {
    auto tree = nostr::json::parse(json_text);
    if (!tree) return "<not json>";
    const cJSON *item = cJSON_GetObjectItem(tree->get(), path1);
    if (path2 != nullptr) item = cJSON_GetObjectItem(item, path2);
    if (cJSON_IsNull(item)) return "null";
    const char *s = cJSON_GetStringValue(item);
    return s != nullptr ? s : "<absent>";
}

// Each event is written to a file so that the next can name it with --reply-to, which gives the
// chain root, first, second. The three outputs joined are then the input of one thread run, which
// answers with one line for each event.
TEST(ToolThread, ReplyChainReadsBackAsItsThread) {
    scratch_dir dir;
    const auto root = as_alice({"event", "--content", "root"});
    ASSERT_EQ(root.status, 0) << root.err;
    const std::string root_path = dir.write("root.json", root.out);
    const auto first = as_alice({"event", "--reply-to", root_path, "--content", "first"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string first_path = dir.write("first.json", first.out);
    const auto second = as_alice({"event", "--reply-to", first_path, "--tag", "t,x"});
    ASSERT_EQ(second.status, 0) << second.err;

    const auto t = run_tool({"thread"}, {root.out + first.out + second.out});
    ASSERT_EQ(t.status, 0) << t.err;
    const auto out = lines_of(t.out);
    // ASSERT, because the lines are indexed below.
    ASSERT_EQ(out.size(), 3u);
    const std::string root_id = member(root.out, "id"), first_id = member(first.out, "id");
    EXPECT_EQ(member(out[0], "root"), "null");
    EXPECT_EQ(member(out[1], "root", "id"), root_id);
    EXPECT_EQ(member(out[1], "reply", "id"), root_id) << "a direct reply replies to the root";
    EXPECT_EQ(member(out[2], "root", "id"), root_id);
    // The second reply separates the two references: its root is still the first event of the
    // chain, while its reply is the event directly above it.
    EXPECT_EQ(member(out[2], "reply", "id"), first_id);
    EXPECT_EQ(member(out[2], "reply", "pubkey"), nip06_vectors()[0].public_key);
    // The caller's own tags follow the reply tags.
    EXPECT_NE(second.out.find(R"(["p",")" + nip06_vectors()[0].public_key + R"("],["t","x"]])"),
              std::string::npos)
        << second.out;

    EXPECT_EQ(as_alice({"event", "--reply-to", dir.write("bad.json", "{}")}).status, 2);
    // Valid JSON, but an array where an event is expected.
    EXPECT_EQ(run_tool({"thread"}, {"[1]\n"}).status, 2);
}

// One header is made for a URL, a method and a body, passes for just these, and is then checked
// against requests that differ from it. Each mismatch has its own code in the error text.
TEST(ToolHttpAuth, MadeHeaderPassesItsRequestOnly) {
    scratch_dir dir;
    const std::string body = dir.write("body", "{\"a\":1}");
    const auto made = as_alice(
        {"http-auth", "make", "--url", "https://h/p?q=1", "--method", "POST", "--body-file", body});
    ASSERT_EQ(made.status, 0) << made.err;
    // Using at() makes a run without output fail with an exception instead of reading past the
    // end.
    const std::string header = lines_of(made.out).at(0);
    EXPECT_EQ(header.rfind("Nostr ", 0), 0u);

    // Here the header comes on standard input as a whole header line with its name and line
    // ending; the refusals below pass the bare value as an argument.
    const auto ok = run_tool(
        {"http-auth", "check", "--url", "https://h/p?q=1", "--method", "POST", "--body-file", body},
        {"Authorization: " + header + "\r\n"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, nip06_vectors()[0].public_key + "\n");

    struct row {
        std::vector<std::string> args;
        const char *code;
    };
    // Each row changes one thing: the query, the method, the body or the clock. Three rows give no
    // body file, yet are still expected to report their own mismatch.
    const row rows[] = {
        {{"--url", "https://h/p?q=2", "--method", "POST"}, "(-63)"},
        {{"--url", "https://h/p?q=1", "--method", "GET"}, "(-64)"},
        {{"--url", "https://h/p?q=1", "--method", "POST", "--body-file", dir.write("b2", "{}")},
         "(-65)"},
        {{"--url", "https://h/p?q=1", "--method", "POST", "--now", "1000000000"}, "(-62)"},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"http-auth", "check"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.push_back(header);
        const auto bad = run_tool(args);
        // A header that fails the check ends with 1. Status 2 is for a wrong command line, as in
        // the last check, where --url is left out.
        EXPECT_EQ(bad.status, 1) << r.code;
        EXPECT_NE(bad.err.find(r.code), std::string::npos) << bad.err;
    }
    EXPECT_EQ(run_tool({"http-auth", "check", "--url", "u", "--method", "GET", "Bearer x"}).status,
              1);
    EXPECT_EQ(run_tool({"http-auth", "check", "--method", "GET", header}).status, 2);
}

} // namespace
