/* The fixed inputs of the cases. */
#ifndef NIP01_VALIDATION_TEST_FIXTURES_H
#define NIP01_VALIDATION_TEST_FIXTURES_H

extern const char fixture_valid_event_1[];
extern const char fixture_valid_event_with_tags[];
extern const char fixture_valid_metadata_event[];
extern const char fixture_missing_id_field[];
extern const char fixture_invalid_pubkey_length[];
extern const char fixture_invalid_kind_negative[];
extern const char fixture_invalid_tags_not_array[];
extern const char fixture_wrong_event_id[];
extern const char fixture_invalid_signature[];

/* Private key of the events the integration case creates: 32 bytes as hex. */
extern const char integration_private_key_hex[];

#endif
