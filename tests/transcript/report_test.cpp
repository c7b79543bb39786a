/*
 * Checks what the reporting functions of report.h print, by capturing standard output around the
 * calls and comparing the whole text. The first test also follows the two global counters, which
 * the header and result calls advance; the others cover how JSON values and null pointers are
 * shown.
 */
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr_raii.hpp"

extern "C" {
#include "report.h"
}

namespace {

using nostr::detail::json_ptr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Report, HeadersNumberTheCasesAndAnyNonZeroResultPasses) {
    // The counters are global and keep their values between tests, so the header numbers below are
    // fixed only after this reset.
    test_count = 0;
    passed_tests = 0;
    CaptureStdout();
    print_test_header("first");
    // 2 rather than 1, to show that only zero counts as a failure.
    print_test_result(2, "first");
    print_test_header("second");
    print_test_result(0, "second");
    EXPECT_EQ(GetCapturedStdout(), "\n=== TEST 1: first ===\n"
                                   "✅ PASS: first\n"
                                   "\n=== TEST 2: second ===\n"
                                   "❌ FAIL: second\n");
    EXPECT_EQ(test_count, 2);
    EXPECT_EQ(passed_tests, 1);
}

TEST(Report, JsonComparisonPrintsBothValuesIndented) {
    // The array comes out on one line and the object over several, indented with tabs.
    json_ptr expected(cJSON_Parse(R"([["a","b"]])"));
    json_ptr actual(cJSON_Parse(R"({"k":1,"s":"x"})"));
    CaptureStdout();
    print_json_comparison("Tags", expected.get(), actual.get());
    EXPECT_EQ(GetCapturedStdout(), "Tags Expected JSON:\n[[\"a\", \"b\"]]\n"
                                   "Tags Actual JSON:\n{\n\t\"k\":\t1,\n\t\"s\":\t\"x\"\n}\n");
}

TEST(Report, JsonComparisonPrintsNullForMissingValues) {
    json_ptr expected(cJSON_Parse("[1]"));
    CaptureStdout();
    print_json_comparison("One", expected.get(), nullptr);
    // Both sides may be null, and each then prints as NULL.
    print_json_comparison("None", nullptr, nullptr);
    EXPECT_EQ(GetCapturedStdout(), "One Expected JSON:\n[1]\nOne Actual JSON:\nNULL\n"
                                   "None Expected JSON:\nNULL\nNone Actual JSON:\nNULL\n");
}

} // namespace
