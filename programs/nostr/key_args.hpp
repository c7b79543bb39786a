// Public keys and event IDs on the command line: 64 hex characters or the
// matching NIP-19 text (npub for a public key, note for an event ID), so that
// whatever a client shows can be pasted. Every option that takes one goes
// through here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"

namespace nostr_tool {

using bytes32 = std::array<unsigned char, 32>;

// 64 hex digits of either case, or an npub.
std::optional<bytes32> parse_public_key(std::string_view text);
// 64 hex digits of either case, or a note.
std::optional<bytes32> parse_event_id(std::string_view text);

// Whether text is an nsec (in either case), which must never be published.
bool is_nsec(std::string_view text);

// The value of --name as a public key or event ID; nothing when the option is
// absent. On a refused value, error says what the option needs (never the
// value) and the result is nothing.
std::optional<bytes32> public_key_option(const parsed_args &args, std::string_view name,
                                         std::string &error);
std::optional<bytes32> event_id_option(const parsed_args &args, std::string_view name,
                                       std::string &error);

} // namespace nostr_tool
