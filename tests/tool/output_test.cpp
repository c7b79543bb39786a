// Standard output that cannot be written: a full device is an error with one
// line of explanation, a reader that went away (a pipe into head) a quiet
// exit with status 141.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::lines_of;
using tool_test::make_event;
using tool_test::nip06_vectors;
using tool_test::run_options;
using tool_test::run_tool;

struct command_case {
    std::vector<std::string> args;
    std::string input;
};

std::vector<command_case> commands_with_output() {
    const auto &v = nip06_vectors()[0];
    std::string events;
    for (int i = 0; i < 3; ++i)
        events += make_event(1, std::to_string(i)) + "\n";
    return {
        {{"verify"}, events + "{\n"}, // failures and the summary
        {{"verify", "--json"}, events},
        {{"id"}, events},
        {{"id", "--json"}, events},
        {{"key", "public"}, v.private_key + "\n"},
        {{"key", "from-mnemonic"}, v.mnemonic + "\n"},
        {{"event", "--content", "x"}, v.private_key + "\n"},
        {{"verify", "--help"}, ""},
        {{"--version"}, ""},
    };
}

TEST(ToolOutput, AFullDeviceIsAnErrorWithOneLine) {
    for (const command_case &c : commands_with_output()) {
        run_options options{c.input};
        options.stdout_path = "/dev/full";
        auto result = run_tool(c.args, options);
        EXPECT_EQ(result.status, 2) << c.args[0];
        ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find("cannot write standard output: No space left on device"),
                  std::string::npos)
            << result.err;
    }
}

TEST(ToolOutput, AClosedPipeEndsQuietlyWithStatus141) {
    for (const command_case &c : commands_with_output()) {
        run_options options{c.input};
        options.stdout_broken_pipe = true;
        auto result = run_tool(c.args, options);
        EXPECT_FALSE(result.signaled) << c.args[0];
        EXPECT_EQ(result.status, 141) << c.args[0] << ": " << result.err;
        EXPECT_EQ(result.err, "") << c.args[0];
    }
}

TEST(ToolOutput, ALongReportStopsWhenNobodyReadsIt) {
    // Once a write failed, nothing more is read: neither the bad lines after
    // it (id reports those on standard error) nor the missing file.
    std::string input;
    for (int i = 0; i < 100'000; ++i)
        input += "[]\n";
    tool_test::scratch_dir dir;
    std::string lines = dir.write("bad.jsonl", make_event(1, "x") + "\n" + input);
    std::string missing = dir.path("missing.jsonl");
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"verify", lines, missing},
                                               {"verify", "--json", lines, missing},
                                               {"id", lines, missing},
                                               {"id", "--json", lines, missing}}) {
        run_options options;
        options.stdout_broken_pipe = true;
        auto result = run_tool(args, options);
        EXPECT_EQ(result.status, 141) << args[0];
        EXPECT_EQ(result.err, "") << args[0];
    }
}

} // namespace
