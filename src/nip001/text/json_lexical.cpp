#include "nip001/text/json_lexical.hpp"

namespace nostr::detail {
namespace {

using byte = unsigned char;

bool is_digit(byte c) noexcept {
    return c >= '0' && c <= '9';
}

const byte *skip_digits(const byte *p, const byte *end) noexcept {
    while (p != end && is_digit(*p))
        ++p;
    return p;
}

// The end of the number at p, or null when it is not one in JSON's grammar.
// What cJSON would take as part of it must not follow.
const byte *number_end(const byte *p, const byte *end) noexcept {
    if (*p == '-') ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    p = *p == '0' ? p + 1 : skip_digits(p, end);
    if (p != end && *p == '.') {
        const byte *digits = ++p;
        p = skip_digits(p, end);
        if (p == digits) return nullptr;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        const byte *digits = p;
        p = skip_digits(p, end);
        if (p == digits) return nullptr;
    }
    if (p != end && (is_digit(*p) || *p == '.' || *p == '+' || *p == '-' || *p == 'e' || *p == 'E'))
        return nullptr;
    return p;
}

bool is_hex_digit(byte c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte after the escape whose backslash is at p, or null when it is not
// one of JSON's. cJSON reads \u with digits that are not hex as U+0000.
const byte *escape_end(const byte *p, const byte *end) noexcept {
    if (end - p < 2) return nullptr;
    switch (p[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return p + 2;
    case 'u':
        if (end - p < 6) return nullptr;
        for (int i = 2; i < 6; ++i)
            if (!is_hex_digit(p[i])) return nullptr;
        return p + 6;
    default:
        return nullptr;
    }
}

// The byte after the string whose opening quote is at p, or null when the
// string holds a raw control byte or an escape JSON lacks, or is not closed.
const byte *string_end(const byte *p, const byte *end) noexcept {
    for (++p; p != end;) {
        if (*p < 0x20) return nullptr;
        if (*p == '"') return p + 1;
        if (*p == '\\') {
            p = escape_end(p, end);
            if (p == nullptr) return nullptr;
        } else {
            ++p;
        }
    }
    return nullptr;
}

} // namespace

bool follows_json_lexically(const char *text, std::size_t len) noexcept {
    const byte *p = reinterpret_cast<const byte *>(text);
    const byte *const end = p + len;
    while (p != end) {
        const byte c = *p;
        if (c == '"') {
            p = string_end(p, end);
        } else if (c == '-' || is_digit(c)) {
            p = number_end(p, end);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '}' ||
                   c == '[' || c == ']' || c == ':' || c == ',' || (c >= 'a' && c <= 'z')) {
            ++p;
        } else {
            return false;
        }
        if (p == nullptr) return false;
    }
    return true;
}

} // namespace nostr::detail
