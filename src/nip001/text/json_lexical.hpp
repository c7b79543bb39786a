// What RFC 8259 refuses in a text that cJSON reads anyway. cJSON checks the
// structure and the literals, but takes any byte up to 0x20 as whitespace,
// raw control bytes inside strings, \u with four characters that are not hex
// digits (read as U+0000, which cuts the string), a byte-order mark before the
// value, and numbers in strtod's grammar (01, 1., -.5). Peers' JSON.parse throws on all
// of those, so an event text holding one is not relayed or verified here
// either.
#pragma once

#include <cstddef>

namespace nostr::detail {

// True when the len bytes at text break none of those rules: outside strings
// only space, tab, line feed and carriage return as whitespace, the six
// structural characters, lowercase letters (the literals, which cJSON checks)
// and numbers of the form -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?;
// every string closed, free of bytes below 0x20, and with only JSON's escapes
// (\u with four hex digits). Whether the tokens make
// one value is left to the parser.
bool follows_json_lexically(const char *text, std::size_t len) noexcept;

} // namespace nostr::detail
