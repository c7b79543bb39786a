// Options that every command talking to relays reads the same way: the key
// for AUTH, the time-out, and the filters of a REQ or COUNT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "nostr/nostr.hpp"

namespace nostr_tool {

// The filter options of req, count and fetch, listed in each command's
// option table beside its own.
inline constexpr option_def filter_option_defs[] = {
    {"kind", true},  {"author", true}, {"id", true},    {"tag", true},
    {"since", true}, {"until", true},  {"limit", true}, {"filter", true}};

// The key that answers relays' AUTH challenges: from --sec-file or
// NOSTR_SECRET_KEY, never from standard input (which may carry events);
// none when neither is given. False (after a line on standard error) when
// the key given cannot be used.
bool auth_key(std::string_view command, const parsed_args &args, std::optional<nostr::signer> &out);

// The seconds of --timeout, 10 when it is not given; nothing (after the
// usage line, status set) when it is not a whole number from 1 to 86400.
std::optional<std::int64_t> timeout_seconds(std::string_view command, const parsed_args &args,
                                            int &status);

// The filters of the --filter options (each a JSON filter or an array of
// them, '-' for standard input) and, when any other filter option is given
// or no --filter is, one more of those options. Null with error set when one
// is not a valid filter (error empty: out of memory).
nostr::json_ptr filters_of(const parsed_args &args, std::string &error);

// Whether any filter option (--filter included) was given.
bool has_filter_options(const parsed_args &args);

} // namespace nostr_tool
