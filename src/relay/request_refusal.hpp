// The answer to a client message the relay could not parse or keep. A REQ or COUNT
// whose subscription id is a string is answered with CLOSED under that id,
// naming what is wrong with it (NIP-01, NIP-45), so that the client learns
// which request failed; anything else gets a NOTICE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nostr::detail::relay {

// text: the message as received; code: what nostr_message_parse gave for it.
// The whole frame to send. Throws std::bad_alloc.
std::string refusal_frame(std::string_view text, int code);

// The subscription id of a REQ or COUNT from the first bytes of its text,
// when they hold the verb and the whole id: for a message too large to be
// kept. Nothing otherwise. Throws std::bad_alloc.
std::optional<std::string> subscription_of_head(std::string_view head);

} // namespace nostr::detail::relay
