// Writing results that hold secrets.
#pragma once

#include <string_view>

namespace nostr_tool {

// Writes text straight to standard output, past stdio's buffer, so that no
// copy of a secret stays behind in it. False when the write fails.
bool write_stdout_unbuffered(std::string_view text);

} // namespace nostr_tool
