// nostr relay serve --config FILE: options from a TOML file under the command
// line's, shown by --print-config, and the file's faults named by line.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using namespace std::literals;

// Runs the tool to its end as "relay serve", then extra in the order given, then --print-config.
// The result carries the exit status and both outputs, so a test can tell a refusal (status 2,
// reason in err) from a printed configuration (status 0, text in out).
run_result print_config(const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"relay", "serve"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--print-config");
    return run_tool(args);
}

TEST(RelayConfig, FileSetsOptionsAndTheCommandLineReplacesThem) {
    scratch_dir dir;
    const std::string file = dir.write("relay.toml", R"(# a relay, café
db = "/srv/relay"
listen = "127.0.0.1:7000"
max-filters = 3
max-message = 131072
auth-required = true
allow-kind = [1, 7]
deny-pubkey = ["79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"]
plugin="policy --strict"
url="""wss://relay.example.com/ü"""
stream-from = ["ws://127.0.0.1:7001", "ws://127.0.0.1:7002"]
sync-from = ["ws://127.0.0.1:7001"]
sync-every = 600
peer-filter = '{"kinds":[1]}'
)");
    // Two keys are set in both places. max-filters is 3 in the file and 5 here, so 5 wins;
    // allow-kind is [1, 7] in the file and 9 here, and the list is replaced whole, giving [9] and
    // not [1, 7, 9].
    const run_result merged =
        print_config({"--config", file, "--max-filters", "5", "--allow-kind", "9"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::vector<std::string> lines = lines_of(merged.out);
    // Compares whole lines, so "max-filters = 5" is not satisfied by "max-filters = 50".
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Values come back in one spelling however the file quoted them: the triple-quoted url in
    // plain double quotes, the single-quoted peer-filter in double quotes with its inner quotes
    // escaped.
    for (const char *line :
         {"max-filters = 5", "allow-kind = [9]", "max-message = 131072", "auth-required = true",
          "db = \"/srv/relay\"", "plugin = \"policy --strict\"", "listen = \"127.0.0.1:7000\"",
          "url = \"wss://relay.example.com/\u00fc\"",
          "stream-from = [\"ws://127.0.0.1:7001\", \"ws://127.0.0.1:7002\"]",
          "sync-from = [\"ws://127.0.0.1:7001\"]", "sync-every = 600",
          R"(peer-filter = "{\"kinds\":[1]}")"})
        EXPECT_TRUE(has(line)) << line << " not in\n" << merged.out;
    EXPECT_NE(merged.out.find("deny-pubkey = [\"79be667e"), std::string::npos) << merged.out;
    // The word may appear nowhere in the output: a file with a config key is refused, so printing
    // it would break the reread below.
    EXPECT_EQ(merged.out.find("config"), std::string::npos) << merged.out;

    // What it prints is a configuration that gives itself back.
    const std::string again = dir.write("again.toml", merged.out);
    const run_result reread = print_config({"--config", again});
    ASSERT_EQ(reread.status, 0) << reread.err;
    // Equal to the byte, so key order, quoting and the non-ASCII letter in url must all survive a
    // second pass.
    EXPECT_EQ(reread.out, merged.out);

    // Without the file, only the command line's options.
    const run_result flags = print_config({"--db", "d", "--search"});
    ASSERT_EQ(flags.status, 0) << flags.err;
    // The whole output is compared: options left at their defaults are not printed, and a flag
    // without a value is printed as true.
    EXPECT_EQ(lines_of(flags.out), (std::vector<std::string>{"db = \"d\"", "search = true"}));
}

TEST(RelayConfig, FaultsOfTheFileNameTheKeyAndTheLine) {
    scratch_dir dir;
    struct fault {
        // A string_view because one of the texts holds a NUL, at which a plain C string would end.
        std::string_view text;
        const char *message; // after "FILE:"
    } faults[] = {
        {"db = \"d\"\nmax-filter = 3\n", "2: unknown key 'max-filter'"},
        {"db = \"d\"\n\nmax-filters = \"3\"\n", "3: 'max-filters' needs an integer"},
        {"auth-required = 1\n", "1: 'auth-required' needs true or false"},
        {"db = \"d\"\nallow-kind = [1, \"7\"]\n", "2: 'allow-kind' needs an array of integers"},
        {"allow-kind = 1\n", "1: 'allow-kind' needs an array of integers"},
        {"stream-from = \"ws://a\"\n", "1: 'stream-from' needs an array of strings"},
        {"db = 7\n", "1: 'db' needs a string"},
        {"db = \"d\"\n[limits]\nmax-filters = 3\n", "2: unknown key 'limits'"},
        {"config = \"other.toml\"\n", "1: unknown key 'config'"},
        {"db = \"\u00e9\"\n# \u00e7\nmax-filters = 3\n\u00a1 = 1\n",
         "4: a character other than ASCII outside a string or comment"},
        {"db = \"\u00e9\"\nmax-filters = {a = 1}\n",
         "2: with characters other than ASCII, only comments and key = value lines"},
        {"db = \"d\"\nurl = \"ws://a\"\0\"\n"sv, "2: a NUL byte"},
        {"db = \"d\"\ndb = \"e\"\n", "2: "},     // twice
        {"db = \"d\"\nmax-filters = \n", "2: "}, // not TOML
    };
    for (const fault &f : faults) {
        const std::string file = dir.write("bad.toml", std::string(f.text));
        const run_result r = print_config({"--config", file});
        EXPECT_EQ(r.status, 2) << f.text;
        // The expected text starts with the line number, counted from 1 with blank lines and
        // comments included. Where it is only "2: ", the line is checked and the wording left
        // open.
        EXPECT_NE(r.err.find(file + ":" + f.message), std::string::npos) << f.text << r.err;
        // A faulty file prints nothing, not even the keys read before the fault.
        EXPECT_TRUE(r.out.empty()) << f.text;
    }
    // A value of the right type is still checked as the option's would be.
    const run_result range =
        print_config({"--config", dir.write("r.toml", "db = \"d\"\nmax-filters = 0\n")});
    // 0 is an integer, so it passes the type check and is refused for its range; the message then
    // names the option with its dashes.
    EXPECT_EQ(range.status, 2);
    EXPECT_NE(range.err.find("--max-filters"), std::string::npos) << range.err;
    EXPECT_EQ(print_config({"--config", dir.path("missing.toml")}).status, 2);
    // The first element spells out its type because the loop cannot deduce one from nested braces
    // alone.
    for (const std::vector<std::string> &peers :
         {std::vector<std::string>{"--stream-from", "http://127.0.0.1:1"},
          {"--sync-from", "127.0.0.1:1"},
          {"--peer-filter", R"({"limit":1})"},
          {"--peer-filter", "[]"}}) {
        // A db is given so that the peer option is what gets refused.
        std::vector<std::string> args = {"--db", "d"};
        args.insert(args.end(), peers.begin(), peers.end());
        const run_result r = print_config(args);
        EXPECT_EQ(r.status, 2) << peers[1];
        EXPECT_NE(r.err.find(peers[0]), std::string::npos) << r.err;
    }
}

} // namespace
