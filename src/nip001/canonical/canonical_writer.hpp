// The canonical serialization [0,pubkey,created_at,kind,tags,content], written
// straight into a sink (a hash, or a string) without copying the members.
//
// The bytes are the ones cJSON 1.7.15's cJSON_PrintUnformatted gives for a
// copy of the members in which every negative zero has lost its sign and
// every whole number below 10^21 is written as JavaScript writes it: the
// peers' IDs were computed over that text, so it is reproduced exactly:
//   - numbers: whole numbers below 10^21 as their integer digits (from 2^53
//     on, the shortest digits that read back, padded with zeros); others
//     "%1.15g", or "%1.17g" when the 15 digits do not read back to within
//     cJSON's tolerance; NaN and infinities as null; zero as 0;
//   - strings: \" \\ \b \f \n \r \t, other bytes below 0x20 as \u00xx in
//     lowercase hex, everything else as it is (no UTF-8 check);
//   - a string item without text, and a member without a name, as "";
//   - an item of no known type, or raw text that is null, fails the print;
//   - a text that would exceed cJSON's INT_MAX print buffer fails too.
// The same template writes trees from cJSON and from the one-pass parser.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nostr::detail {

// What a value is, as the writer sees it.
enum class json_kind { invalid, null, false_value, true_value, number, string, array, object, raw };

// The largest text cJSON's print buffer holds, with its terminating NUL.
constexpr std::size_t max_canonical_length = static_cast<std::size_t>(INT_MAX) - 1;

// Up to 25 characters of a number as the canonical text writes it; returns
// the length.
std::size_t format_number(double value, char (&out)[32]) noexcept;

// The first byte in [p, end) that a JSON string must escape, or end.
const char *find_escape(const char *p, const char *end) noexcept;

// The escape cJSON prints for byte c, one that needs an escape, written to
// out; returns its length (2 or 6).
constexpr std::size_t write_escape_of(unsigned char c, char *out) noexcept {
    out[0] = '\\';
    switch (c) {
    case '"':
        out[1] = '"';
        return 2;
    case '\\':
        out[1] = '\\';
        return 2;
    case '\b':
        out[1] = 'b';
        return 2;
    case '\f':
        out[1] = 'f';
        return 2;
    case '\n':
        out[1] = 'n';
        return 2;
    case '\r':
        out[1] = 'r';
        return 2;
    case '\t':
        out[1] = 't';
        return 2;
    default: {
        constexpr char digits[] = "0123456789abcdef";
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = digits[c >> 4];
        out[5] = digits[c & 0xf];
        return 6;
    }
    }
}

// The room an escape needs in an output buffer.
constexpr std::size_t longest_escape = 6;

// The room escape_into needs to take text 64 bytes at a time: a block of
// escapes, and 64 bytes written past them.
constexpr std::size_t escape_block_room = 64 * longest_escape + 64;

// Copies the escaped form of [text, text + n) into out while it fits in room
// (at least longest_escape); sets written to the bytes written and returns
// how many bytes of text it took.
std::size_t escape_into(const char *text, std::size_t n, char *out, std::size_t room,
                        std::size_t &written) noexcept;

// A sink that lends its own buffer: window() gives the free part of it, with
// room for at least escape_block_room bytes, and commit(n) keeps the first n.
template <class Sink>
concept lends_buffer = requires(Sink &s, std::size_t n) {
    {s.window()};
    {s.commit(n)};
};

// Writes the escaped form of text into sink, without the quotes.
template <class Sink> void write_escaped(std::string_view text, Sink &sink) {
    const char *p = text.data();
    const char *const end = p + text.size();
    if constexpr (lends_buffer<Sink>) {
        // Straight into the sink's buffer: text with an escape every few
        // words makes no call per run.
        while (p != end) {
            const auto [out, room] = sink.window();
            std::size_t written = 0;
            p += escape_into(p, static_cast<std::size_t>(end - p), out, room, written);
            sink.commit(written);
        }
    } else {
        while (p != end) {
            // The run up to the next byte that needs an escape goes out as it is.
            const char *run = p;
            p = find_escape(p, end);
            if (p != run) sink.write(run, static_cast<std::size_t>(p - run));
            if (p == end) break;
            char escape[longest_escape];
            sink.write(escape, write_escape_of(static_cast<unsigned char>(*p++), escape));
        }
    }
}

// Writes the quoted, escaped form of text into sink.
template <class Sink> void write_string(std::string_view text, Sink &sink) {
    sink.put('"');
    write_escaped(text, sink);
    sink.put('"');
}

template <class Sink> void write_number(double value, Sink &sink) {
    char digits[32];
    sink.write(digits, format_number(value, digits));
}

// Writes one value and everything below it; false when the value cannot be
// printed. Access is the node interface (see json_access.hpp).
template <class Access, class Sink> bool write_value(typename Access::node n, Sink &sink) {
    switch (Access::kind(n)) {
    case json_kind::null:
        sink.write("null", 4);
        return true;
    case json_kind::false_value:
        sink.write("false", 5);
        return true;
    case json_kind::true_value:
        sink.write("true", 4);
        return true;
    case json_kind::number:
        write_number(Access::number(n), sink);
        return true;
    case json_kind::string:
        // A tree whose strings are not held decoded writes them itself.
        if constexpr (requires { Access::write_string_value(n, sink); })
            Access::write_string_value(n, sink);
        else
            write_string(Access::text(n), sink);
        return true;
    case json_kind::raw: {
        const char *raw = Access::raw(n);
        if (raw == nullptr) return false;
        sink.write(raw, std::char_traits<char>::length(raw));
        return true;
    }
    case json_kind::array: {
        // A reader that knows an array's text to be its canonical text hands it out whole.
        if constexpr (requires { Access::verbatim(n); })
            if (const auto text = Access::verbatim(n)) {
                sink.write(text->data(), text->size());
                return true;
            }
        sink.put('[');
        bool first = true;
        bool ok = true;
        Access::for_each_child(n, [&](typename Access::node child) {
            if (!first) sink.put(',');
            first = false;
            ok = write_value<Access>(child, sink);
            return ok;
        });
        if (!ok) return false;
        sink.put(']');
        return true;
    }
    case json_kind::object: {
        sink.put('{');
        bool first = true;
        bool ok = true;
        Access::for_each_member(n, [&](std::string_view name, typename Access::node child) {
            if (!first) sink.put(',');
            first = false;
            write_string(name, sink);
            sink.put(':');
            ok = write_value<Access>(child, sink);
            return ok;
        });
        if (!ok) return false;
        sink.put('}');
        return true;
    }
    case json_kind::invalid:
        break;
    }
    return false;
}

// The five hashed members of an event, in the writer's node type.
template <class Node> struct hashed_members { Node pubkey, created_at, kind, tags, content; };

// The whole canonical text; false when a member cannot be printed or the text
// is longer than cJSON could print (the sink then holds a part of it).
template <class Access, class Sink>
bool write_canonical(const hashed_members<typename Access::node> &m, Sink &sink) {
    sink.write("[0,", 3);
    if (!write_value<Access>(m.pubkey, sink)) return false;
    sink.put(',');
    if (!write_value<Access>(m.created_at, sink)) return false;
    sink.put(',');
    if (!write_value<Access>(m.kind, sink)) return false;
    sink.put(',');
    if (!write_value<Access>(m.tags, sink)) return false;
    sink.put(',');
    if (!write_value<Access>(m.content, sink)) return false;
    sink.put(']');
    return sink.size() <= max_canonical_length;
}

} // namespace nostr::detail
