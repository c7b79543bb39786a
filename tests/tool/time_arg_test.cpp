// Times as typed: seconds, dates, ages; and the commands that take them.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "time_arg.hpp"
#include "tool_runner.hpp"

namespace {

// The current time is passed in as now, so the ages have exact answers that do not depend on when
// the test runs.
TEST(ToolTime, SecondsDatesAndAges) {
    constexpr std::int64_t now = 1767225600; // 2026-01-01T00:00:00Z
    // This is 2^53, up to which a double holds every whole number. The last row is one above it
    // and must be refused.
    constexpr std::int64_t max = 9'007'199'254'740'992;
    struct row {
        const char *typed;
        std::int64_t want; // -1: refused
    };
    // The first date is 364 days after now: 1767225600 + 364 * 86400 = 1798675200. The time 08:30
    // adds 30600, and :15 another 15.
    const row rows[] = {
        {"1700000000", 1700000000},
        {"0", 0},
        {"now", now},
        {"30s", now - 30},
        {"15m", now - 900},
        {"2h", now - 7200},
        {"7d", now - 604800},
        {"1w", now - 604800},
        {"0h", now},
        {"2026-12-31", 1798675200},
        {"2026-12-31T08:30", 1798705800},
        {"2026-12-31 08:30:15", 1798705815},
        {"2026-12-31T08:30:15Z", 1798705815},
        {"1970-01-01", 0},
        {"2026-02-31", -1}, // no such day
        {"2026-13-01", -1},
        {"2026-12-31T24:00", -1},
        {"2026-12-31T08", -1},
        {"2026-12-31x", -1},
        {"26-12-31", -1},
        {"2h30m", -1},
        {"h", -1},
        {"-5", -1},
        {"1.5", -1},
        {"2y", -1},
        {"soon", -1},
        {"", -1},
        {"9007199254740993", -1},
    };
    for (const row &r : rows) {
        // A refusal becomes -1, which cannot be mistaken for an accepted time because the least
        // allowed here is 0.
        const std::optional<std::int64_t> t = nostr_tool::parse_time(r.typed, now, 0, max);
        EXPECT_EQ(t.value_or(-1), r.want) << r.typed;
    }
    EXPECT_FALSE(nostr_tool::parse_time("0", now, 1, max)); // below the option's least
}

TEST(ToolTime, EventAndReqTakeDatesAndAges) {
    const std::string key = tool_test::nip06_vectors()[0].private_key;
    const tool_test::run_result dated = tool_test::run_tool(
        {"event", "--created-at", "2026-12-31T08:30"}, {"", {{"NOSTR_SECRET_KEY", key}}});
    ASSERT_EQ(dated.status, 0) << dated.err;
    auto event = tool_test::parse(dated.out);
    // The number comes back as a double; this value is far below 2^53, so comparing for equality
    // is exact.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "created_at")), 1798705800.0);
    const tool_test::run_result aged =
        tool_test::run_tool({"event", "--created-at", "1h"}, {"", {{"NOSTR_SECRET_KEY", key}}});
    auto older = tool_test::parse(aged.out);
    const double at = cJSON_GetNumberValue(cJSON_GetObjectItem(older.get(), "created_at"));
    // The clock is read after the tool has ended, so the tool's own "an hour ago" can be earlier
    // than this but not later.
    const double expected = static_cast<double>(std::time(nullptr) - 3600);
    EXPECT_LE(at, expected);
    EXPECT_GT(at, expected - 600); // a generous bound for a slow machine
    const tool_test::run_result bad =
        tool_test::run_tool({"req", "--since", "yesterday", "ws://127.0.0.1:1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--since needs seconds since 1970, a date"), std::string::npos)
        << bad.err;
}

} // namespace
