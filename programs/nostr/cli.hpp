// Command-line plumbing shared by the subcommands: options, numbers, errors,
// exit statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nostr_tool {

// Exit statuses of every subcommand.
inline constexpr int exit_ok = 0;
inline constexpr int exit_invalid = 1; // verify: some event is not valid
inline constexpr int exit_error = 2;   // bad usage, or input that cannot be used

struct option_def {
    std::string_view name; // without the leading "--"
    bool takes_value;
};

struct parsed_args {
    bool help = false;
    std::vector<std::pair<std::string_view, std::string_view>> options; // in command-line order
    std::vector<std::string_view> positionals;

    bool has(std::string_view name) const;
    // The last value given for an option, if any.
    std::optional<std::string_view> value(std::string_view name) const;
    std::vector<std::string_view> values(std::string_view name) const;
};

// Parses "--name value", "--name=value", "-h"/"--help" and positionals ("-"
// is a positional; "--" ends the options). On failure returns nothing and
// sets error to a one-line message. Messages name an option but never repeat
// a value or a positional argument, which might be a secret typed by mistake.
std::optional<parsed_args> parse_args(std::span<char *const> args, std::span<const option_def> defs,
                                      std::string &error);

// Whole-text decimal numbers within [min, max]; nothing otherwise.
std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t min,
                                          std::int64_t max);

// True when text holds 64 hex digits in a row or "nsec1" in either case: a
// secret key given by mistake where a name or an option was expected.
bool looks_like_secret_key(std::string_view text);

// The argument as it may appear in a message: itself, or a note in its place
// when it looks like a secret key.
std::string shown_argument(std::string_view text);

// "nostr COMMAND: MESSAGE" on standard error.
void print_error(std::string_view command, std::string_view message);

// Prints "nostr COMMAND: MESSAGE (see 'nostr COMMAND --help')" and returns
// exit_error.
int usage_error(std::string_view command, std::string_view message);

} // namespace nostr_tool
