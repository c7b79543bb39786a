// Filters read straight from their cJSON trees (validation and one-off
// matching, which allocate nothing) and the event members matching needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <cjson/cJSON.h>

#include "nip001_filter/hex64.hpp"

namespace nostr::detail {

using hash32 = std::array<std::uint8_t, 32>;

inline constexpr double max_filter_kind = 65535.0;
inline constexpr int tag_letter_count = 52;

// Decodes 64 lowercase hex digits; nullopt for anything else.
std::optional<hash32> decode_lower_hex64(const char *text) noexcept;

// cJSON's type tests, inline: matching calls them for every value it reads.
inline bool json_is(const cJSON *item, int type) noexcept {
    return item != nullptr && (item->type & 0xff) == type;
}

// Whether name is exactly word, for the short member names compared per call.
inline bool name_is(const char *name, const char *word) noexcept {
    while (*word != '\0' && *name == *word) {
        ++name;
        ++word;
    }
    return *name == *word;
}

// 0..51 for 'a'..'z', 'A'..'Z'; -1 for any other character.
inline int tag_letter_index(char c) noexcept {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return 26 + (c - 'A');
    return -1;
}

// The letter of a tag filter name "#x", or -1 when the name is not one.
inline int tag_filter_letter(const char *name) noexcept {
    if (name == nullptr || name[0] != '#' || name[1] == '\0' || name[2] != '\0') return -1;
    return tag_letter_index(name[1]);
}

// The letter index of a tag whose first element is a one-letter name and
// whose second element is a string, with that value; -1 otherwise.
inline int indexed_tag(const cJSON *tag, const char *&value) noexcept {
    if (!json_is(tag, cJSON_Array)) return -1;
    const cJSON *name = tag->child;
    if (name == nullptr || !json_is(name, cJSON_String) || name->valuestring == nullptr) return -1;
    const cJSON *second = name->next;
    if (second == nullptr || !json_is(second, cJSON_String) || second->valuestring == nullptr)
        return -1;
    const char *n = name->valuestring;
    if (n[0] == '\0' || n[1] != '\0') return -1;
    value = second->valuestring;
    return tag_letter_index(n[0]);
}

// An integral value in [0, max]; NaN and infinities are refused by the range test.
inline bool is_integral_in(double value, double max) noexcept {
    if (!(value >= 0.0 && value <= max)) return false;
    return static_cast<double>(static_cast<std::uint64_t>(value)) == value;
}

// 0, or -1 for a malformed filter (see nostr_filter_validate).
int validate_filter(const cJSON *filter) noexcept;

// Matching for a filter validate_filter accepted; false for a null event.
bool valid_filter_matches(const cJSON *filter, const cJSON *event) noexcept;

// The members of an event that filters test, found once by their exact names.
struct event_view {
    bool is_object = false;
    std::optional<hash32> id;     // only when the id is 64 lowercase hex digits
    std::optional<hash32> pubkey; // the same for the pubkey
    // The id and the pubkey where they are 64 lowercase hex digits.
    const char *id_hex = nullptr;
    const char *pubkey_hex = nullptr;
    bool has_kind = false;
    double kind = 0.0;
    bool has_created_at = false;
    double created_at = 0.0;
    const cJSON *tags = nullptr; // an array, or null
};

// The members as found by name, without decoding the hex ones.
event_view view_event_members(const cJSON *event) noexcept;
// With id and pubkey decoded as well.
event_view view_event(const cJSON *event) noexcept;

} // namespace nostr::detail
