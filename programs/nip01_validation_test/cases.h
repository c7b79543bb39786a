/* The ten cases of the suite. Each prints its own header and report and
 * returns 1 when it passed, 0 when it failed. */
#ifndef NIP01_VALIDATION_TEST_CASES_H
#define NIP01_VALIDATION_TEST_CASES_H

/* Titles: the text of each case's header and of its PASS/FAIL line. */
#define TITLE_VALID_EVENT_1 "Valid Event from nak - Basic"
#define TITLE_VALID_EVENT_WITH_TAGS "Valid Event with Tags"
#define TITLE_VALID_METADATA_EVENT "Valid Metadata Event (Kind 0)"
#define TITLE_MISSING_ID_FIELD "Missing Required Field - ID"
#define TITLE_INVALID_PUBKEY_LENGTH "Invalid Pubkey Length"
#define TITLE_INVALID_KIND_NEGATIVE "Invalid Kind - Negative Value"
#define TITLE_INVALID_TAGS_NOT_ARRAY "Invalid Tags - Not Array"
#define TITLE_WRONG_EVENT_ID "Wrong Event ID - Cryptographic Test"
#define TITLE_INVALID_SIGNATURE "Invalid Signature - Cryptographic Test"
#define TITLE_INTEGRATION_WITH_EVENT_CREATION "Integration Test - Validate Our Own Created Event"

/* Valid events through the structure check, the signature check and full validation. */
int test_valid_event_1(void);
int test_valid_event_with_tags(void);
int test_valid_metadata_event(void);

/* Events broken in one member, through the structure check alone. */
int test_missing_id_field(void);
int test_invalid_pubkey_length(void);
int test_invalid_kind_negative(void);
int test_invalid_tags_not_array(void);

/* Well-shaped events whose id or signature is wrong. */
int test_wrong_event_id(void);
int test_invalid_signature(void);

/* An event the library creates and signs, through full validation. */
int test_integration_with_event_creation(void);

#endif
