/*
 * Makes text from outside printable on a terminal without letting it move the cursor, start escape
 * sequences or reorder what is shown. terminal_text walks the bytes once: ASCII is handled
 * directly, and anything higher goes to utf8_sequence, whose code point shown_escaped then judges.
 * Well-formed characters outside its ranges are copied unchanged.
 */
#include "terminal_text.hpp"

#include <cstdint>
#include <cstdio>

namespace nostr_tool {

namespace {

void append_hex(std::string &out, const char *form, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, form, value);
    out += escape;
}

// The length of the well-formed UTF-8 sequence at the start of s, and its
// code point; 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::uint32_t &code_point) {
    // Reads the first byte unchecked, so s must not be empty.
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t extra = 0;
    // Bounds for the second byte only. The special cases shut out overlong forms (after e0 and
    // f0), surrogates (after ed) and values above 0x10ffff (after f4).
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        extra = 1;
        code_point = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        extra = 2;
        code_point = lead & 0x0fu;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        extra = 3;
        code_point = lead & 0x07u;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (s.size() <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return 0;
        code_point = (code_point << 6) | (c & 0x3fu);
    }
    return extra + 1;
}

bool shown_escaped(std::uint32_t code_point) {
    return (code_point >= 0x80 && code_point <= 0x9f) ||     // C1 controls, CSI among them
           (code_point >= 0x202a && code_point <= 0x202e) || // embeddings and overrides
           (code_point >= 0x2066 && code_point <= 0x2069) || // isolates
           code_point == 0x2028 || code_point == 0x2029;     // line and paragraph separators
}

} // namespace

std::string terminal_text(std::string_view text, std::size_t max_bytes) {
    const std::string_view shown = text.substr(0, max_bytes);
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size();) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c >= 0x20 && c < 0x7f) {
            // Doubled so that a backslash in the input cannot be taken for one of the escapes
            // written here.
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n", ++i;
        } else if (c == '\r') {
            out += "\\r", ++i;
        } else if (c == '\t') {
            out += "\\t", ++i;
        } else if (c < 0x80) {
            append_hex(out, "\\x%02x", c), ++i;
        } else {
            std::uint32_t code_point = 0;
            // A sequence cut by the length limit is shown as its bytes.
            const std::size_t n = utf8_sequence(shown.substr(i), code_point);
            if (n == 0) {
                // Only one byte is consumed, so a valid character right after a stray byte is
                // still recognised.
                append_hex(out, "\\x%02x", c), ++i;
            } else if (shown_escaped(code_point)) {
                append_hex(out, "\\u%04x", code_point), i += n;
            } else {
                out.append(shown.substr(i, n)), i += n;
            }
        }
    }
    // The limit counts input bytes, and escapes can make the result longer. A text of 250 bytes
    // cut at 200 ends in "... (250 bytes)".
    if (text.size() > shown.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace nostr_tool
