/*
 * Turns a TOML file into relay options and relay options back into TOML, with the option
 * definitions deciding which keys exist and what type each takes. apply_relay_config loads the
 * file named by --config, passes its text to read_relay_config and merges the result under the
 * command line's options. Reading strips a byte-order mark, refuses NUL bytes, runs plain_form
 * over the raw text and only then calls toml++, and that order matters. The values read are views
 * into config_options::texts, so that object has to outlive their use. relay_config_toml goes the
 * other way and shares find_def and type_of with the reader.
 */
#include "relay_config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "terminal_text.hpp"

namespace nostr_tool {

namespace {

// The shape a key's value must have in the file. The two list types turn each array item into one
// occurrence of the option.
enum class value_type { boolean, integer, text, integer_list, text_list };

// Together with the two lists below, this is where a valued option gets its type. A name missing
// from all three is taken for an integer, so a new string option has to be added here.
constexpr std::string_view text_options[] = {
    "db", "db-read", "listen", "url", "plugin", "name", "description", "icon", "peer-filter"};
constexpr std::string_view integer_lists[] = {"allow-kind", "deny-kind"};
constexpr std::string_view text_lists[] = {"allow-pubkey", "deny-pubkey", "admin-pubkey",
                                           "stream-from", "sync-from"};

bool in(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Flags are settled first, by takes_value alone, and integer is the fallback: allow-kind is found
// in integer_lists, while a valued option named in no table falls through to the last line.
value_type type_of(const option_def &def) {
    if (!def.takes_value) return value_type::boolean;
    if (in(text_options, def.name)) return value_type::text;
    if (in(integer_lists, def.name)) return value_type::integer_list;
    if (in(text_lists, def.name)) return value_type::text_list;
    return value_type::integer;
}

const char *type_name(value_type type) {
    switch (type) {
    case value_type::boolean:
        return "true or false";
    case value_type::integer:
        return "an integer";
    case value_type::text:
        return "a string (without NUL)";
    case value_type::integer_list:
        return "an array of integers";
    case value_type::text_list:
        return "an array of strings (without NUL)";
    }
    return "";
}

// The file's own keys: the two that say where the configuration comes from
// have no place in it.
const option_def *find_def(std::span<const option_def> defs, std::string_view name) {
    // Makes the reader report both keys as unknown, and relay_config_toml leave them out.
    if (name == "config" || name == "print-config") return nullptr;
    for (const option_def &d : defs)
        if (d.name == name) return &d;
    return nullptr;
}

// A scalar as the option's text, or nothing when it is not of the type.
std::optional<std::string> scalar_text(const toml::node &node, bool integer) {
    if (integer) {
        // The text comes from the parsed number, not from its spelling: 1_000 becomes "1000". A
        // float such as 1.0 is not an integer node and yields nothing.
        if (const auto *v = node.as_integer()) return std::to_string(v->get());
        return std::nullopt;
    }
    // Options end at a NUL once they reach the relay, as no argument can hold one.
    if (const auto *v = node.as_string(); v && v->get().find('\0') == std::string::npos)
        return v->get();
    return std::nullopt;
}

// Builds the prefix of an error message, such as "relay.toml:3: ", from the line where a key, a
// value or a parse error begins.
std::string at(std::string_view source, const toml::source_region &where) {
    return std::string(source) + ":" + std::to_string(where.begin.line) + ": ";
}

// toml++ 3.3 reaches __builtin_unreachable() when it asks whether some
// non-ASCII characters (U+00A1, U+3001, U+FE00 among them) are whitespace,
// which it does outside strings and, on its error paths, past a fault. So a
// file that holds such characters is read only in the plain form the relay's
// options take, where no fault comes before one and every string is plain
// to see: comments, and `key = value` lines whose values are strings,
// integers, true, false, or arrays of them (which may span lines).
class plain_form {
  public:
    explicit plain_form(std::string_view text) : t_(text) {}

    // The line of the first character outside the form, with why, or 0.
    std::pair<std::size_t, const char *> fault() {
        const auto non_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
        // Pure ASCII text passes unexamined, so anything unusual in it is left to toml++ and the
        // key checks. Every byte of a multi-byte UTF-8 character is 0x80 or above, so looking at
        // single bytes is enough.
        if (std::none_of(t_.begin(), t_.end(), non_ascii)) return {0, nullptr};
        // Each successful key_value stops at a line end or at the end of the text, so the next
        // turn has a line end, a comment or nothing left to take.
        while (i_ < t_.size()) {
            blanks();
            if (at('\n')) {
                next_line();
            } else if (at('#')) {
                comment();
            } else if (i_ < t_.size() && !key_value()) {
                // The scan stays where key_value gave up, and the character there picks the
                // message: name = "x" é stops on the é, a table header on its bracket.
                const bool stray = i_ < t_.size() && non_ascii(t_[i_]);
                return {line_, stray ? "a character other than ASCII outside a string or comment"
                                     : "with characters other than ASCII, only comments and "
                                       "key = value lines of strings, integers, true, false "
                                       "and arrays of them"};
            }
        }
        return {0, nullptr};
    }

  private:
    // False at the end of the text as well, so callers can test for a character without a bounds
    // check of their own.
    bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
    // A carriage return counts as blank, which lets lines ending in CR LF pass.
    void blanks() {
        while (at(' ') || at('\t') || at('\r'))
            ++i_;
    }
    // Stops on the line end without taking it, so that next_line can count it.
    void comment() {
        while (i_ < t_.size() && t_[i_] != '\n')
            ++i_;
    }
    void next_line() {
        ++i_;
        ++line_;
    }
    // White space, line ends and comments, as inside an array.
    void gaps() {
        for (;;) {
            blanks();
            if (at('\n')) {
                next_line();
            } else if (at('#')) {
                comment();
            } else {
                return;
            }
        }
    }
    // Takes a bare key, an equals sign, a value and perhaps a comment, and stops before the line
    // end. A failure does not rewind i_, because fault() looks at the character found there.
    // Dotted keys fail at the equals sign: a.b stops on the dot.
    bool key_value() {
        const std::size_t key = i_;
        while (i_ < t_.size() &&
               (std::isalnum(static_cast<unsigned char>(t_[i_])) != 0 || at('_') || at('-')))
            ++i_;
        // Table headers and quoted keys end here, since neither a bracket nor a quote can be part
        // of a bare key.
        if (i_ == key) return false;
        blanks();
        if (!at('=')) return false;
        ++i_;
        blanks();
        if (at('[')) {
            ++i_;
            // After each item comes a comma or the closing bracket: [1, 2,] passes with its
            // trailing comma and [] with no item, while [1 2] fails on the 2. An array cut off by
            // the end of the text fails in scalar(), which finds an empty word, so the loop ends.
            // Nested arrays fail there too.
            for (gaps(); !at(']'); gaps()) {
                if (!scalar()) return false;
                gaps();
                if (at(',')) {
                    ++i_;
                } else if (!at(']')) {
                    return false;
                }
            }
            ++i_;
        } else if (!scalar()) {
            return false;
        }
        blanks();
        if (at('#')) comment();
        // Also catches what scalar() leaves behind: of 1.5 it accepts the 1, and the dot found
        // here fails the line.
        if (i_ < t_.size() && !at('\n')) return false;
        return true;
    }
    bool scalar() {
        if (at('"') || at('\'')) return string();
        const std::size_t word = i_;
        while (i_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[i_])) != 0 ||
                                  at('_') || at('+') || at('-')))
            ++i_;
        const std::string_view w = t_.substr(word, i_ - word);
        if (w == "true" || w == "false") return true;
        // One sign may lead, and a digit has to follow: +7 and 1_000 pass, while an empty word, a
        // lone minus, 0x1f and 1979-05-27 fail. Finer rules, such as where an underscore may
        // stand, are left to toml++.
        std::size_t d = w.starts_with('+') || w.starts_with('-') ? 1 : 0;
        if (d >= w.size() || std::isdigit(static_cast<unsigned char>(w[d])) == 0) return false;
        for (; d < w.size(); ++d)
            if (std::isdigit(static_cast<unsigned char>(w[d])) == 0 && w[d] != '_') return false;
        return true;
    }
    bool string() {
        const char q = t_[i_];
        // Near the end of the text substr returns fewer than three characters, which cannot match.
        // An empty "" is no multi-line opening either: its first quote opens the string and the
        // second closes it in the loop.
        const bool multiline = t_.substr(i_, 3) == std::string(3, q);
        i_ += multiline ? 3 : 1;
        for (;;) {
            if (i_ >= t_.size()) return false;
            if (t_.substr(i_, multiline ? 3 : 1) == std::string(multiline ? 3 : 1, q)) {
                i_ += multiline ? 3 : 1;
                // Up to two more quotes close a multi-line string too.
                for (int extra = 0; multiline && extra < 2 && at(q); ++extra)
                    ++i_;
                return true;
            }
            if (at('\n')) {
                if (!multiline) return false;
                next_line();
                continue;
            }
            // Only double-quoted strings have escapes. Stepping over the backslash here and over
            // the escaped character at the foot of the loop keeps \" from closing the string.
            if (q == '"' && at('\\')) {
                // toml++ asks whether what follows a backslash is whitespace,
                // and past a line-ending one, what comes next.
                ++i_;
                if (i_ >= t_.size() || static_cast<unsigned char>(t_[i_]) >= 0x80) return false;
                if (multiline &&
                    std::string_view(" \t\r\n").find(t_[i_]) != std::string_view::npos) {
                    while (i_ < t_.size() &&
                           std::string_view(" \t\r\n").find(t_[i_]) != std::string_view::npos) {
                        if (at('\n')) ++line_;
                        ++i_;
                    }
                    if (i_ < t_.size() && static_cast<unsigned char>(t_[i_]) >= 0x80) return false;
                    continue;
                }
            }
            ++i_;
        }
    }

    std::string_view t_;
    // The scan position and its line, counted from 1, are shared by all the methods and not reset,
    // so an object serves for one call of fault().
    std::size_t i_ = 0;
    std::size_t line_ = 1;
};

} // namespace

// On failure out may already hold options from keys handled earlier, so a caller should not use it
// then. toml++ keeps a table sorted by key, so options arrive in key order, not in the order of
// the file.
bool read_relay_config(std::string_view text, std::string_view source,
                       std::span<const option_def> defs, config_options &out, std::string &error) {
    // Has to come before plain_form, which would see these bytes as non-ASCII characters outside a
    // string and refuse the file.
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3); // a byte-order mark
    // toml++ takes a NUL for the end of the text; TOML has no place for one.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const auto line = std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n') + 1;
        error = std::string(source) + ":" + std::to_string(line) + ": a NUL byte";
        return false;
    }
    if (const auto [line, why] = plain_form(text).fault(); line != 0) {
        error = std::string(source) + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    toml::table table;
    try {
        table = toml::parse(text, source);
    } catch (const toml::parse_error &e) {
        error = at(source, e.source()) + std::string(e.description());
        return false;
    }
    for (const auto &entry : table) {
        const toml::key &key = entry.first;
        const toml::node &node = entry.second;
        const std::string_view name = key.str();
        const option_def *def = find_def(defs, name);
        if (def == nullptr) {
            error = at(source, key.source()) + "unknown key '" + std::string(name) + "'";
            return false;
        }
        const value_type type = type_of(*def);
        // Sets the error and returns false, so that each type check below can leave with a single
        // return.
        auto wrong = [&] {
            error =
                at(source, node.source()) + "'" + std::string(name) + "' needs " + type_name(type);
            return false;
        };
        if (type == value_type::boolean) {
            const auto *b = node.as_boolean();
            if (b == nullptr) return wrong();
            // A false adds nothing and so equals leaving the key out. The option is named by
            // def->name because name points into table, which is gone after the return.
            if (b->get()) out.options.emplace_back(def->name, std::string_view{});
            continue;
        }
        const bool integer = type == value_type::integer || type == value_type::integer_list;
        if (type == value_type::integer || type == value_type::text) {
            auto v = scalar_text(node, integer);
            if (!v) return wrong();
            // The option's value is a view of the string just stored. A deque leaves its elements
            // in place when it grows at the end; a vector could move them and leave earlier views
            // dangling.
            out.options.emplace_back(def->name, out.texts.emplace_back(std::move(*v)));
            continue;
        }
        const auto *list = node.as_array();
        // A single value is not taken as a list of one: allow-kind = 1 fails, allow-kind = [1]
        // passes.
        if (list == nullptr) return wrong();
        // Items are gathered first, so a list with one bad item adds none of its values to out. An
        // empty list adds no option at all.
        std::vector<std::string> items;
        for (const toml::node &item : *list) {
            auto v = scalar_text(item, integer);
            if (!v) return wrong();
            items.push_back(std::move(*v));
        }
        for (std::string &v : items)
            out.options.emplace_back(def->name, out.texts.emplace_back(std::move(v)));
    }
    return true;
}

int apply_relay_config(std::string_view command, parsed_args &args,
                       std::span<const option_def> defs, config_options &file) {
    const auto path = args.value("config");
    if (!path) return -1;
    std::ifstream in{std::string(*path), std::ios::binary};
    std::string text;
    if (in.is_open()) text.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.is_open() || in.bad()) {
        print_error(command, "cannot read " + terminal_text(*path));
        return exit_error;
    }
    std::string error;
    if (!read_relay_config(text, *path, defs, file, error)) {
        // The message carries the path and perhaps key names from the file, so terminal_text is
        // applied to it as a whole.
        print_error(command, terminal_text(error));
        return exit_error;
    }
    // The test runs against the command line's options before they are replaced. With allow-kind =
    // [1, 4] in the file and --allow-kind 7 given, both file entries are dropped and only 7
    // remains.
    std::vector<std::pair<std::string_view, std::string_view>> merged;
    for (const auto &option : file.options)
        if (!args.has(option.first)) merged.push_back(option);
    merged.insert(merged.end(), args.options.begin(), args.options.end());
    // From here on args holds views into file.texts, so file has to live as long as args is used.
    args.options = std::move(merged);
    return -1;
}

std::string relay_config_toml(const parsed_args &args, std::span<const option_def> defs) {
    // Written here rather than by toml++'s formatter, which puts a string
    // holding ''' into a literal string, where it cannot be.
    auto quoted = [](std::string_view v) {
        std::string out = "\"";
        for (const char c : v) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (u < 0x20 || u == 0x7f) {
                // The escape takes six characters and a terminating NUL, which fits.
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", u);
                out += escape;
            } else {
                out += c;
            }
        }
        return out + "\"";
    };
    std::string text;
    // Lines follow the order of defs, not the order in which the options were given, and options
    // absent from args get no line.
    for (const option_def &def : defs) {
        if (find_def(defs, def.name) == nullptr || !args.has(def.name)) continue;
        const value_type type = type_of(def);
        text += std::string(def.name) + " = ";
        if (type == value_type::boolean) {
            text += "true";
        } else if (type == value_type::integer) {
            text += *args.value(def.name);
        } else if (type == value_type::text) {
            text += quoted(*args.value(def.name));
        } else {
            text += "[";
            const char *comma = "";
            // Each occurrence of a repeated option becomes one item, so two --allow-kind options
            // with 1 and 4 give allow-kind = [1, 4].
            for (const std::string_view v : args.values(def.name)) {
                text += comma;
                text += type == value_type::integer_list ? std::string(v) : quoted(v);
                comma = ", ";
            }
            text += "]";
        }
        text += "\n";
    }
    return text;
}

} // namespace nostr_tool
