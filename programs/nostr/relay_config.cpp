#include "relay_config.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include <toml++/toml.h>

#include "terminal_text.hpp"

namespace nostr_tool {

namespace {

enum class value_type { boolean, integer, text, integer_list, text_list };

constexpr std::string_view text_options[] = {
    "db", "db-read", "listen", "url", "plugin", "name", "description", "icon", "peer-filter"};
constexpr std::string_view integer_lists[] = {"allow-kind", "deny-kind"};
constexpr std::string_view text_lists[] = {"allow-pubkey", "deny-pubkey", "admin-pubkey",
                                           "stream-from", "sync-from"};

bool in(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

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
    if (name == "config" || name == "print-config") return nullptr;
    for (const option_def &d : defs)
        if (d.name == name) return &d;
    return nullptr;
}

// A scalar as the option's text, or nothing when it is not of the type.
std::optional<std::string> scalar_text(const toml::node &node, bool integer) {
    if (integer) {
        if (const auto *v = node.as_integer()) return std::to_string(v->get());
        return std::nullopt;
    }
    // Options end at a NUL once they reach the relay, as no argument can hold one.
    if (const auto *v = node.as_string(); v && v->get().find('\0') == std::string::npos)
        return v->get();
    return std::nullopt;
}

std::string at(std::string_view source, const toml::source_region &where) {
    return std::string(source) + ":" + std::to_string(where.begin.line) + ": ";
}

// toml++ 3.3 reaches __builtin_unreachable() when some non-ASCII characters
// (U+00A1, U+3001, U+FE00 among them) stand where whitespace may, so such a
// character is refused here before it gets there: the line of the first one
// outside a quoted string or comment (where TOML has no place for it), or 0.
std::size_t stray_non_ascii_line(std::string_view text) {
    constexpr std::string_view blank = " \t\r\n";
    std::size_t line = 1;
    bool after_equals = false; // on this line
    int depth = 0;             // of brackets and braces
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            after_equals = false;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
        } else if (c == '"' || c == '\'') {
            const bool multiline =
                text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "\'\'\'");
            const std::string_view close(text.data() + i, multiline ? 3 : 1);
            i += close.size();
            for (; i < text.size(); ++i) {
                if (text[i] == '\n') {
                    if (!multiline) break; // toml++ stops at it
                    ++line;
                } else if (text[i] == '\\' && c == '"' && i + 1 < text.size()) {
                    // toml++ asks whether what follows a backslash is
                    // whitespace, and past a line-ending one, what comes next.
                    if (static_cast<unsigned char>(text[++i]) >= 0x80) return line;
                    if (multiline && blank.find(text[i]) != std::string_view::npos) {
                        for (; i < text.size() && blank.find(text[i]) != std::string_view::npos;
                             ++i)
                            if (text[i] == '\n') ++line;
                        if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80)
                            return line;
                        --i;
                    }
                } else if (text.substr(i, close.size()) == close) {
                    i += close.size() - 1;
                    // Up to two more quotes close a multi-line string too.
                    for (int extra = 0;
                         multiline && extra < 2 && i + 1 < text.size() && text[i + 1] == c; ++extra)
                        ++i;
                    break;
                }
            }
            if (i < text.size() && text[i] == '\n') ++line;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return line;
        } else if (c == '=') {
            after_equals = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            depth -= depth > 0 ? 1 : 0;
        } else if (std::string_view(" \t\r,").find(c) == std::string_view::npos) {
            // A bare value, which toml++ reads on (quotes and '=' included) up
            // to the first character that can end a value; a bare key, which
            // ends at the first character a bare key cannot hold.
            auto goes_on = [&](char next) {
                if (after_equals || depth > 0)
                    return std::string_view(" \t\n]},#").find(next) == std::string_view::npos;
                return (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                       (next >= '0' && next <= '9') || next == '-' || next == '_';
            };
            for (; i + 1 < text.size() && goes_on(text[i + 1]); ++i)
                if (static_cast<unsigned char>(text[i + 1]) >= 0x80) return line;
        }
    }
    return 0;
}

} // namespace

bool read_relay_config(std::string_view text, std::string_view source,
                       std::span<const option_def> defs, config_options &out, std::string &error) {
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3); // a byte-order mark
    // toml++ takes a NUL for the end of the text; TOML has no place for one.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const auto line = std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n') + 1;
        error = std::string(source) + ":" + std::to_string(line) + ": a NUL byte";
        return false;
    }
    if (const std::size_t line = stray_non_ascii_line(text); line != 0) {
        error = std::string(source) + ":" + std::to_string(line) +
                ": a character other than ASCII outside a string or comment";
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
        auto wrong = [&] {
            error =
                at(source, node.source()) + "'" + std::string(name) + "' needs " + type_name(type);
            return false;
        };
        if (type == value_type::boolean) {
            const auto *b = node.as_boolean();
            if (b == nullptr) return wrong();
            if (b->get()) out.options.emplace_back(def->name, std::string_view{});
            continue;
        }
        const bool integer = type == value_type::integer || type == value_type::integer_list;
        if (type == value_type::integer || type == value_type::text) {
            auto v = scalar_text(node, integer);
            if (!v) return wrong();
            out.options.emplace_back(def->name, out.texts.emplace_back(std::move(*v)));
            continue;
        }
        const auto *list = node.as_array();
        if (list == nullptr) return wrong();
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
        print_error(command, terminal_text(error));
        return exit_error;
    }
    std::vector<std::pair<std::string_view, std::string_view>> merged;
    for (const auto &option : file.options)
        if (!args.has(option.first)) merged.push_back(option);
    merged.insert(merged.end(), args.options.begin(), args.options.end());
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
