/*
 * Builds JSON text by appending to one string, with a comma before a member when another precedes
 * it. Names and string values go through append_json_string(), which escapes them and replaces
 * bytes that are not UTF-8, while raw() adds its value untouched. text() and line() close the
 * object, and the flags closed_ and ended_ make repeated calls to them harmless. Both return views
 * into the object's own buffer, so the object must outlive their use.
 */
#include "json_out.hpp"

#include <cstdio>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

namespace nostr_tool {

namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t utf8_sequence(std::string_view text) {
    // char may be signed, and the range comparisons below need values from 0 to 255.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    // The length follows from the lead byte. 0xc0 and 0xc1 could only start overlong forms, and
    // leads above 0xf4 would pass U+10FFFF. text must not be empty, as its first byte is read
    // unchecked.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xc2 && lead <= 0xdf ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    if (length == 3) {
        unsigned char second = byte(1);
        // After 0xe0 a second byte below 0xa0 is an overlong form; after 0xed one above 0x9f is a
        // surrogate, so ed a0 80 (U+D800) is refused.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)) return 0;
    }
    if (length == 4) {
        unsigned char second = byte(1);
        // The same for four bytes: f0 80 would be overlong, and f4 90 would lie above U+10FFFF.
        if ((lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) return 0;
    }
    return length;
}

} // namespace

void append_json_string(std::string &out, std::string_view text) {
    out.push_back('"');
    while (!text.empty()) {
        char c = text[0];
        std::size_t length = utf8_sequence(text);
        if (length == 0) {
            out.append("\\ufffd");
            text.remove_prefix(1);
            continue;
        }
        if (length == 1) {
            switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[7];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out.append(escape);
                } else {
                    out.push_back(c);
                }
            }
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out.push_back('"');
}

json_object::json_object() {
    // Room for the common objects, so that a secret is not left behind in a
    // buffer that grew.
    text_.reserve(512);
    text_.push_back('{');
}

json_object::~json_object() {
    // The capacity is wiped rather than the size, to take in the whole buffer.
    nostr::secure_wipe(text_.data(), text_.capacity());
}

void json_object::key(std::string_view name) {
    // A size of 1 means that just the opening brace is there, so the first member gets no comma.
    if (text_.size() > 1) text_.push_back(',');
    append_json_string(text_, name);
    text_.push_back(':');
}

json_object &json_object::string(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(text_, value);
    return *this;
}

json_object &json_object::number(std::string_view name, std::int64_t value) {
    key(name);
    text_.append(std::to_string(value));
    return *this;
}

json_object &json_object::unsigned_number(std::string_view name, std::uint64_t value) {
    key(name);
    text_.append(std::to_string(value));
    return *this;
}

json_object &json_object::boolean(std::string_view name, bool value) {
    key(name);
    text_.append(value ? "true" : "false");
    return *this;
}

json_object &json_object::null(std::string_view name) {
    key(name);
    text_.append("null");
    return *this;
}

// The value is neither checked nor escaped; one that is not complete JSON would break the whole
// object.
json_object &json_object::raw(std::string_view name, std::string_view value) {
    key(name);
    text_.append(value);
    return *this;
}

std::string_view json_object::text() {
    if (!closed_) text_.push_back('}');
    closed_ = true;
    // After line() the buffer ends in '\n', which is cut off here, so text() gives the same object
    // before and after it.
    return std::string_view(text_).substr(0, text_.size() - (ended_ ? 1 : 0));
}

std::string_view json_object::line() {
    // Closes the object first, so that the brace comes before the '\n'.
    text();
    if (!ended_) text_.push_back('\n');
    ended_ = true;
    return text_;
}

void add_line_failure(json_object &object, std::uint64_t line, int code, std::string_view message) {
    // The code is signed and the line number is not, hence the two different calls.
    object.unsigned_number("line", line).number("code", code);
    object.string("message", message.empty() ? std::string_view(nostr_strerror(code)) : message);
}

} // namespace nostr_tool
