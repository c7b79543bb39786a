// Where an event's own text lies in an EVENT message, so that a relay can
// keep and check the event as its sender wrote it.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace nostr::detail {

// For a message that parsed as a client's EVENT and whose verb is written
// "EVENT": the bytes from after the comma that follows the verb to before the
// closing bracket, without the white space around. {0, 0} when the verb is
// not written so. The span is only located, not parsed: its text is the
// event whenever it is one JSON value.
std::pair<std::size_t, std::size_t> event_span(std::string_view message) noexcept;

} // namespace nostr::detail
