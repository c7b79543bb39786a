/*
 * Feeds lines of events to the filter command and compares the printed lines, the --count output
 * and the exit status: 0 for a match, 1 for none, 2 for a usage or file error. The events come
 * from make_event, so expected lines can be compared byte for byte. The last test covers proof of
 * work in the event command.
 */
#include <sys/stat.h>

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

class ToolFilter : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(nostr_init(), NOSTR_SUCCESS); }
};

TEST_F(ToolFilter, PrintsTheMatchingLinesInOrder) {
    const std::string note = make_event(1, "a note", 1000, R"([["t","nostr"]])");
    const std::string reaction = make_event(7, "+", 2000);
    const std::string late_note = make_event(1, "later", 3000);
    // The blank line, the text that is not JSON and the array must be passed over without an error
    // and without reaching the output.
    const std::string input = note + "\n\nnot json\n" + reaction + "\n[1,2]\n" + late_note + "\n";

    struct filter_case {
        const char *filter;
        std::vector<std::string> lines;
    };
    // note was created at 1000, so "since":1001 leaves it out while "until":1000 still includes
    // it. An array matches if one of its filters does, and the lines keep their input order: note
    // precedes reaction although the filter for reaction comes first.
    const filter_case cases[] = {
        {R"({"kinds":[1]})", {note, late_note}},
        {R"({"kinds":[1],"since":1001})", {late_note}},
        {R"({"#t":["nostr"]})", {note}},
        {R"([{"kinds":[7]},{"until":1000}])", {note, reaction}},
        {R"({"search":"ignored"})", {note, reaction, late_note}},
    };
    for (const filter_case &c : cases) {
        auto result = run_tool({"filter", c.filter}, {input});
        EXPECT_EQ(result.status, 0) << c.filter << result.err;
        EXPECT_EQ(lines_of(result.out), c.lines) << c.filter;
        auto counted = run_tool({"filter", "--count", c.filter}, {input});
        EXPECT_EQ(counted.out, std::to_string(c.lines.size()) + "\n") << c.filter;
    }
    // Files are read in order, like standard input.
    scratch_dir dir;
    const std::string first = dir.write("a", late_note + "\n");
    const std::string second = dir.write("b", note + "\n");
    auto both = run_tool({"filter", R"({"kinds":[1]})", first, second});
    EXPECT_EQ(lines_of(both.out), (std::vector<std::string>{late_note, note}));

    auto none = run_tool({"filter", R"({"kinds":[2]})"}, {input});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
}

TEST_F(ToolFilter, VerifyDropsInvalidEvents) {
    std::string forged = make_event(1, "forged", 1000);
    // The replacement has the same length and leaves valid JSON, so only --verify can tell the
    // event from a good one.
    forged.replace(forged.find("forged"), 6, "f0rged"); // the id no longer fits
    const std::string good = make_event(1, "good", 1000);
    const std::string input = forged + "\n" + good + "\n" + forged + "\n" + good + "\n";
    auto all = run_tool({"filter", "{}"}, {input});
    EXPECT_EQ(lines_of(all.out).size(), 4u);
    // With three jobs, events may finish checking out of order; the output must still follow the
    // input and keep the duplicate.
    for (const char *jobs : {"1", "3"}) {
        auto verified = run_tool({"filter", "--verify", "--jobs", jobs, "{}"}, {input});
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_EQ(lines_of(verified.out), (std::vector<std::string>{good, good}));
    }
    auto counted = run_tool({"filter", "--verify", "--count", "{}"}, {forged + "\n"});
    EXPECT_EQ(counted.out, "0\n");
    EXPECT_EQ(counted.status, 1);
}

TEST_F(ToolFilter, RefusesBadFiltersAndOptions) {
    for (const char *bad : {R"({"kinds":"1"})", "not json", "7", R"([{"ids":["ABC"]}])"}) {
        auto result = run_tool({"filter", bad}, {""});
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_NE(result.err.find("nostr filter:"), std::string::npos) << bad;
    }
    EXPECT_EQ(run_tool({"filter"}).status, 2);
    // --jobs is accepted above together with --verify; alone it is refused.
    EXPECT_EQ(run_tool({"filter", "--jobs", "2", "{}"}, {""}).status, 2);
    scratch_dir dir;
    auto missing = run_tool({"filter", "{}", dir.path("none")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

TEST_F(ToolFilter, EventPowMinesAValidEventOfTheDifficulty) {
    scratch_dir dir;
    const std::string key_file = dir.write("key", tool_test::nip06_vectors()[0].private_key + "\n");
    ::chmod(key_file.c_str(), 0600);
    auto made = run_tool({"event", "--pow", "12", "--jobs", "2", "--content", "work",
                          "--created-at", "1700000000", "--sec-file", key_file});
    ASSERT_EQ(made.status, 0) << made.err;
    auto event = tool_test::parse(made.out);
    ASSERT_TRUE(event);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
    // Difficulty 12 means at least 12 leading zero bits in the id. The flag also asks that the
    // event's nonce tag commit to that target, so a lucky id is not enough.
    EXPECT_EQ(nostr_pow_check(event.get(), 12, NOSTR_POW_REQUIRE_COMMITMENT), NOSTR_SUCCESS);
    // An id has 256 bits, so 257 leading zeros are impossible.
    EXPECT_EQ(run_tool({"event", "--pow", "257", "--sec-file", key_file}).status, 2);
    EXPECT_EQ(run_tool({"event", "--jobs", "2", "--sec-file", key_file}).status, 2);
}

} // namespace
