// NIP-05 identifiers: parsing, the nostr.json document, and the check that
// joins them to a fetch (libcurl's or a caller's).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "nostr/nip005.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip05 {

inline constexpr std::size_t key_hex_size = 65; // 64 digits and the NUL
using key_hex = std::array<char, key_hex_size>;

enum class result {
    ok,
    invalid_argument,   // -1
    invalid_identifier, // -16
    http_failed,        // -17
    bad_document,       // -18
    name_not_found,     // -19
    key_mismatch,       // -20
    memory_failed,      // -3
    no_network,         // -5: a build without libcurl asked to fetch
};

int to_code(result r) noexcept;

// What a failed check found, in words, for nostr_nip05_options.detail.
struct failure {
    char text[NOSTR_NIP05_DETAIL_SIZE] = "";
};

// Sets f's text (when f is not null), printf-style.
void describe(failure *f, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Writes f's text (or "" on success) to options->detail, when it asks for one:
// control characters shown as '?', cut at a UTF-8 character boundary.
void report(const nostr_nip05_options *options, const failure &f, result r) noexcept;

// For the library's own fetch: why the transfer failed or what the status
// means, kept in the body for the check to report.
void describe_fetch(nostr_nip05_body *body, const char *format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

// True when text is a valid local part; writes it in lowercase.
bool parse_name(std::string_view text, std::span<char, NOSTR_NIP05_NAME_SIZE> name) noexcept;

// name@domain split, checked and lowercased, with the document's URL.
bool parse_identifier(std::string_view text, nostr_nip05_identifier &out) noexcept;

// The key listed for name (already lowercase) and, when relays is not null,
// the relay strings listed for that key.
result parse_response(std::string_view name, std::string_view body, key_hex &key, json_ptr *relays,
                      failure *why = nullptr) noexcept;

// True for 64 hex digits of either case; writes them in lowercase.
bool normalise_key(std::string_view text, key_hex &key) noexcept;

// Limits with every 0 replaced by its default; false for a negative field.
bool resolve_options(const nostr_nip05_options *given, nostr_nip05_options &resolved) noexcept;

// The library's own fetch, through libcurl, shaped as a caller's fetch
// callback; null in a build without libcurl.
nostr_nip05_fetch_fn library_fetch() noexcept;

// Parses, fetches once, reads the document and, when expected is given,
// compares keys; a null fetch gives no_network once the identifier and the
// options are checked. key and relays are written only on success.
result check(std::string_view identifier, const nostr_nip05_options *options,
             nostr_nip05_fetch_fn fetch, void *user, const key_hex *expected, key_hex &key,
             json_ptr *relays, failure *why = nullptr) noexcept;

} // namespace nostr::detail::nip05
