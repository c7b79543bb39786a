/* Cases that reach the event's cryptography: three valid events that must pass
 * full validation, and two well-shaped events whose id or signature is wrong. */
#include <stdio.h>

#include "cases.h"
#include "fixtures.h"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "report.h"

/* Reports a check that must succeed; prints its failure or success line. */
static int expect_success(int code, const char *failure_line, const char *success_line) {
    print_expected_and_actual("", EXPECTED_CODE(NOSTR_SUCCESS), code);
    printf("%s", code == NOSTR_SUCCESS ? success_line : failure_line);
    return code == NOSTR_SUCCESS;
}

/* Full validation of a valid event must succeed. */
static int expect_valid_event(const char *fixture) {
    cJSON *event = parse_fixture(fixture);
    if (event == NULL) return 0;
    /* This one call stands for the whole check; unlike test_valid_event_1, a failure here does not
       show which stage rejected the event. */
    int code = nostr_validate_event(event);
    print_expected_and_actual("", EXPECTED_CODE(NOSTR_SUCCESS), code);
    cJSON_Delete(event);
    return code == NOSTR_SUCCESS;
}

/* The structure check must pass; then the signature check must give exactly the
 * expected code. */
static int expect_signature_code(const char *fixture, expected_code expected) {
    cJSON *event = parse_fixture(fixture);
    if (event == NULL) return 0;
    /* Stays 0 unless the signature check is reached and its code matches, so an event rejected by
       the structure check fails the case even if that code equals the expected one. */
    int passed = 0;
    int code = nostr_validate_event_structure(event);
    print_expected_and_actual("Structure validation - ", EXPECTED_CODE(NOSTR_SUCCESS), code);
    if (code != NOSTR_SUCCESS) {
        printf("❌ Unexpected structure validation failure\n");
    } else {
        /* The structure check has accepted the event by now, so the code obtained here comes from
           the id or the signature and not from a malformed member. */
        code = nostr_verify_event_signature(event);
        print_expected_and_actual("Crypto verification - ", expected, code);
        /* Compares with the one expected code rather than with success: an event rejected for a
           different reason fails the case too. */
        passed = code == expected.value;
    }
    cJSON_Delete(event);
    return passed;
}

/* Runs the three checks one at a time, from structure to signature to full validation, and stops
   at the first that fails, so the last lines printed name the failing stage. The event is parsed
   once, shared by all three and deleted on the common way out. */
int test_valid_event_1(void) {
    print_test_header(TITLE_VALID_EVENT_1);
    printf("Input Event JSON:\n%s\n\n", fixture_valid_event_1);
    cJSON *event = parse_fixture(fixture_valid_event_1);
    /* The header has already counted this case, so returning 0 makes it show up as a failure in
       the summary. */
    if (event == NULL) return 0;

    printf("Testing Structure Validation...\n");
    int passed =
        expect_success(nostr_validate_event_structure(event), "❌ Structure validation failed\n",
                       "✅ Structure validation passed\n\n");
    if (passed) {
        printf("Testing Cryptographic Verification...\n");
        passed = expect_success(nostr_verify_event_signature(event),
                                "❌ Cryptographic verification failed\n",
                                "✅ Cryptographic verification passed\n\n");
    }
    /* Full validation comes last: if it fails after both separate checks have passed, the fault
       lies in how nostr_validate_event combines them and not in the event. */
    if (passed) {
        printf("Testing Complete Validation...\n");
        int code = nostr_validate_event(event);
        print_expected_and_actual("", EXPECTED_CODE(NOSTR_SUCCESS), code);
        passed = code == NOSTR_SUCCESS;
    }
    cJSON_Delete(event);
    return passed;
}

int test_valid_event_with_tags(void) {
    print_test_header(TITLE_VALID_EVENT_WITH_TAGS);
    printf("Input Event JSON:\n%s\n\n", fixture_valid_event_with_tags);
    return expect_valid_event(fixture_valid_event_with_tags);
}

int test_valid_metadata_event(void) {
    print_test_header(TITLE_VALID_METADATA_EVENT);
    printf("Input Event JSON:\n%s\n\n", fixture_valid_metadata_event);
    return expect_valid_event(fixture_valid_metadata_event);
}

/* 64 zeros have the length and characters of an id, so the structure check should let them
   through; only hashing the event again shows the mismatch. The signature does not fit the zero id
   either, so the case also requires that the id error is the one reported. */
int test_wrong_event_id(void) {
    print_test_header(TITLE_WRONG_EVENT_ID);
    printf("Input Event JSON (ID changed to all zeros):\n%s\n\n", fixture_wrong_event_id);
    return expect_signature_code(fixture_wrong_event_id,
                                 EXPECTED_CODE(NOSTR_ERROR_EVENT_INVALID_ID));
}

/* The id still matches the content here, which leaves the signature as the only fault. Sixteen
   times the eight characters of "deadbeef" gives 128 hex digits, the length of a real signature,
   so the structure check has no reason to reject it. */
int test_invalid_signature(void) {
    print_test_header(TITLE_INVALID_SIGNATURE);
    printf("Input Event JSON (signature changed to invalid hex):\n%s\n\n",
           fixture_invalid_signature);
    return expect_signature_code(fixture_invalid_signature,
                                 EXPECTED_CODE(NOSTR_ERROR_EVENT_INVALID_SIGNATURE));
}
