/*
 * Splits a command's arguments into options and positionals, reads integers, and prints errors in
 * one form. parse_args checks each option against the caller's table and keeps the results in
 * order, which the lookups of parsed_args then search. Its messages pass unknown text through
 * filters first, since a secret key may have been typed in the wrong place.
 */
#include "cli.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

#include "terminal_text.hpp"

namespace nostr_tool {

namespace {

const option_def *find_option(std::span<const option_def> defs, std::string_view name) {
    auto it = std::find_if(defs.begin(), defs.end(),
                           [name](const option_def &def) { return def.name == name; });
    return it != defs.end() ? &*it : nullptr;
}

} // namespace

// True for 64 hex digits in a row anywhere, or "nsec1" in either case. A public key or event id in
// hex matches too, as nothing in the text tells them apart.
bool looks_like_secret_key(std::string_view text) {
    std::size_t run = 0;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        run = hex ? run + 1 : 0;
        if (run == 64) return true;
    }
    std::string lower(text);
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("nsec1") != std::string::npos;
}

std::string shown_argument(std::string_view text) {
    if (looks_like_secret_key(text)) return "(not shown: it looks like a secret key)";
    return std::string(text);
}

bool parsed_args::has(std::string_view name) const {
    return value(name).has_value();
}

std::optional<std::string_view> parsed_args::value(std::string_view name) const {
    std::optional<std::string_view> found;
    // No break: the last of repeated options wins, while values returns them all.
    for (const auto &[option, value] : options)
        if (option == name) found = value;
    return found;
}

std::vector<std::string_view> parsed_args::values(std::string_view name) const {
    std::vector<std::string_view> found;
    for (const auto &[option, value] : options)
        if (option == name) found.push_back(value);
    return found;
}

// The result holds views into args, whose strings must outlive it. On failure error is set and
// nothing is returned.
std::optional<parsed_args> parse_args(std::span<char *const> args, std::span<const option_def> defs,
                                      std::string &error) {
    parsed_args parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            // Only the dash and one character are shown, so "-5" is named in full but a longer
            // text is cut.
            error = "unknown option '" + terminal_text(arg.substr(0, 2)) + "'";
            return std::nullopt;
        }
        std::string_view name = arg.substr(2);
        std::optional<std::string_view> inline_value;
        // Split at the first '=': "--secret=a=b" gives the value "a=b".
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const option_def *def = find_option(defs, name);
        if (def == nullptr) {
            // The whole argument is tested, inline value included.
            error = looks_like_secret_key(arg) ? "unknown option " + shown_argument(arg)
                                               : "unknown option '--" + terminal_text(name) + "'";
            return std::nullopt;
        }
        if (!def->takes_value) {
            if (inline_value) {
                error = "option '--" + std::string(name) + "' takes no value";
                return std::nullopt;
            }
            parsed.options.emplace_back(def->name, std::string_view{});
        } else if (inline_value) {
            parsed.options.emplace_back(def->name, *inline_value);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even with leading dashes.
            parsed.options.emplace_back(def->name, std::string_view(args[++i]));
        } else {
            error = "option '--" + std::string(name) + "' needs a value";
            return std::nullopt;
        }
    }
    return parsed;
}

std::optional<std::int64_t> parse_integer(std::string_view text, std::int64_t min,
                                          std::int64_t max) {
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr != end refuses trailing text such as "12x"; from_chars itself takes no leading space or
    // '+'.
    if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

void print_error(std::string_view command, std::string_view message) {
    // The views need not end in a NUL, so their lengths are passed.
    std::fprintf(stderr, "nostr %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(message.size()), message.data());
}

// Returns the exit status, so that a command can end with "return usage_error(...)".
int usage_error(std::string_view command, std::string_view message) {
    print_error(command,
                std::string(message) + " (see 'nostr " + std::string(command) + " --help')");
    return exit_error;
}

} // namespace nostr_tool
