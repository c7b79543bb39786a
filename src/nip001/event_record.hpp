// One event's members as the relay side reads them, found once: its id and
// author as bytes, created_at, kind, its JSON text and its tags as (name,
// value) views. What the store keeps beside each text, what filters match
// and what the kind rules compare are all read from it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>

namespace nostr::detail {

struct tag_span {
    std::string_view name;
    std::string_view value; // the second element; empty in a tag of one element
    bool has_value = false;
};

struct event_record {
    std::array<std::uint8_t, 32> id{};
    std::array<std::uint8_t, 32> pubkey{};
    std::uint64_t created_at = 0;
    std::uint16_t kind = 0;
    std::string_view text;      // the event as JSON
    std::vector<tag_span> tags; // in order; tags without a string name are left out
};

// The record of an event tree that validation accepted, whose text is text;
// the views point into the tree's strings and into text. False for a tree
// without the members of a valid event (an id or pubkey not 64 lowercase hex
// digits, a created_at or kind out of range). Throws std::bad_alloc.
bool record_of(const cJSON *event, std::string_view text, event_record &out);

} // namespace nostr::detail
