// Text from a relay, made safe to print on a terminal: a NOTICE or CLOSED
// reason holding ESC, BEL, CR or LF could clear the screen, ring the bell or
// forge lines of our own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nostr_tool {

// text with every control character escaped: C0 controls and DEL as \xNN
// (\n, \r and \t by name), C1 controls and the bidirectional overrides and
// isolates as \uNNNN, bytes that are not UTF-8 as \xNN, and the backslash
// doubled so that an escape in the text cannot pass for one of ours. At most
// max_bytes of text are shown; a longer one ends in "... (N bytes)".
std::string terminal_text(std::string_view text, std::size_t max_bytes = 1000);

} // namespace nostr_tool
