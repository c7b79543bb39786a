/*
 * Runs the verify command on files of one event per line and compares its exit status, report and
 * error text with what the input calls for. The inputs are built from a valid event and damaged
 * copies of it, so the failing lines and their codes are known beforehand. Status 0 means that all
 * events were valid, 1 that some were not, and 2 that the command line, an input file or memory
 * failed. Larger inputs check that the report is the same for every number of jobs tried, and that
 * a shortage of memory is never taken for a bad event. The last test turns to the top-level
 * command line.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "tool_runner.hpp"

namespace {

using tool_test::lines_of;
using tool_test::make_event;
using tool_test::run_tool;
using tool_test::scratch_dir;
using tool_test::with_member;

// Builds the text expected for a failing line, with the message taken from the library so that the
// two cannot drift apart.
std::string failure(unsigned line, int code) {
    return "line " + std::to_string(line) + ": " + std::to_string(code) + " " +
           nostr_strerror(code);
}

// Builds a line of the closing summary, which counts the failures of one code.
std::string tally(int code, unsigned n) {
    return "  " + std::to_string(code) + " " + nostr_strerror(code) + ": " + std::to_string(n);
}

// The result has 16 * 8 = 128 hex digits, the length of a real signature. The event therefore
// stays well formed and fails on the signature itself, with -33.
std::string bad_signature(const std::string &event) {
    std::string sig;
    for (int i = 0; i < 16; ++i)
        sig += "deadbeef";
    return with_member(event, "sig", "\"" + sig + "\"");
}

TEST(ToolVerify, ReportsEveryBadLineAndSumsUpByCode) {
    std::string valid = make_event(1, "first");
    std::string big = make_event(1, std::string(1'000'000, 'x')); // 1 MB: still an event
    ASSERT_GT(big.size(), 1'000'000u);
    // The length is given because the text begins with a NUL byte, at which a plain C string would
    // end.
    std::string garbage("\x00\xff\xfe{\x01\x02\x89PNG", 10);
    // One byte more than the limit of 4194304.
    std::string too_long(4 * 1024 * 1024 + 1, 'a');
    // Exactly at the limit: checked, and a JSON string is not an event.
    std::string at_limit = "\"" + std::string(4 * 1024 * 1024 - 2, 'a') + "\"";
    std::string input = valid + "\n" +                               // 1
                        "\n" +                                       // 2: empty, skipped
                        bad_signature(valid) + "\n" +                // 3
                        "not json at all\n" +                        // 4
                        " \t\r\n" +                                  // 5: blank, skipped
                        big + "\n" +                                 // 6
                        garbage + "\n" +                             // 7
                        with_member(valid, "kind", "70000") + "\n" + // 8
                        too_long + "\n" +                            // 9
                        at_limit + "\n" +                            // 10
                        make_event(0, "last, no newline");           // 11
    scratch_dir dir;
    auto result = run_tool({"verify", dir.write("mixed.jsonl", input)});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // Failures come in input order, then the totals, then the tallies by code. The line that is
    // too long counts as invalid but has no code, so it gets a tally of its own: 3 + 1 + 1 + 1 =
    // 6.
    std::vector<std::string> expected = {
        failure(3, -33),
        failure(4, -30),
        failure(7, -30),
        failure(8, -35),
        "line 9: longer than 4194304 bytes, not checked",
        failure(10, -30),
        "9 events read, 3 valid, 6 invalid",
        tally(-30, 3),
        tally(-33, 1),
        tally(-35, 1),
        "  longer than 4194304 bytes: 1",
    };
    EXPECT_EQ(lines_of(result.out), expected);
}

TEST(ToolVerify, AllValidExitsZeroFromFileOrStandardInput) {
    std::string input;
    // The lines end in "\r\n", so this also checks that a carriage return after an event does no
    // harm.
    for (int i = 0; i < 5; ++i)
        input += make_event(1, "note " + std::to_string(i)) + "\r\n";
    scratch_dir dir;
    std::string file = dir.write("good.jsonl", input);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"verify", file}, {"verify"}, {"verify", "-"}, {"verify", "--jobs", "2", file}}) {
        // The input is supplied on standard input in each case, though two of the commands name
        // the file; a tool that read both would report 10 events.
        auto result = run_tool(args, {input});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "5 events read, 5 valid, 0 invalid\n");
    }
    // No events at all counts as success, not as an input error.
    auto empty = run_tool({"verify"}, {""});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "0 events read, 0 valid, 0 invalid\n");
}

TEST(ToolVerify, OutputDoesNotDependOnTheNumberOfJobs) {
    std::string valid = make_event(1, "base");
    // One valid event and four that each fail with a different code.
    std::vector<std::string> kinds = {valid, bad_signature(valid), "{",
                                      with_member(valid, "id", "\"" + std::string(64, '0') + "\""),
                                      with_member(valid, "tags", "[1]")};
    std::string input;
    // Since 7 and 5 have no common factor, every five lines in a row hold each kind once, in the
    // order 0, 2, 4, 1, 3. That makes 60 lines of each kind, 240 of them failing.
    for (int i = 0; i < 300; ++i)
        input += kinds[(i * 7) % kinds.size()] + "\n";
    scratch_dir dir;
    std::string file = dir.write("many.jsonl", input);
    // The run with a single job is the reference for the others.
    auto single = run_tool({"verify", "--jobs", "1", file});
    EXPECT_EQ(single.status, 1);
    // 240 failures, then the summary: a total and four codes.
    EXPECT_EQ(lines_of(single.out).size(), 240u + 5u);
    for (const char *jobs : {"3", "8", "0"}) {
        auto result = run_tool({"verify", "--jobs", jobs, file});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, single.out) << "--jobs " << jobs;
    }
}

TEST(ToolVerify, LinesKeepTheirOrderAcrossManyBatches) {
    // More lines than one batch holds, and more bytes: 34 lines of 1 MB.
    std::string valid = make_event(1, "v");
    std::string bad_kind = with_member(valid, "kind", "1.5");
    std::string big_string = "\"" + std::string(1'000'000, 'b') + "\"";
    std::string input;
    unsigned expected_valid = 0;
    unsigned expected_lines = 0;
    for (unsigned i = 1; i <= 40'000; ++i) {
        if (i > 20'000 && i <= 20'034) {
            input += big_string; // -30
        } else if (i % 1000 == 0) {
            input += valid;
            ++expected_valid;
        } else {
            input += i % 3 == 0 ? "[]" : bad_kind;
        }
        input += "\n";
        ++expected_lines;
    }
    scratch_dir dir;
    std::string file = dir.write("long.jsonl", input);
    auto single = run_tool({"verify", "--jobs", "1", file});
    ASSERT_EQ(single.status, 1);
    std::vector<std::string> lines = lines_of(single.out);
    unsigned failures = expected_lines - expected_valid;
    // Makes sure that the loop and the summary line after it stay within the vector.
    ASSERT_GE(lines.size(), failures + 1);
    unsigned previous = 0;
    for (unsigned i = 0; i < failures; ++i) {
        // Skips the five characters of "line "; stoul then stops at the colon.
        unsigned number = static_cast<unsigned>(std::stoul(lines[i].substr(5)));
        // Strictly rising numbers rule out lines that are swapped or reported twice, and the next
        // check rules out a valid line being reported.
        ASSERT_GT(number, previous) << lines[i];
        ASSERT_NE(number % 1000, 0u) << lines[i];
        previous = number;
    }
    // The summary follows directly after the last failure.
    EXPECT_EQ(lines[failures], std::to_string(expected_lines) + " events read, " +
                                   std::to_string(expected_valid) + " valid, " +
                                   std::to_string(failures) + " invalid");
    for (const char *jobs : {"3", "0"}) {
        auto result = run_tool({"verify", "--jobs", jobs, file});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out == single.out) << "--jobs " << jobs; // too long to print
    }
}

TEST(ToolVerify, SeveralFilesAreNamedAndAMissingOneIsAnInputError) {
    std::string valid = make_event(1, "a");
    scratch_dir dir;
    // Line numbers start again in each file: the bad line is the second here and the first in the
    // other file.
    std::string a = dir.write("a.jsonl", valid + "\n{\n");
    std::string b = dir.write("b.jsonl", "[]\n" + valid + "\n");
    std::string missing = dir.path("missing.jsonl");

    auto both = run_tool({"verify", a, b});
    EXPECT_EQ(both.status, 1);
    // With more than one file, each failure starts with the file's path, while the totals and
    // tallies cover all files together.
    EXPECT_EQ(lines_of(both.out),
              (std::vector<std::string>{a + ": " + failure(2, -30), b + ": " + failure(1, -30),
                                        "4 events read, 2 valid, 2 invalid", tally(-30, 2)}));

    // The missing file stands in the middle, to show that the one after it is still read.
    auto with_missing = run_tool({"verify", a, missing, b});
    EXPECT_EQ(with_missing.status, 2); // an input error outranks invalid events
    EXPECT_EQ(with_missing.err,
              "nostr verify: cannot open " + missing + ": No such file or directory\n");
    EXPECT_EQ(with_missing.out, both.out); // the other files are still checked

    auto only_valid_and_missing = run_tool({"verify", missing});
    EXPECT_EQ(only_valid_and_missing.status, 2);
    // An empty name gives the path of the directory itself. The error expected is about reading,
    // not about opening as for the missing file.
    auto directory = run_tool({"verify", dir.path("")});
    EXPECT_EQ(directory.status, 2);
    EXPECT_NE(directory.err.find("cannot read"), std::string::npos) << directory.err;
}

TEST(ToolVerify, JsonGivesAnObjectPerFailingLineAndASummary) {
    std::string valid = make_event(1, "a");
    scratch_dir dir;
    // The third line is nothing but spaces, yet it is not skipped as blank: being one byte over
    // the limit, it is reported as too long and counted as read.
    std::string a = dir.write("a.jsonl", valid + "\n" + bad_signature(valid) + "\n" +
                                             std::string(4 * 1024 * 1024 + 1, ' ') + "\n");
    // A JSON string holding an escaped quote, a control byte and a byte that is not valid UTF-8.
    // None of this may spoil the tool's own JSON.
    std::string b = dir.write("b.jsonl", "\"quote\\\" and \x01 \xff\"\n");
    auto one = run_tool({"verify", "--json", a});
    EXPECT_EQ(one.status, 1);
    // With a single file there is no "file" member. The line that is too long has code -1 and is
    // counted under "too_long", not in the "codes" array.
    EXPECT_EQ(lines_of(one.out),
              (std::vector<std::string>{
                  R"({"line":2,"code":-33,"message":"Event has invalid signature"})",
                  R"({"line":3,"code":-1,"message":"longer than 4194304 bytes, not checked"})",
                  R"({"read":3,"valid":1,"invalid":2,"too_long":1,"codes":[)"
                  R"({"code":-33,"message":"Event has invalid signature","count":1}]})"}));

    auto two = run_tool({"verify", "--json", a, b});
    EXPECT_EQ(two.status, 1);
    std::vector<std::string> lines = lines_of(two.out);
    // Two failures from the first file, one from the second, and the summary. The failure at index
    // 2 is therefore the second file's.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], R"({"file":")" + b +
                            R"(","line":1,"code":-30,"message":"Event has invalid structure"})");
    // Each line must parse as an object on its own, so that a reader can take the output line by
    // line.
    for (const std::string &line : lines) {
        auto object = tool_test::parse(line);
        EXPECT_TRUE(cJSON_IsObject(object.get())) << line;
    }

    // The braces fill the first member of run_options, so the event arrives on standard input.
    auto clean = run_tool({"verify", "--json"}, {valid + "\n"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, R"({"read":1,"valid":1,"invalid":0,"too_long":0,"codes":[]})"
                         "\n");
}

// Out of memory, as a user with a limited address space meets it: many
// threads and batches of events under `ulimit -v`. The tool either checks
// everything or stops with exit 2 and one line saying so; it never reports a
// valid event as invalid, and it never dies of an exception.
TEST(ToolVerify, RunningOutOfMemoryNeverMakesAnEventInvalid) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit";
#endif
    if (std::getenv("NOSTR_TOOL_VALGRIND") != nullptr) GTEST_SKIP() << "not under valgrind";
    const std::string valid = make_event(1, "one of many");
    std::string input;
    for (int i = 0; i < 40'000; ++i)
        input += valid + "\n";
    scratch_dir dir;
    const std::string file = dir.write("many.jsonl", input);
    // The limits are in KiB, roughly 390 and 244 MiB.
    for (const unsigned long limit : {400'000ul, 250'000ul}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        tool_test::run_options options;
        options.address_space_kib = limit;
        auto result = run_tool({"verify", "--jobs", "64", file}, options);
        // All events in the file are valid, so any failure line would be a false report. The
        // message is cut to 300 characters because the output could run to thousands of lines.
        EXPECT_EQ(result.out.find("line "), std::string::npos) << result.out.substr(0, 300);
        // Either outcome will do, since which one occurs depends on the system, but a success must
        // account for all 40000 events.
        if (result.status == 0) {
            EXPECT_EQ(result.out, "40000 events read, 40000 valid, 0 invalid\n");
        } else {
            EXPECT_EQ(result.status, 2) << result.err;
            EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
            EXPECT_NE(result.err.find("out of memory"), std::string::npos) << result.err;
        }
    }
}

// The address-space limits around the point where a worker thread's first
// allocation fails: wherever that falls, the tool ends with exit 0 or 2, never
// by a signal (the JSON parser's one-time set-up used to throw there, inside
// code that may not throw).
TEST(ToolVerify, WorkerThreadsOutOfMemoryExitTwoNeverAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit";
#endif
    if (std::getenv("NOSTR_TOOL_VALGRIND") != nullptr) GTEST_SKIP() << "not under valgrind";
    const std::string valid = make_event(1, "one of a few");
    std::string input;
    for (int i = 0; i < 2'000; ++i)
        input += valid + "\n";
    scratch_dir dir;
    const std::string file = dir.write("few.jsonl", input);
    int checked = 0;
    // Set by the first run that gets as far as the tool itself, and never cleared.
    bool loads = false;
    // From 20000 to 100000 KiB in steps of 250, which makes 321 runs; the small step is there to
    // hit the narrow range in which a thread's allocation fails.
    for (unsigned long limit = 20'000; limit <= 100'000; limit += 250) {
        tool_test::run_options options;
        options.address_space_kib = limit;
        auto result = run_tool({"verify", "--jobs", "6", file}, options);
        // Below some limit the program cannot even load (the shell's 127), or a
        // system library's start-up code gives up before main: not the tool's.
        if (!loads && (result.signaled || result.status == 127)) continue;
        // From here on, a signal or a status of 127 at a higher limit is a failure and no longer
        // skipped.
        loads = true;
        // Ends the test at the first death by signal, while a wrong status below lets the
        // remaining limits run.
        ASSERT_FALSE(result.signaled) << "ulimit -v " << limit << ": " << result.err;
        if (result.status == 0)
            ++checked;
        else
            EXPECT_EQ(result.status, 2) << "ulimit -v " << limit << ": " << result.err;
    }
    // Without this, the test would also pass if every run was skipped or ended with 2.
    EXPECT_GT(checked, 0) << "no limit in the range let the tool work";
}

TEST(ToolVerify, UsageErrorsAndHelp) {
    // A missing value, a value that is no number, a negative one, and unknown options in long and
    // short form.
    for (const auto &args : std::vector<std::vector<std::string>>{{"verify", "--jobs"},
                                                                  {"verify", "--jobs", "many"},
                                                                  {"verify", "--jobs=-1"},
                                                                  {"verify", "--bogus"},
                                                                  {"verify", "-x"}}) {
        auto result = run_tool(args);
        EXPECT_EQ(result.status, 2) << args.back();
        // Standard output stays empty, so a script reading it does not take an error for a report.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
    // The message names the option without the "=1" that came with it.
    EXPECT_EQ(run_tool({"verify", "--bogus=1"}).err,
              "nostr verify: unknown option '--bogus' (see 'nostr verify --help')\n");
    auto help = run_tool({"verify", "--help"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match at the start alone, so this tests how the text
    // begins.
    EXPECT_EQ(help.out.rfind("Usage: nostr verify", 0), 0u);
}

// Covers what is handled before any command runs: no arguments, help, and a first word that is no
// command.
TEST(ToolCommandLine, CommandsAndTopLevelHelp) {
    auto none = run_tool({});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("Usage: nostr COMMAND"), std::string::npos);
    auto help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    // The line break and the two spaces tie the match to an entry of the list, so a mention
    // elsewhere in the help does not count.
    for (const char *listed : {"\n  verify ", "\n  key generate ", "\n  --version "})
        EXPECT_NE(help.out.find(listed), std::string::npos) << listed;
    auto unknown = run_tool({"frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("nostr: unknown command 'frobnicate'\n", 0), 0u) << unknown.err;
    // A secret pasted as the command is not repeated.
    const std::string secret(64, 'a');
    // These 64 hex digits have the form of a private key. The short word above is quoted back in
    // the message, but this one must not reach the terminal or a log.
    auto pasted = run_tool({secret});
    EXPECT_EQ(pasted.status, 2);
    EXPECT_EQ(pasted.err.find(secret), std::string::npos);
    EXPECT_EQ(pasted.err.rfind("nostr: unknown command (not shown", 0), 0u) << pasted.err;
    for (const char *command : {"event", "id", "key"}) {
        auto sub_help = run_tool({command, "--help"});
        EXPECT_EQ(sub_help.status, 0) << command;
        EXPECT_EQ(sub_help.out.rfind(std::string("Usage: nostr ") + command, 0), 0u) << command;
    }
}

} // namespace
