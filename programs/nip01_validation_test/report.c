/* Writes the report to standard output and keeps the counters behind the summary. A case raises
   test_count when its header is printed and passed_tests only when its result is a pass, so the
   difference between the two is the number of failures. The macro has to precede the first
   include, or the system headers may not declare strdup. */
#define _POSIX_C_SOURCE 200809L /* strdup */

#include "report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nostr/nostr_common.h"

int32_t test_count = 0;
int32_t passed_tests = 0;

void print_test_header(const char *name) {
    ++test_count;
    printf("\n=== TEST %d: %s ===\n", (int)test_count, name);
}

void print_test_result(int passed, const char *name) {
    if (passed) {
        ++passed_tests;
        printf("✅ PASS: %s\n", name);
    } else {
        printf("❌ FAIL: %s\n", name);
    }
}

void print_json_comparison(const char *label, const cJSON *expected, const cJSON *actual) {
    char *expected_text = expected != NULL ? cJSON_Print(expected) : NULL;
    /* The placeholder is duplicated so that actual_text is heap memory on either branch and can go
       to free below. */
    char *actual_text = actual != NULL ? cJSON_Print(actual) : strdup("NULL");
    printf("%s Expected JSON:\n%s\n", label, expected_text != NULL ? expected_text : "NULL");
    printf("%s Actual JSON:\n%s\n", label, actual_text != NULL ? actual_text : "NULL");
    free(expected_text);
    free(actual_text);
}

void print_expected_and_actual(const char *prefix, expected_code expected, int actual) {
    printf("%sExpected: %s (%d)\n", prefix, expected.name, expected.value);
    printf("%sActual: %d (%s)\n", prefix, actual, nostr_strerror(actual));
}

cJSON *parse_fixture(const char *fixture) {
    cJSON *event = cJSON_Parse(fixture);
    if (event == NULL) printf("❌ JSON Parse Error\n");
    return event;
}
