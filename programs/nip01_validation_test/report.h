/* The report every case prints: numbered headers, expected and actual codes,
 * and the PASS/FAIL lines, with the two counters behind the summary. */
#ifndef NIP01_VALIDATION_TEST_REPORT_H
#define NIP01_VALIDATION_TEST_REPORT_H

#include <stdint.h>

#include <cjson/cJSON.h>

/* Cases whose header has been printed. */
extern int32_t test_count;
/* Cases reported as passed. */
extern int32_t passed_tests;

/* A result code as a case expects it, printed by name and value. */
typedef struct {
    const char *name;
    int value;
} expected_code;

#define EXPECTED_CODE(code) ((expected_code){#code, (code)})

/* Counts the case and prints its numbered header after an empty line. */
void print_test_header(const char *name);

/* Counts a pass and prints the PASS or FAIL line of the case. */
void print_test_result(int passed, const char *name);

/* Prints an expected and an actual JSON value one after the other, indented;
 * either may be NULL and is then shown as NULL. */
void print_json_comparison(const char *label, const cJSON *expected, const cJSON *actual);

/* Prints "<prefix>Expected: NAME (value)" and "<prefix>Actual: code (message)". */
void print_expected_and_actual(const char *prefix, expected_code expected, int actual);

/* Parses a fixture; prints the parse error line and returns NULL when it fails. */
cJSON *parse_fixture(const char *fixture);

#endif
