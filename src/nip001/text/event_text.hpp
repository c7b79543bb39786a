// Events that arrive as JSON text. Every path that starts from text (one
// event, the batch, the tool) goes through these, so the rules that only the
// text can show live here and nowhere else:
//   1. no string holds U+0000, as the escape \u0000 or as a raw byte 0 (and
//      a byte 0 outside a string is not JSON either): cJSON ends a string at
//      its first NUL, so a tree would carry, hash and verify the cut string
//      while other readers show the whole one;
//   2. the text is exactly one JSON value, with only JSON whitespace around it;
//   3. it is JSON as RFC 8259 has it, where cJSON is more lenient (see
//      json_lexical.hpp): no byte-order mark, no raw control byte in a
//      string, no leading zero in a number;
// and then the parsed event gets the rules of nostr_validate_event. The text
// rules give -30.
#pragma once

#include <cstddef>
#include <optional>

namespace nostr::detail {

// Rule 1 alone, on len bytes. Follows strings as cJSON does (a backslash
// escapes the next byte), so on any text cJSON accepts it finds exactly the
// strings cJSON reads, member names included.
bool text_holds_nul(const char *text, std::size_t len) noexcept;

// Rules 1 and 3 alone on len bytes, for a text that holds an event (a whole
// message, say): 0 or -30.
int check_event_text(const char *text, std::size_t len) noexcept;

// Which parser reads the text: any means the scanner where it decides (see
// text_scan.hpp), then the one-pass parser where it decides, cJSON for the
// rest; cjson_only is the reference that tests and the differential fuzz
// target hold the other paths to.
enum class text_path { any, cjson_only };

// The whole text path for one event of len bytes: the text rules, then full
// validation, with this thread's cache of author keys. A null text gives -30.
int validate_event_text(const char *text, std::size_t len,
                        text_path path = text_path::any) noexcept;

// The one-pass parser's result where it decides (simdjson accepts the text),
// nothing where the cJSON path must. For tests.
std::optional<int> validate_event_text_one_pass(const char *text, std::size_t len) noexcept;

// The scanner's result where it decides, nothing where the other paths must.
// For tests.
std::optional<int> validate_event_text_scan(const char *text, std::size_t len) noexcept;

} // namespace nostr::detail
