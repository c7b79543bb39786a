// The scan path: event texts read where they lie, without a copy.
//
// The scanner takes only a strict, simple part of JSON and leaves everything
// else to the slower paths (std::nullopt): the root an object, integers in
// plain form of up to 15 digits, strings of well-formed UTF-8 without raw
// control characters, member names without escapes, no \u0000 and no lone
// surrogate, nesting up to a small depth, nothing but JSON whitespace after
// the value. On that part cJSON reads exactly the same values, so the event
// rules give the same codes.
//
// A string is kept as its raw bytes in the text. Without a backslash those
// bytes are also its canonical bytes: JSON forbids raw control characters,
// and cJSON's printer escapes only ", \ and bytes below 0x20. The escapes
// \" \\ \b \f \n \r \t are also the ones cJSON prints for their characters;
// each \/ and \uXXXX the writer decodes and writes as cJSON prints the
// character, straight into the sink. The scanner notes where those are, so
// the writer need not look for them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nip001/canonical/canonical_writer.hpp"

namespace nostr::detail {

struct scan_token {
    json_kind kind = json_kind::invalid;
    // Strings: the raw bytes between the quotes are text[begin, begin + length).
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
    // Arrays and objects: the index just past the last token below this one
    // (an object's tokens are its names and values in turn); others: index + 1.
    std::uint32_t end = 0;
    // Strings: whether any backslash occurs; the positions of the \/ and \u
    // escapes, escapes[first_escape, first_escape + escape_count), all of
    // them when escapes_noted.
    std::uint32_t first_escape = 0;
    std::uint32_t escape_count = 0;
    bool escaped = false;
    bool escapes_noted = true;
    // Arrays: text[begin, begin + length) is the array, and, when verbatim,
    // also its canonical text: no white space in it, and only strings without
    // \/ or \u escapes and such arrays.
    bool verbatim = false;
    double number = 0.0;
};

// One scanned text: the text itself, its tokens, and where its escapes are.
struct scan_document {
    const char *text = nullptr;
    std::vector<scan_token> tokens;
    std::vector<std::uint32_t> escapes;
};

// Fills doc with the tokens of the len bytes at text; false where the text is
// not in the scanner's part of JSON (doc then holds nothing usable). Throws
// only std::bad_alloc.
bool scan_event_text(const char *text, std::size_t len, scan_document &doc);

// Writes the character of the escape at p (a backslash in a string the
// scanner took) as cJSON prints it; returns the byte after the escape.
template <class Sink> const char *write_scanned_escape(const char *p, Sink &sink);

// The code point of the escape at p, which the scanner took; next is set to
// the byte after it.
std::uint32_t decode_scanned_escape(const char *p, const char *&next) noexcept;

// The UTF-8 bytes of code point c (below 0x110000, no surrogate) into out;
// returns how many.
std::size_t encode_utf8(std::uint32_t c, char (&out)[4]) noexcept;

template <class Sink> const char *write_scanned_escape(const char *p, Sink &sink) {
    const char *next = nullptr;
    char bytes[4];
    const std::size_t n = encode_utf8(decode_scanned_escape(p, next), bytes);
    write_escaped({bytes, n}, sink);
    return next;
}

// The scanner's tokens as the canonical writer and the event rules read them.
struct scan_access {
    struct node {
        const scan_document *doc = nullptr;
        const scan_token *token = nullptr;
    };
    // The scanner takes only well-formed UTF-8.
    static constexpr bool strings_are_utf8 = true;

    static bool present(node n) noexcept { return n.token != nullptr; }
    static json_kind kind(node n) noexcept { return n.token->kind; }
    static double number(node n) noexcept { return n.token->number; }
    static const char *raw(node) noexcept { return nullptr; }

    static std::string_view raw_text(node n) noexcept {
        return {n.doc->text + n.token->begin, n.token->length};
    }

    // The text of a string without escapes. The rules ask it only of id,
    // pubkey and sig, and the scan path leaves events in which those hold
    // escapes to the other paths.
    static std::optional<std::string_view> string_value(node n) noexcept {
        if (n.token == nullptr || n.token->kind != json_kind::string || n.token->escaped)
            return std::nullopt;
        return raw_text(n);
    }

    template <class Sink> static void write_string_value(node n, Sink &sink) {
        const scan_token &t = *n.token;
        const char *p = n.doc->text + t.begin;
        const char *const end = p + t.length;
        const std::uint32_t *noted = n.doc->escapes.data() + t.first_escape;
        const std::uint32_t *const noted_end = noted + t.escape_count;
        sink.put('"');
        for (;;) {
            const char *escape = end;
            if (noted != noted_end)
                escape = n.doc->text + *noted++;
            else if (!t.escapes_noted)
                escape = find_rewritten_escape(p, end);
            // Raw runs are written as they are: they hold no quote or control
            // byte, and their escapes are the ones cJSON prints.
            if (escape != p) sink.write(p, static_cast<std::size_t>(escape - p));
            if (escape == end) break;
            p = write_scanned_escape(escape, sink);
        }
        sink.put('"');
    }

    // An array's canonical text where it is the array's text as it lies.
    static std::optional<std::string_view> verbatim(node n) noexcept {
        if (n.token->kind != json_kind::array || !n.token->verbatim) return std::nullopt;
        return raw_text(n);
    }

    template <class F> static void for_each_child(node n, F &&f) {
        const scan_token *tokens = n.doc->tokens.data();
        for (std::uint32_t i = static_cast<std::uint32_t>(n.token - tokens) + 1; i < n.token->end;
             i = tokens[i].end)
            if (!f(node{n.doc, tokens + i})) return;
    }
    // Names hold no escapes: the scanner takes none.
    template <class F> static void for_each_member(node n, F &&f) {
        const scan_token *tokens = n.doc->tokens.data();
        for (std::uint32_t i = static_cast<std::uint32_t>(n.token - tokens) + 1; i < n.token->end;
             i = tokens[i + 1].end)
            if (!f(raw_text({n.doc, tokens + i}), node{n.doc, tokens + i + 1})) return;
    }

    // The next \/ or \uXXXX escape in a scanned string, or end.
    static const char *find_rewritten_escape(const char *p, const char *end) noexcept;
};

} // namespace nostr::detail
