#include "nip001/text_scan.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nostr::detail {
namespace {

// Events nest three deep; deeper texts are left to the other paths.
constexpr std::size_t max_depth = 64;
// Integers of up to 15 digits convert to a double exactly, as strtod reads them.
constexpr int max_digits = 15;
// Bounds on what one text may make the scanner hold; a text past them is
// left to the other paths (tokens), or has its later escapes found again by
// the writer (escape positions).
constexpr std::size_t max_tokens = std::size_t{1} << 18;
constexpr std::size_t max_noted_escapes = std::size_t{1} << 16;

bool is_json_whitespace(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at p as a number, or -1.
long hex4(const char *p) noexcept {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit(p[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// A byte that ends a run of plain string bytes: a quote, a backslash, a
// control character, or the first byte of a multi-byte sequence.
bool is_notable(unsigned char c) noexcept {
    return c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
}

const char *next_notable(const char *p, const char *end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1f);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Unsigned c <= 0x1f exactly when max(c, 0x1f) == 0x1f; the top bit
        // of each byte marks the bytes of 0x80 and above.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), below_space);
        const __m128i hits = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        const int mask = _mm_movemask_epi8(hits) | _mm_movemask_epi8(chunk);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && !is_notable(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The end of the well-formed UTF-8 sequence that starts at p (a byte of 0x80
// or above), or nullptr. The range of the first continuation byte excludes
// overlong forms, surrogates and code points past U+10FFFF.
const char *utf8_sequence_end(const char *p, const char *end) noexcept {
    const auto lead = static_cast<unsigned char>(*p);
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        extra = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        extra = 2;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        extra = 3;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return nullptr;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return nullptr;
    const auto first = static_cast<unsigned char>(p[1]);
    if (first < low || first > high) return nullptr;
    for (std::size_t k = 2; k <= extra; ++k)
        if ((static_cast<unsigned char>(p[k]) & 0xc0) != 0x80) return nullptr;
    return p + extra + 1;
}

// The end of the escape at p (a backslash), or nullptr for one the scanner
// leaves to the other paths: unknown, cut short, \u0000 (every text path
// refuses it, and they say how), or a surrogate that is not part of a pair.
const char *escape_end(const char *p, const char *end) noexcept {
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
        break;
    default:
        return nullptr;
    }
    if (end - p < 6) return nullptr;
    const long unit = hex4(p + 2);
    if (unit <= 0 || (unit >= 0xdc00 && unit <= 0xdfff)) return nullptr;
    if (unit < 0xd800 || unit > 0xdbff) return p + 6;
    if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return nullptr;
    const long second = hex4(p + 8);
    if (second < 0xdc00 || second > 0xdfff) return nullptr;
    return p + 12;
}

class scanner {
  public:
    scanner(const char *text, std::size_t len, scan_document &doc) noexcept
        : text_(text), p_(text), end_(text + len), doc_(doc) {}

    bool event() {
        skip_whitespace();
        if (p_ == end_ || *p_ != '{' || !value(0)) return false;
        skip_whitespace();
        return p_ == end_;
    }

  private:
    void skip_whitespace() noexcept {
        while (p_ != end_ && is_json_whitespace(*p_))
            ++p_;
    }

    // A new token of the given kind at index; false past the bound.
    bool push(json_kind kind, std::uint32_t &index) {
        std::vector<scan_token> &tokens = doc_.tokens;
        if (tokens.size() >= max_tokens) return false;
        index = static_cast<std::uint32_t>(tokens.size());
        tokens.emplace_back();
        tokens.back().kind = kind;
        tokens.back().end = index + 1;
        return true;
    }

    bool push_scalar(json_kind kind) {
        std::uint32_t index = 0;
        return push(kind, index);
    }

    bool value(std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{':
            return container(json_kind::object, '}', depth);
        case '[':
            return container(json_kind::array, ']', depth);
        case '"':
            return string(false);
        case 't':
            return literal("true", json_kind::true_value);
        case 'f':
            return literal("false", json_kind::false_value);
        case 'n':
            return literal("null", json_kind::null);
        default:
            return number();
        }
    }

    bool container(json_kind kind, char close, std::size_t depth) {
        if (depth == max_depth) return false;
        std::uint32_t index = 0;
        if (!push(kind, index)) return false;
        ++p_;
        skip_whitespace();
        if (p_ != end_ && *p_ == close) {
            ++p_;
            return true; // the token's end is already index + 1
        }
        for (;;) {
            if (kind == json_kind::object) {
                if (p_ == end_ || *p_ != '"' || !string(true)) return false;
                skip_whitespace();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                skip_whitespace();
            }
            if (!value(depth + 1)) return false;
            skip_whitespace();
            if (p_ == end_) return false;
            if (*p_ == close) break;
            if (*p_ != ',') return false;
            ++p_;
            skip_whitespace();
        }
        ++p_;
        doc_.tokens[index].end = static_cast<std::uint32_t>(doc_.tokens.size());
        return true;
    }

    bool literal(const char *word, json_kind kind) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        if (!push_scalar(kind)) return false;
        p_ += n;
        return true;
    }

    // -?(0|[1-9][0-9]*) with at most 15 digits; fractions and exponents are
    // left to the other paths.
    bool number() {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
        std::uint64_t value = 0;
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return false;
        } else {
            int digits = 0;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                if (++digits > max_digits) return false;
                value = value * 10 + static_cast<std::uint64_t>(*p_ - '0');
                ++p_;
            }
        }
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        if (!push_scalar(json_kind::number)) return false;
        // -0 reads as negative zero, as strtod reads it.
        const auto magnitude = static_cast<double>(value);
        doc_.tokens.back().number = negative ? -magnitude : magnitude;
        return true;
    }

    // The string at p_ (its opening quote). Names are taken only without escapes.
    bool string(bool name) {
        const auto begin = static_cast<std::uint32_t>(p_ + 1 - text_);
        const auto first_escape = static_cast<std::uint32_t>(doc_.escapes.size());
        bool escaped = false;
        bool noted = true;
        const char *q = p_ + 1;
        for (;;) {
            q = next_notable(q, end_);
            if (q == end_) return false;
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') break;
            if (c == '\\') {
                if (name) return false;
                escaped = true;
                if (noted && doc_.escapes.size() < max_noted_escapes)
                    doc_.escapes.push_back(static_cast<std::uint32_t>(q - text_));
                else
                    noted = false;
                q = escape_end(q, end_);
            } else if (c < 0x80) {
                return false; // a raw control character
            } else {
                q = utf8_sequence_end(q, end_);
            }
            if (q == nullptr) return false;
        }
        if (!push_scalar(json_kind::string)) return false;
        scan_token &t = doc_.tokens.back();
        t.begin = begin;
        t.length = static_cast<std::uint32_t>(q - text_) - begin;
        t.escaped = escaped;
        t.escapes_noted = noted;
        t.first_escape = first_escape;
        t.escape_count = static_cast<std::uint32_t>(doc_.escapes.size()) - first_escape;
        p_ = q + 1;
        return true;
    }

    const char *text_;
    const char *p_;
    const char *end_;
    scan_document &doc_;
};

} // namespace

bool scan_event_text(const char *text, std::size_t len, scan_document &doc) {
    doc.text = text;
    doc.tokens.clear();
    doc.escapes.clear();
    // Positions are kept in 32 bits.
    if (len >= UINT32_MAX) return false;
    return scanner(text, len, doc).event();
}

std::uint32_t decode_scanned_escape(const char *p, const char *&next) noexcept {
    next = p + 2;
    switch (p[1]) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'u':
        break;
    default:
        return static_cast<unsigned char>(p[1]); // " \ and /
    }
    const auto unit = static_cast<std::uint32_t>(hex4(p + 2));
    next = p + 6;
    if (unit < 0xd800 || unit > 0xdbff) return unit;
    const auto second = static_cast<std::uint32_t>(hex4(p + 8));
    next = p + 12;
    return 0x10000 + ((unit - 0xd800) << 10) + (second - 0xdc00);
}

std::size_t encode_utf8(std::uint32_t c, char (&out)[4]) noexcept {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xc0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xe0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out[2] = static_cast<char>(0x80 | (c & 0x3f));
        return 3;
    }
    out[0] = static_cast<char>(0xf0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[3] = static_cast<char>(0x80 | (c & 0x3f));
    return 4;
}

const char *scan_access::find_backslash(const char *p, const char *end) noexcept {
    const void *found = std::memchr(p, '\\', static_cast<std::size_t>(end - p));
    return found != nullptr ? static_cast<const char *>(found) : end;
}

} // namespace nostr::detail
