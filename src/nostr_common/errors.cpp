/*
 * Turns error codes into fixed English messages. error_message first compares a few negentropy
 * codes by name, then tries the table that starts at -60, then the one that starts at 0; gaps and
 * codes outside both give unknown_error. nostr_strerror is the C entry to the same lookup. The
 * strings are static, so they stay valid for the whole run and callers must not free them.
 */
#include "nostr/nostr_common.h"

#include <array>
#include <iterator>

#include "nostr_common/errors.hpp"

namespace {

// Messages for -57 .. 0, indexed by -code; nullptr marks a gap in the table.
constexpr const char *messages[] = {
    "Success",                        //   0
    "Invalid input",                  //  -1
    "Cryptographic operation failed", //  -2
    "Memory allocation failed",       //  -3
    "I/O operation failed",           //  -4
    "Network operation failed",       //  -5
    nullptr,
    nullptr,
    nullptr,
    nullptr,                                 //  -6 .. -9
    "NIP-04 invalid format",                 // -10
    "NIP-04 decryption failed",              // -11
    "NIP-04 buffer too small",               // -12
    "NIP-44: Invalid format",                // -13
    "NIP-44: Decryption failed",             // -14
    "NIP-44: Buffer too small",              // -15
    "NIP-05: Invalid identifier format",     // -16
    "NIP-05: HTTP request failed",           // -17
    "NIP-05: JSON parsing failed",           // -18
    "NIP-05: Name not found in .well-known", // -19
    "NIP-05: Public key mismatch",           // -20
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,                        // -21 .. -29
    "Event has invalid structure",  // -30
    "Event has invalid ID",         // -31
    "Event has invalid public key", // -32
    "Event has invalid signature",  // -33
    "Event has invalid timestamp",  // -34
    "Event has invalid kind",       // -35
    "Event has invalid tags",       // -36
    "Event has invalid content",    // -37
    nullptr,
    nullptr,                                                        // -38 .. -39
    "Message is not a JSON array",                                  // -40
    "Message has an unknown type",                                  // -41
    "Message has wrong elements",                                   // -42
    "Message has an invalid subscription ID",                       // -43
    "Message has a missing or invalid filter",                      // -44
    "Event proof of work is below the difficulty",                  // -45
    "Event commits to a proof-of-work target below the difficulty", // -46
    nullptr,
    nullptr,
    nullptr,                                         // -47 .. -49
    "NIP-49: Not an ncryptsec text",                 // -50
    "NIP-49: Unknown version",                       // -51
    "NIP-49: Wrong password or altered key",         // -52
    "NIP-49: scrypt cost too high",                  // -53
    "NIP-59: Invalid gift wrap",                     // -54
    "NIP-59: Invalid seal",                          // -55
    "NIP-59: Invalid rumor",                         // -56
    "NIP-59: Rumor author is not the seal's signer", // -57
};
// A message is found by its position alone, so a lost or extra slot would shift the ones after it.
// This catches a wrong count but not two entries in the wrong order.
static_assert(std::size(messages) == 58, "one slot for every code from 0 to -57");

// Messages for -60 .. -73, indexed by -60 - code; nullptr marks a gap.
constexpr const char *messages_60[] = {
    "NIP-98: Not a Nostr authorization header", // -60
    "NIP-98: Not an HTTP authorization event",  // -61
    "NIP-98: Event time outside the window",    // -62
    "NIP-98: URL does not match",               // -63
    "NIP-98: Method does not match",            // -64
    "NIP-98: Payload hash does not match",      // -65
    nullptr,
    nullptr,
    nullptr,
    nullptr,                                           // -66 .. -69
    "NIP-46: Not a bunker:// or nostrconnect:// text", // -70
    "NIP-46: Not a remote signing message",            // -71
    "NIP-46: Answer to no request sent",               // -72
    "NIP-46: The remote signer refused or failed",     // -73
};
// Code -73 maps to index 13, the last of the 14 slots. A new code at the end needs its slot and a
// higher count here; the range test in error_message follows the table's size by itself.
static_assert(std::size(messages_60) == 14, "one slot for every code from -60 to -73");

// Stands in for gaps and unlisted codes, so that the lookup has a printable string for them
// instead of nullptr.
constexpr const char unknown_error[] = "Unknown error";

} // namespace

namespace nostr::detail {

const char *error_message(int code) noexcept {
    // These are compared by name ahead of the tables, so their texts win whatever the tables hold
    // at those numbers.
    if (code == NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE) return "Negentropy message is malformed";
    if (code == NOSTR_ERROR_NEGENTROPY_VERSION)
        return "Negentropy peer answered with an unsupported protocol version";
    if (code == NOSTR_ERROR_NEGENTROPY_UNSUPPORTED) return "Relay does not support NIP-77";
    // With 14 slots this lets through -60 down to -73. For example, -62 gives index 2, the time
    // window message, while -66 gives index 6, a gap, and so unknown_error.
    if (code <= -60 && code > -60 - static_cast<int>(std::size(messages_60)))
        return messages_60[-60 - code] != nullptr ? messages_60[-60 - code] : unknown_error;
    // Positive codes, -58, -59 and those below -73 end here. What remains is 0 to -57, so -code is
    // an index from 0 to 57 and the negation can't overflow. The -57 is written out by hand and
    // must move if the first table grows.
    if (code > 0 || code < -57) return unknown_error;
    // For example, -31 reads slot 31, "Event has invalid ID", while -38 reads a gap.
    const char *message = messages[-code];
    return message != nullptr ? message : unknown_error;
}

} // namespace nostr::detail

extern "C" const char *nostr_strerror(int code) {
    return nostr::detail::error_message(code);
}
