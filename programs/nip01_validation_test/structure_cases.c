/* Events broken in one member: the structure check alone must name the fault. */
#include <stdio.h>

#include "cases.h"
#include "fixtures.h"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "report.h"

/* Parses the fixture, checks its structure and reports the code against the one
 * expected; only that exact code passes. */
static int expect_structure_code(const char *fixture, expected_code expected) {
    cJSON *event = parse_fixture(fixture);
    if (event == NULL) return 0;
    int code = nostr_validate_event_structure(event);
    print_expected_and_actual("", expected, code);
    cJSON_Delete(event);
    return code == expected.value;
}

int test_missing_id_field(void) {
    print_test_header(TITLE_MISSING_ID_FIELD);
    printf("Input Event JSON (missing 'id' field):\n%s\n\n", fixture_missing_id_field);
    return expect_structure_code(fixture_missing_id_field,
                                 EXPECTED_CODE(NOSTR_ERROR_EVENT_INVALID_STRUCTURE));
}

int test_invalid_pubkey_length(void) {
    print_test_header(TITLE_INVALID_PUBKEY_LENGTH);
    /* The fixture's pubkey is 62 characters long; the label has always said 63. */
    printf("Input Event JSON (pubkey too short - 63 chars instead of 64):\n%s\n\n",
           fixture_invalid_pubkey_length);
    return expect_structure_code(fixture_invalid_pubkey_length,
                                 EXPECTED_CODE(NOSTR_ERROR_EVENT_INVALID_PUBKEY));
}

int test_invalid_kind_negative(void) {
    print_test_header(TITLE_INVALID_KIND_NEGATIVE);
    printf("Input Event JSON (kind = -1):\n%s\n\n", fixture_invalid_kind_negative);
    return expect_structure_code(fixture_invalid_kind_negative,
                                 EXPECTED_CODE(NOSTR_ERROR_EVENT_INVALID_KIND));
}

int test_invalid_tags_not_array(void) {
    print_test_header(TITLE_INVALID_TAGS_NOT_ARRAY);
    printf("Input Event JSON (tags is string instead of array):\n%s\n\n",
           fixture_invalid_tags_not_array);
    return expect_structure_code(fixture_invalid_tags_not_array,
                                 EXPECTED_CODE(NOSTR_ERROR_EVENT_INVALID_TAGS));
}
