/*
 * Pins the numbers and texts of the public error codes. One test walks the named constants beside
 * a parallel list of literal numbers and asks nostr_strerror for each text; the other feeds it
 * numbers outside that list and expects the fallback text. A new code therefore needs a row in
 * named_codes and a number at the same position in expected_values, and must not remain among the
 * unknown values.
 */
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr_common.h"

namespace {

// Pairs a constant from the public header with the text expected for it. The number behind the
// constant is checked separately, against expected_values.
struct code_message {
    int code;
    const char *message;
};

// Every named code with its message, exactly as callers print them.
constexpr code_message named_codes[] = {
    {NOSTR_SUCCESS, "Success"},
    {NOSTR_ERROR_INVALID_INPUT, "Invalid input"},
    {NOSTR_ERROR_CRYPTO_FAILED, "Cryptographic operation failed"},
    {NOSTR_ERROR_MEMORY_FAILED, "Memory allocation failed"},
    {NOSTR_ERROR_IO_FAILED, "I/O operation failed"},
    {NOSTR_ERROR_NETWORK_FAILED, "Network operation failed"},
    {NOSTR_ERROR_NIP04_INVALID_FORMAT, "NIP-04 invalid format"},
    {NOSTR_ERROR_NIP04_DECRYPT_FAILED, "NIP-04 decryption failed"},
    {NOSTR_ERROR_NIP04_BUFFER_TOO_SMALL, "NIP-04 buffer too small"},
    {NOSTR_ERROR_NIP44_INVALID_FORMAT, "NIP-44: Invalid format"},
    {NOSTR_ERROR_NIP44_DECRYPT_FAILED, "NIP-44: Decryption failed"},
    {NOSTR_ERROR_NIP44_BUFFER_TOO_SMALL, "NIP-44: Buffer too small"},
    {NOSTR_ERROR_NIP05_INVALID_IDENTIFIER, "NIP-05: Invalid identifier format"},
    {NOSTR_ERROR_NIP05_HTTP_FAILED, "NIP-05: HTTP request failed"},
    {NOSTR_ERROR_NIP05_JSON_PARSE_FAILED, "NIP-05: JSON parsing failed"},
    {NOSTR_ERROR_NIP05_NAME_NOT_FOUND, "NIP-05: Name not found in .well-known"},
    {NOSTR_ERROR_NIP05_PUBKEY_MISMATCH, "NIP-05: Public key mismatch"},
    {NOSTR_ERROR_EVENT_INVALID_STRUCTURE, "Event has invalid structure"},
    {NOSTR_ERROR_EVENT_INVALID_ID, "Event has invalid ID"},
    {NOSTR_ERROR_EVENT_INVALID_PUBKEY, "Event has invalid public key"},
    {NOSTR_ERROR_EVENT_INVALID_SIGNATURE, "Event has invalid signature"},
    {NOSTR_ERROR_EVENT_INVALID_CREATED_AT, "Event has invalid timestamp"},
    {NOSTR_ERROR_EVENT_INVALID_KIND, "Event has invalid kind"},
    {NOSTR_ERROR_EVENT_INVALID_TAGS, "Event has invalid tags"},
    {NOSTR_ERROR_EVENT_INVALID_CONTENT, "Event has invalid content"},
    {NOSTR_ERROR_MESSAGE_NOT_ARRAY, "Message is not a JSON array"},
    {NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE, "Message has an unknown type"},
    {NOSTR_ERROR_MESSAGE_BAD_ELEMENTS, "Message has wrong elements"},
    {NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID, "Message has an invalid subscription ID"},
    {NOSTR_ERROR_MESSAGE_BAD_FILTER, "Message has a missing or invalid filter"},
    {NOSTR_ERROR_POW_TOO_LOW, "Event proof of work is below the difficulty"},
    {NOSTR_ERROR_POW_TARGET_TOO_LOW,
     "Event commits to a proof-of-work target below the difficulty"},
    {NOSTR_ERROR_NIP49_INVALID_FORMAT, "NIP-49: Not an ncryptsec text"},
    {NOSTR_ERROR_NIP49_UNKNOWN_VERSION, "NIP-49: Unknown version"},
    {NOSTR_ERROR_NIP49_WRONG_PASSWORD, "NIP-49: Wrong password or altered key"},
    {NOSTR_ERROR_NIP49_COST_TOO_HIGH, "NIP-49: scrypt cost too high"},
    {NOSTR_ERROR_NIP59_INVALID_WRAP, "NIP-59: Invalid gift wrap"},
    {NOSTR_ERROR_NIP59_INVALID_SEAL, "NIP-59: Invalid seal"},
    {NOSTR_ERROR_NIP59_INVALID_RUMOR, "NIP-59: Invalid rumor"},
    {NOSTR_ERROR_NIP59_SENDER_MISMATCH, "NIP-59: Rumor author is not the seal's signer"},
    {NOSTR_ERROR_NIP98_INVALID_HEADER, "NIP-98: Not a Nostr authorization header"},
    {NOSTR_ERROR_NIP98_WRONG_KIND, "NIP-98: Not an HTTP authorization event"},
    {NOSTR_ERROR_NIP98_OUTSIDE_WINDOW, "NIP-98: Event time outside the window"},
    {NOSTR_ERROR_NIP98_URL_MISMATCH, "NIP-98: URL does not match"},
    {NOSTR_ERROR_NIP98_METHOD_MISMATCH, "NIP-98: Method does not match"},
    {NOSTR_ERROR_NIP98_PAYLOAD_MISMATCH, "NIP-98: Payload hash does not match"},
    {NOSTR_ERROR_NIP46_INVALID_URI, "NIP-46: Not a bunker:// or nostrconnect:// text"},
    {NOSTR_ERROR_NIP46_INVALID_MESSAGE, "NIP-46: Not a remote signing message"},
    {NOSTR_ERROR_NIP46_UNKNOWN_ID, "NIP-46: Answer to no request sent"},
    {NOSTR_ERROR_NIP46_REFUSED, "NIP-46: The remote signer refused or failed"},
    {NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE, "Negentropy message is malformed"},
    {NOSTR_ERROR_NEGENTROPY_VERSION,
     "Negentropy peer answered with an unsupported protocol version"},
    {NOSTR_ERROR_NEGENTROPY_UNSUPPORTED, "Relay does not support NIP-77"},
};

// Uses EXPECT throughout, so one run reports each code that differs instead of stopping at the
// first.
TEST(Errors, NamedCodesHaveTheirValuesAndMessages) {
    // Position i belongs to named_codes[i]: index 6 is -10, the NIP-04 format error, and index 17
    // is -30, the event structure error. The numbers are written out because a constant compared
    // with itself could not reveal a renumbering, which would break callers that were built
    // against the old values.
    constexpr int expected_values[] = {
        0,   -1,  -2,  -3,  -4,  -5,  -10, -11, -12, -13, -14, -15, -16, -17, -18, -19, -20, -30,
        -31, -32, -33, -34, -35, -36, -37, -40, -41, -42, -43, -44, -45, -46, -50, -51, -52, -53,
        -54, -55, -56, -57, -60, -61, -62, -63, -64, -65, -70, -71, -72, -73, -77, -78, -79};
    // The loop uses one index for both arrays, so a row added to just one of them stops the build
    // here. Two rows in the wrong order still compile and fail in the loop.
    static_assert(std::size(expected_values) == std::size(named_codes));
    for (size_t i = 0; i < std::size(named_codes); ++i) {
        EXPECT_EQ(named_codes[i].code, expected_values[i]);
        // Compares the characters, not the pointers, so the library may keep its texts wherever it
        // likes.
        EXPECT_STREQ(nostr_strerror(named_codes[i].code), named_codes[i].message)
            << "code " << named_codes[i].code;
    }
}

TEST(Errors, EveryOtherValueIsUnknown) {
    // Many of these lie beside the assigned groups, such as -38 and -39 after the last event code,
    // -37. The positive values would catch a lookup that ignores the sign, as 1 would then read
    // like -1. INT_MIN has no positive counterpart in an int, so a lookup that negates its
    // argument would overflow on it.
    std::vector<int> others = {1,   2,   100, INT_MAX, INT_MIN, -38, -39, -47, -48,   -49,
                               -58, -59, -66, -67,     -69,     -74, -76, -80, -1000, INT_MIN + 1};
    // The gap between the last general code, -5, and the first NIP-04 code, -10.
    for (int c = -9; c <= -6; ++c)
        others.push_back(c);
    // The nine numbers between the last NIP-05 code, -20, and the first event code, -30.
    for (int c = -29; c <= -21; ++c)
        others.push_back(c);
    // An unknown code must yield a real string: a null result would fail this comparison too.
    for (int code : others)
        EXPECT_STREQ(nostr_strerror(code), "Unknown error") << "code " << code;
}

} // namespace
