// Protocol messages read into nostr_message: the core behind
// nostr_message_parse and nostr_message_release.
#pragma once

#include <string_view>

#include "nostr/nip001_message.h"

namespace nostr::detail {

// from is NOSTR_FROM_CLIENT or NOSTR_FROM_RELAY; out is written only on
// success, and then owns the parse until release_message.
int parse_message(std::string_view text, int from, nostr_message &out) noexcept;

// Releases what a parse holds and empties m.
void release_message(nostr_message &m) noexcept;

} // namespace nostr::detail
