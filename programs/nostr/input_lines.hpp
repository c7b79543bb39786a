// JSON lines from files or standard input: what every command that reads
// events takes, one event a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/nostr_raii.hpp"

namespace nostr_tool {

struct input {
    std::string name; // "-" for standard input
    std::string shown_name;
};

// The inputs named on a command line; standard input when there are none.
std::vector<input> inputs_from(std::span<const std::string_view> names);

struct input_line {
    std::size_t input_index;  // which input the line came from
    std::uint64_t number;     // its line number there, from 1; blank lines count
    bool too_long;            // longer than max_line_bytes: text is empty
    std::string_view text;    // without its '\n'; valid during the call only
    std::uint64_t bytes_read; // bytes of all inputs read so far, for progress
};

// What for_each_line does with the lines of its inputs.
struct line_handlers {
    // Every line that is not blank, in order. Returning false stops the
    // reading (standard output failed, say).
    std::function<bool(const input_line &)> on_line;
    // Called before an input that cannot be opened or read is reported, so
    // that the results of earlier lines can go first. May be empty.
    std::function<void()> before_error{};
};

// Reads the inputs in order, line by line with a bounded buffer. An input
// that cannot be opened or read is reported on standard error as
// "nostr COMMAND: cannot open NAME: REASON" and the others are still read.
// False when some input could not be read whole.
bool for_each_line(std::string_view command, const std::vector<input> &inputs,
                   const line_handlers &handlers);

bool is_blank(std::string_view line);

// The one JSON value of text, whitespace around it allowed; null otherwise.
using nostr::parse_json_value;

} // namespace nostr_tool
