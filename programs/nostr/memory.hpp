// Running out of memory: the tool tells it apart from bad input.
#pragma once

#include <cstdint>

namespace nostr_tool {

// Routes cJSON's allocations through a counter of failed ones. A text cJSON
// could not parse for want of memory looks like a malformed one (-30), so
// whoever sees -30 asks whether an allocation failed meanwhile.
void count_json_allocation_failures();

// Failed cJSON allocations so far, on any thread.
std::uint64_t json_allocation_failures();

} // namespace nostr_tool
