/*
 * Runs the nostr tool, mostly its event command, and checks the exit status and both output
 * streams. Printed events are parsed and validated by the library in the test's process, so the
 * fixture calls nostr_init before each test. The key reaches the tool through a file, the
 * NOSTR_SECRET_KEY variable or standard input, and expect_no_secret checks that it is not
 * repeated. The second argument of run_tool holds the text for standard input and then the
 * environment variables. Runs whose outputs are compared with each other fix --created-at, since
 * the time is part of what is signed.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "terminal_run.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::lines_of;
using tool_test::nip06_vectors;
using tool_test::run_tool;
using tool_test::scratch_dir;

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char may hold for bytes above 127.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Neither stream of the run holds the key, in either letter case.
void expect_no_secret(const tool_test::run_result &result, const std::string &key_hex) {
    // key_hex must come in lower case, as upper() supplies only the other form. The search is for
    // the whole key, so a part of it in the output would not be found here.
    for (const std::string &key : {key_hex, upper(key_hex)}) {
        EXPECT_EQ(result.out.find(key), std::string::npos) << "secret key on standard output";
        EXPECT_EQ(result.err.find(key), std::string::npos) << "secret key on standard error";
    }
}

// A failed ASSERT in SetUp keeps gtest from running the test body, so no test goes on with a
// library that did not start.
class ToolEvent : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(nostr_init(), NOSTR_SUCCESS); }
    // This is a reference into the table of vectors, not a copy, so the table has to outlive the
    // test.
    const std::string &key = nip06_vectors()[0].private_key;
};

TEST_F(ToolEvent, SignsTheGivenEventAndVerifyAcceptsIt) {
    scratch_dir dir;
    std::string key_file = dir.write("key", key + "\n");
    auto made = run_tool({"event", "--kind", "7", "--content", "hello \"world\"\n", "--tag",
                          "e,abc", "--tag", R"(t,a\,b,c\\d)", "--tag", "", "--created-at",
                          "1700000000", "--sec-file", key_file});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    ASSERT_EQ(lines_of(made.out).size(), 1u); // one line of compact JSON
    expect_no_secret(made, key);

    auto event = tool_test::parse(made.out);
    ASSERT_TRUE(event);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "kind")), 7);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "created_at")), 1700000000);
    // The line end at the end of the content is kept here: only text taken with --content - loses
    // one.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "content")),
                 "hello \"world\"\n");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "pubkey")),
                 nip06_vectors()[0].public_key.c_str());
    nostr::detail::json_text tags(cJSON_PrintUnformatted(cJSON_GetObjectItem(event.get(), "tags")));
    // Commas split a --tag value, and a backslash keeps the next comma or backslash as text. So
    // t,a\,b,c\\d has three parts: t, then a,b, then c with one backslash and d, which JSON prints
    // doubled. An empty --tag is a tag with one empty string, not an empty array.
    EXPECT_STREQ(tags.get(), R"([["e","abc"],["t","a,b","c\\d"],[""]])");

    auto verified = run_tool({"verify"}, {made.out});
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.out, "1 events read, 1 valid, 0 invalid\n");
}

TEST_F(ToolEvent, KeyFromFileEnvironmentOrStandardInputSignsAlike) {
    scratch_dir dir;
    // This file has no line end, while the key on standard input below has blanks before it and a
    // line end after it. Both must be read as the same key.
    std::string key_file = dir.write("key", key);
    std::vector<std::string> args = {"event", "--content", "same", "--created-at", "1700000000"};
    std::vector<std::string> with_file = args;
    with_file.insert(with_file.end(), {"--sec-file", key_file});

    auto from_file = run_tool(with_file);
    auto from_env = run_tool(args, {"", {{"NOSTR_SECRET_KEY", key}}});
    auto from_stdin = run_tool(args, {"  " + key + "\n"});
    // The file wins over the environment.
    auto file_over_env =
        run_tool(with_file, {"", {{"NOSTR_SECRET_KEY", nip06_vectors()[1].private_key}}});
    // If the environment won in the last run, the event would carry the second vector's pubkey and
    // its output would differ from the others.
    for (const auto *result : {&from_file, &from_env, &from_stdin, &file_over_env}) {
        EXPECT_EQ(result->status, 0) << result->err;
        // Equal output needs the same content and created_at, which fix the id, and a signature
        // made without fresh randomness.
        EXPECT_EQ(result->out, from_file.out); // signing is deterministic
        expect_no_secret(*result, key);
    }
}

TEST_F(ToolEvent, CreatedAtDefaultsToNowAndKindToOne) {
    // The time is taken before and after the run, and both bounds are inclusive: in a run within
    // one second all three values are equal.
    std::time_t before = std::time(nullptr);
    auto made = run_tool({"event"}, {"", {{"NOSTR_SECRET_KEY", key}}});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(made.status, 0) << made.err;
    auto event = tool_test::parse(made.out);
    ASSERT_TRUE(event);
    double created_at = cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "created_at"));
    EXPECT_GE(created_at, static_cast<double>(before));
    EXPECT_LE(created_at, static_cast<double>(after));
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "kind")), 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "content")), "");
}

TEST_F(ToolEvent, UnusableKeyFilesAreOneLineErrors) {
    scratch_dir dir;
    // The first four have the wrong form: 63 characters, a letter outside hex, two keys and
    // nothing. The next two are well-formed hex but outside the range of secp256k1 secrets, which
    // runs from 1 to the group order minus 1: zero lies just below it and the order itself just
    // above. The last is all hex digits as well, yet gets a message about its size rather than its
    // form.
    struct {
        const char *name;
        std::string content;
        const char *message;
    } cases[] = {
        {"short", key.substr(1), "is neither 64 hex characters nor an nsec"},
        {"not_hex", "g" + key.substr(1), "is neither 64 hex characters nor an nsec"},
        {"two_keys", key + "\n" + key, "is neither 64 hex characters nor an nsec"},
        {"empty", "", "is neither 64 hex characters nor an nsec"},
        {"zero", std::string(64, '0'), "is not a valid secp256k1 secret key"},
        {"order", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
         "is not a valid secp256k1 secret key"},
        {"huge", std::string(4096, 'a'), "holds more than a key"},
    };
    for (const auto &c : cases) {
        std::string file = dir.write(c.name, c.content);
        auto result = run_tool({"event", "--sec-file", file});
        EXPECT_EQ(result.status, 2) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        // Comparing the complete text also shows that no part of the file's content is repeated.
        // expect_no_secret could not tell for a case such as short, where the tool sees only 63
        // characters of the key.
        EXPECT_EQ(result.err, "nostr event: the secret key file " + file + " " + c.message + "\n");
        expect_no_secret(result, key);
    }
    auto missing = run_tool({"event", "--sec-file", dir.path("nowhere")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "nostr event: cannot open " + dir.path("nowhere") + ": No such file or directory\n");
    auto bad_env = run_tool({"event"}, {"", {{"NOSTR_SECRET_KEY", key.substr(2)}}});
    EXPECT_EQ(bad_env.status, 2);
    EXPECT_EQ(
        bad_env.err,
        "nostr event: the variable NOSTR_SECRET_KEY is neither 64 hex characters nor an nsec\n");
}

TEST_F(ToolEvent, ContentComesFromAFileOrStandardInputOfAnySize) {
    scratch_dir dir;
    std::string key_file = dir.write("key", key + "\n");
    // Far beyond what one command-line argument may hold (128 KiB).
    std::string big;
    // The size ends the loop and i only numbers the lines. Quotes, line ends and a two-byte UTF-8
    // character are in each line, so that escaping and encoding are tried along the whole length.
    for (int i = 0; big.size() < 1'000'000; ++i)
        big += "line " + std::to_string(i) + " \"quoted\" \xc3\xa9\n";
    std::string content_file = dir.write("content.txt", big);
    auto from_file = run_tool({"event", "--content-file", content_file, "--sec-file", key_file,
                               "--created-at", "1700000000"});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    auto event = tool_test::parse(from_file.out);
    ASSERT_TRUE(event);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
    // big ends with a line end, so this also shows that a content file is taken unchanged.
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "content")), big);

    // --content - takes the text as echo gives it: without the last line end.
    auto from_stdin = run_tool({"event", "--content", "-", "--created-at", "1700000000"},
                               {big + "\n", {{"NOSTR_SECRET_KEY", key}}});
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    // One line end is added to big and one is taken off again, which leaves the same content and
    // so the same event.
    EXPECT_EQ(from_stdin.out, from_file.out);
    // At most one line end goes, and \r\n counts as one: a\n\n keeps its first \n, x has nothing
    // to lose, and a lone \n leaves empty content. The key comes from the environment because the
    // content occupies standard input.
    for (const auto &[piped, content] :
         std::vector<std::pair<std::string, std::string>>{{"hello\n", "hello"},
                                                          {"hello\r\n", "hello"},
                                                          {"a\n\n", "a\n"},
                                                          {"x", "x"},
                                                          {"\n", ""}}) {
        auto r = run_tool({"event", "--content", "-"}, {piped, {{"NOSTR_SECRET_KEY", key}}});
        auto e = tool_test::parse(r.out);
        ASSERT_TRUE(e) << r.err;
        EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(e.get(), "content")), content);
    }
    // Unlike --content -, a dash for --content-file keeps the last line end: big goes in without
    // an extra one, and the event must still equal the one made from the file.
    auto file_dash = run_tool(
        {"event", "--content-file", "-", "--sec-file", key_file, "--created-at", "1700000000"},
        {big});
    EXPECT_EQ(file_dash.out, from_file.out);
}

TEST_F(ToolEvent, ContentThatCannotBeUsedIsAnError) {
    scratch_dir dir;
    std::string key_file = dir.write("key", key + "\n");
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // hold just a.
    std::string nul = dir.write("nul.txt", std::string("a\0b", 3));
    struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"event", "--content", "-"},
         "nostr event: with the content on standard input, the key must come from --sec-file or "
         "NOSTR_SECRET_KEY (see 'nostr event --help')\n"},
        {{"event", "--content", "x", "--content-file", nul, "--sec-file", key_file},
         "nostr event: takes --content or --content-file, not both (see 'nostr event --help')\n"},
        {{"event", "--content-file", nul, "--sec-file", key_file},
         "nostr event: the content in " + nul + " holds a NUL byte\n"},
        {{"event", "--content-file", dir.path("none"), "--sec-file", key_file},
         "nostr event: cannot open " + dir.path("none") + ": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        // The key is on standard input in each case. In the first one the content claims that
        // stream, so the tool must refuse instead of signing the key as content, and the exact
        // error shows that it does not print it.
        auto result = run_tool(c.args, {key});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
    }
}

TEST_F(ToolEvent, AKeyOnTheCommandLineIsRefusedWithoutBeingRepeated) {
    // The key stands in each place where a user might put it by mistake: as the value of an
    // unknown option, a plain argument, the command, an option's name, and a file name.
    for (const auto &args : std::vector<std::vector<std::string>>{{"event", "--sec=" + key},
                                                                  {"event", "--sec", key},
                                                                  {"event", key},
                                                                  {key},
                                                                  {"event", "--" + key},
                                                                  {"event", "--sec-file=" + key},
                                                                  {"event", "--sec-file", key},
                                                                  {"verify", key},
                                                                  {"verify", "--" + key}}) {
        auto result = run_tool(args);
        EXPECT_EQ(result.status, 2);
        // For verify the test does not demand an empty standard output; the search for the key
        // below still covers it.
        if (args[0] != "verify") {
            EXPECT_EQ(result.out, "");
        }
        expect_no_secret(result, key);
    }
}

TEST_F(ToolEvent, AnNsecInPlaceOfAFileOrOptionIsNotRepeated) {
    const std::string nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"event", "--sec-file=" + nsec}, {"event", "--" + nsec}, {"verify", nsec}}) {
        auto result = run_tool(args);
        EXPECT_EQ(result.status, 2);
        // Searching without the leading nsec1 also catches a message that drops the prefix but
        // repeats the part that holds the key.
        EXPECT_EQ(result.err.find(nsec.substr(5)), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("looks like a secret key"), std::string::npos) << result.err;
    }
}

TEST_F(ToolEvent, BadOptionValuesAreUsageErrors) {
    // Kinds fit 16 bits, so 65536 is the first one too large. 9007199254740993 is 2^53 + 1, the
    // first whole number a double cannot hold, and cJSON keeps numbers as doubles. In the tags, \x
    // is not a known escape and a backslash at the end has nothing to escape. The last case leaves
    // --content without its value.
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"--kind", "65536"},
                                               {"--kind", "-1"},
                                               {"--kind", "1.5"},
                                               {"--created-at", "0"},
                                               {"--created-at", "-5"},
                                               {"--created-at", "9007199254740993"},
                                               {"--created-at", "soon"},
                                               {"--tag", R"(a\x)"},
                                               {"--tag", "trailing\\"},
                                               {"--content"}}) {
        std::vector<std::string> full = {"event"};
        full.insert(full.end(), args.begin(), args.end());
        // A usable key is supplied, so that the option under test is the only thing wrong.
        auto result = run_tool(full, {"", {{"NOSTR_SECRET_KEY", key}}});
        EXPECT_EQ(result.status, 2) << args[0] << " " << args.back();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
}

} // namespace

// Mining shows a line at a terminal, and clears it; piped, standard error stays empty.
TEST_F(ToolEvent, MiningShowsItsProgressAtATerminalOnly) {
    const std::vector<std::string> args = {"event", "--pow", "4", "--created-at", "1700000000"};
    const std::string shown = tool_test::stderr_at_a_terminal(args, key);
    // 4 bits take 2^4 = 16 hashes on average.
    EXPECT_NE(shown.find("mining 4 bits: about 16 hashes on average"), std::string::npos) << shown;
    // The last four characters are a carriage return and the three of the terminal sequence that
    // erases to the end of the line, so the progress line is gone when the tool ends.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
    const tool_test::run_result piped = run_tool(args, {"", {{"NOSTR_SECRET_KEY", key}}});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// An event or template on standard input is signed anew: its kind, time, tags
// and content kept, id, pubkey and sig replaced; options given win.
TEST_F(ToolEvent, ATemplateFromStandardInputIsSignedAnew) {
    const std::string other =
        tool_test::make_event(7, "re \"signed\"", 1700000000, R"([["e","abc"],["t","x"]])");
    const tool_test::run_result r = run_tool({"event", "--template", "-", "--tag", "t,y"},
                                             {other, {{"NOSTR_SECRET_KEY", key}}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto made = tool_test::parse(r.out);
    auto was = tool_test::parse(other);
    ASSERT_TRUE(made);
    EXPECT_EQ(nostr_validate_event(made.get()), NOSTR_SUCCESS);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(made.get(), "pubkey")),
                 nip06_vectors()[0].public_key.c_str());
    // Printing each field back to JSON lets one comparison serve numbers and strings alike.
    for (const char *name : {"kind", "created_at", "content"}) {
        nostr::detail::json_text a(cJSON_PrintUnformatted(cJSON_GetObjectItem(made.get(), name)));
        nostr::detail::json_text b(cJSON_PrintUnformatted(cJSON_GetObjectItem(was.get(), name)));
        EXPECT_STREQ(a.get(), b.get()) << name;
    }
    nostr::detail::json_text tags(cJSON_PrintUnformatted(cJSON_GetObjectItem(made.get(), "tags")));
    // A --tag is appended to the template's tags and replaces none, even where the name t is there
    // already. This differs from --kind below, which takes the place of the template's value.
    EXPECT_STREQ(tags.get(), R"([["e","abc"],["t","x"],["t","y"]])");

    // The template need not be a whole event: one with nothing but a kind is enough.
    const tool_test::run_result kind_given =
        run_tool({"event", "--template", "-", "--kind", "1"},
                 {R"({"kind":7})", {{"NOSTR_SECRET_KEY", key}}});
    auto one = tool_test::parse(kind_given.out);
    ASSERT_TRUE(one) << kind_given.err;
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(one.get(), "kind")), 1.0);

    // Each one breaks a single rule: not an object, a field of the wrong type, a kind above 65535,
    // a fraction as time, an escaped NUL, a raw line end inside a string, which JSON forbids, and
    // text that is no JSON.
    for (const char *bad :
         {"[]", R"({"kind":"1"})", R"({"kind":70000})", R"({"tags":[1]})", R"({"created_at":1.5})",
          R"({"content":7})", R"({"content":"a\u0000b"})", "{\"content\":\"a\nb\"}", "not json"}) {
        const tool_test::run_result refused =
            run_tool({"event", "--template", "-"}, {bad, {{"NOSTR_SECRET_KEY", key}}});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_EQ(refused.out, "") << bad;
        EXPECT_EQ(lines_of(refused.err).size(), 1u) << refused.err;
    }
    // Unlike --kind and --tag, --content beside a template is expected to end the run with status
    // 2.
    EXPECT_EQ(run_tool({"event", "--template", "-", "--content", "x"},
                       {"{}", {{"NOSTR_SECRET_KEY", key}}})
                  .status,
              2);
}
