// The configuration file of `nostr relay serve` (TOML): one key per option,
// named as the option without its "--", read under the command line's options.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.hpp"

namespace nostr_tool {

// Options read from a file, as parse_args would have given them.
struct config_options {
    std::deque<std::string> texts; // the values the options point into
    std::vector<std::pair<std::string_view, std::string_view>> options;
};

// Reads TOML text whose keys are options of defs (other than config and
// print-config): booleans for options without a value, arrays for the
// repeatable ones, strings or integers for the rest as each option takes.
// False, with error "SOURCE:LINE: MESSAGE" naming the key, otherwise.
bool read_relay_config(std::string_view text, std::string_view source,
                       std::span<const option_def> defs, config_options &out, std::string &error);

// With --config FILE in args, reads FILE and puts its options under those of
// the command line: an option given there replaces the file's, a list
// included. -1 to go on, or the exit status to return (after a message).
int apply_relay_config(std::string_view command, parsed_args &args,
                       std::span<const option_def> defs, config_options &file);

// The options of args (but config and print-config) as a TOML document.
std::string relay_config_toml(const parsed_args &args, std::span<const option_def> defs);

} // namespace nostr_tool
