// What an Authorization value carries, for a server that must read the event
// (its u tag) before it can tell which URL to check it against.
#pragma once

#include <string_view>
#include <vector>

namespace nostr::detail::nip98 {

// The event text inside an Authorization value; empty when the value is not
// the scheme Nostr followed by base64.
std::vector<unsigned char> decode_header(std::string_view value);

} // namespace nostr::detail::nip98
