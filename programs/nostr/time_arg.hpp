// Times as people write them on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nostr_tool {

// Seconds since the epoch from one of:
//   1700000000              the seconds themselves
//   now
//   30s, 15m, 2h, 7d, 3w    that long before now
//   2026-12-31              midnight UTC of that day
//   2026-12-31T08:30[:15][Z], or with a space for the T   UTC
// Nothing for anything else, or a time outside [min, max].
std::optional<std::int64_t> parse_time(std::string_view text, std::int64_t now, std::int64_t min,
                                       std::int64_t max);

// The latest time an option takes: every integer up to it is a double.
constexpr std::int64_t max_time_argument = 9'007'199'254'740'992;

// What the options that take a time say they accept.
constexpr const char *time_forms = "seconds since 1970, a date (2026-12-31[T08:30[:15]], UTC), "
                                   "now, or an age such as 2h (s, m, h, d, w)";

} // namespace nostr_tool
