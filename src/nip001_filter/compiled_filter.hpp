// A filter decoded once into sorted lists, for matching many events against
// it: the form the subscription index keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <cjson/cJSON.h>

#include "nip001_filter/filter.hpp"
#include "nip001_filter/heap_containers.hpp"

namespace nostr::detail {

// The list a filter is filed under in the index; a filter filed under a
// value is known to meet that condition when it is found there.
enum class filed_under : std::uint8_t { ids, authors, tag, kinds, scan, nothing };

struct tag_condition {
    int letter = -1;                 // tag_letter_index
    heap_vector<heap_string> values; // sorted, without repeats
};

struct compiled_filter {
    std::optional<heap_vector<hash32>> ids;          // sorted
    std::optional<heap_vector<hash32>> authors;      // sorted
    std::optional<heap_vector<std::uint16_t>> kinds; // sorted
    heap_vector<tag_condition> tags;
    std::optional<double> since;
    std::optional<double> until;
    filed_under filed = filed_under::scan;
    std::size_t filed_tag = 0; // the condition in tags, when filed under a tag
};

// Compiles a filter that validate_filter accepted, and chooses where it is
// filed: the shortest of its ids, authors and tag lists, else its kinds, else
// the scan; nothing for a filter with an empty list, which matches no event.
// Throws std::bad_alloc.
compiled_filter compile_filter(const cJSON *valid_filter);

// Whether the event matches; the condition under which the filter was found
// (found) is taken as met.
bool compiled_matches(const compiled_filter &f, const event_view &e,
                      filed_under found = filed_under::scan) noexcept;

} // namespace nostr::detail
