// An event template, as `nostr event --template` takes it: the members that
// say what the event is (kind, created_at, tags, content); id, pubkey and sig
// are replaced by signing, and other members are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nostr/nostr_raii.hpp"

namespace nostr_tool {

struct event_template {
    std::optional<std::int64_t> kind;
    std::optional<std::int64_t> created_at;
    std::optional<std::string> content;
    nostr::json_ptr tags; // null when the template has none
};

// The template in text (one JSON object); nothing, with error set, when it is
// not an object or a member it takes has the wrong type or range.
std::optional<event_template> read_event_template(std::string_view text, std::string &error);

} // namespace nostr_tool
