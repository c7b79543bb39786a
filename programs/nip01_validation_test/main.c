/* nip01_validation_test: checks the library against fixed NIP-01 events and
 * reports every case on standard output. Exit status 0 when all cases passed. */
#include <stdio.h>

#include "cases.h"
#include "nostr/nostr_common.h"
#include "report.h"

typedef struct {
    int (*run)(void);
    const char *title;
} test_case;

/* The order of the run. */
static const test_case cases[] = {
    {test_valid_event_1, TITLE_VALID_EVENT_1},
    {test_valid_event_with_tags, TITLE_VALID_EVENT_WITH_TAGS},
    {test_valid_metadata_event, TITLE_VALID_METADATA_EVENT},
    {test_missing_id_field, TITLE_MISSING_ID_FIELD},
    {test_invalid_pubkey_length, TITLE_INVALID_PUBKEY_LENGTH},
    {test_invalid_kind_negative, TITLE_INVALID_KIND_NEGATIVE},
    {test_invalid_tags_not_array, TITLE_INVALID_TAGS_NOT_ARRAY},
    {test_wrong_event_id, TITLE_WRONG_EVENT_ID},
    {test_invalid_signature, TITLE_INVALID_SIGNATURE},
    {test_integration_with_event_creation, TITLE_INTEGRATION_WITH_EVENT_CREATION},
};
_Static_assert(sizeof cases / sizeof cases[0] == 10, "the suite has ten cases");

/* Runs every case, whatever the earlier ones gave; returns 1 when all passed. */
static int run_all_cases(void) {
    int all_passed = 1;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int passed = cases[i].run();
        print_test_result(passed, cases[i].title);
        if (!passed) all_passed = 0;
    }
    return all_passed;
}

static void print_summary(int all_passed) {
    printf("\n=== TEST SUMMARY ===\n");
    printf("Total tests: %d\n", (int)test_count);
    printf("Passed: %d\n", (int)passed_tests);
    printf("Failed: %d\n", (int)(test_count - passed_tests));
    /* The verdict follows the cases' results, not the counters. */
    if (all_passed)
        printf("🎉 ALL TESTS PASSED! Event validation implementation is working correctly.\n");
    else
        printf("❌ SOME TESTS FAILED. Please review the output above.\n");
}

int main(void) {
    printf("=== NIP-01 Event Validation Test Suite ===\n");
    printf("Following TESTS POLICY: Shows expected vs actual values, prints entire JSON events\n");
    if (nostr_init() != NOSTR_SUCCESS) {
        printf("❌ Failed to initialize nostr library\n");
        return 1;
    }
    int all_passed = run_all_cases();
    print_summary(all_passed);
    nostr_cleanup();
    return all_passed ? 0 : 1;
}
