// The messages of the result codes: the core behind nostr_strerror.
#pragma once

namespace nostr::detail {

// A static text for any code, "Unknown error" for one the library does not give.
const char *error_message(int code) noexcept;

} // namespace nostr::detail
