// Relay URLs as people type them on the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nostr_tool {

// ws:// and wss:// URLs as they are; a bare host name (letters, digits, dots
// and hyphens) as wss://HOST. Anything else gives nothing and, in error, what
// to type instead: host:port and http(s):// URLs would otherwise be tried
// until the time-out.
std::optional<std::string> relay_url(std::string_view text, std::string &error);

// relay_url of each; nothing at the first that is not a relay URL.
std::optional<std::vector<std::string>> relay_urls(const std::vector<std::string_view> &texts,
                                                   std::string &error);

} // namespace nostr_tool
