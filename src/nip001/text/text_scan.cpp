#include "nip001/text/text_scan.hpp"

#include <array>
#include <cstring>

#include <simdjson.h>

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

// What the byte after a backslash makes of the escape.
enum class escape_class : unsigned char {
    invalid,
    // \" \\ \b \f \n \r \t: cJSON prints the character as this same escape.
    canonical,
    // \/ and \uXXXX: the character is printed otherwise.
    rewritten,
};

constexpr std::array<escape_class, 256> make_escape_classes() {
    std::array<escape_class, 256> table{};
    for (const unsigned char c : {'"', '\\', 'b', 'f', 'n', 'r', 't'})
        table[c] = escape_class::canonical;
    table['/'] = escape_class::rewritten;
    table['u'] = escape_class::rewritten;
    return table;
}
constexpr std::array<escape_class, 256> escape_classes = make_escape_classes();
static_assert(escape_classes['n'] == escape_class::canonical &&
              escape_classes['u'] == escape_class::rewritten &&
              escape_classes['x'] == escape_class::invalid &&
              escape_classes[0] == escape_class::invalid);

// Bit i of each mask stands for byte i of a block of 64.
struct block_masks {
    std::uint64_t quote = 0, backslash = 0, control = 0, high = 0;
};

block_masks masks_of(const char *p) noexcept {
    block_masks m;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1f);
    for (int k = 0; k < 4; ++k) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        // Unsigned c <= 0x1f exactly when max(c, 0x1f) == 0x1f; the top bit
        // of each byte marks the bytes of 0x80 and above.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), below_space);
        const auto bits = [](__m128i v) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
        };
        const int shift = 16 * k;
        m.quote |= bits(_mm_cmpeq_epi8(chunk, quote)) << shift;
        m.backslash |= bits(_mm_cmpeq_epi8(chunk, backslash)) << shift;
        m.control |= bits(control) << shift;
        m.high |= bits(chunk) << shift;
    }
#else
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == '"') m.quote |= bit;
        if (c == '\\') m.backslash |= bit;
        if (c < 0x20) m.control |= bit;
        if (c >= 0x80) m.high |= bit;
    }
#endif
    return m;
}

// The bytes of a block of 64 that may follow a backslash, by what the escape
// makes of them (see escape_class). Asked only of blocks with escapes.
struct escape_masks {
    std::uint64_t canonical = 0, rewritten = 0;
};

escape_masks escape_masks_of(const char *p) noexcept {
    escape_masks m;
#if defined(__SSE2__)
    for (int k = 0; k < 4; ++k) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const auto is = [chunk](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
        const __m128i canonical = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('b'), is('f'))),
            _mm_or_si128(_mm_or_si128(is('n'), is('r')), is('t')));
        const __m128i rewritten = _mm_or_si128(is('/'), is('u'));
        const int shift = 16 * k;
        m.canonical |=
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(canonical)))
            << shift;
        m.rewritten |=
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(rewritten)))
            << shift;
    }
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        switch (escape_classes[static_cast<unsigned char>(p[i])]) {
        case escape_class::canonical:
            m.canonical |= bit;
            break;
        case escape_class::rewritten:
            m.rewritten |= bit;
            break;
        case escape_class::invalid:
            break;
        }
    }
#endif
    return m;
}

// The bytes of a block that a backslash escapes, from the block's backslashes:
// in a run of backslashes every other one escapes the byte after it, starting
// with the run's first. carry says whether the last backslash of the block
// before escapes this block's first byte, and is set to the same for the next.
std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t &carry) noexcept {
    constexpr std::uint64_t odd_bits = 0xaaaaaaaaaaaaaaaa;
    // A backslash escaped by the carry starts no escape.
    const std::uint64_t starts = backslash & ~carry;
    // The subtraction borrows along each run; with the odd bits, ends holds
    // each backslash that escapes the byte after it and the byte past each run
    // of odd length. Without the backslashes that leaves the escaped bytes.
    const std::uint64_t ends = (((starts << 1) | odd_bits) - starts) ^ odd_bits;
    const std::uint64_t escaped = ends ^ (backslash | carry);
    carry = (ends & backslash) >> 63;
    return escaped;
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
        const char *from = p_;
        while (p_ != end_ && is_json_whitespace(*p_))
            ++p_;
        spaced_ += static_cast<std::size_t>(p_ - from);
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
        const char *const open = p_;
        const std::size_t spaced = spaced_, unlike = unlike_;
        if (kind == json_kind::object) ++unlike_;
        ++p_;
        skip_whitespace();
        if (p_ != end_ && *p_ == close) {
            ++p_;
            note_span(index, open, spaced, unlike);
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
        note_span(index, open, spaced, unlike);
        return true;
    }

    // An array's text, from open to p_, and whether it is also its canonical
    // text: nothing in it was white space or written otherwise.
    void note_span(std::uint32_t index, const char *open, std::size_t spaced,
                   std::size_t unlike) noexcept {
        scan_token &t = doc_.tokens[index];
        if (t.kind != json_kind::array) return;
        t.begin = static_cast<std::uint32_t>(open - text_);
        t.length = static_cast<std::uint32_t>(p_ - open);
        t.verbatim = spaced_ == spaced && unlike_ == unlike;
    }

    bool literal(const char *word, json_kind kind) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        if (!push_scalar(kind)) return false;
        p_ += n;
        ++unlike_;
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
        ++unlike_;
        // -0 reads as negative zero, as strtod reads it.
        const auto magnitude = static_cast<double>(value);
        doc_.tokens.back().number = negative ? -magnitude : magnitude;
        return true;
    }

    struct string_state {
        bool escaped = false; // a backslash was seen
        bool noted = true;    // every \/ and \u escape is in doc_.escapes
        bool high = false;    // a byte of 0x80 or above was seen
        const char *skip;     // the end of the last \/ or \u escape taken
    };

    // The string at p_ (its opening quote). Names are taken only without escapes.
    //
    // The string is read 64 bytes at a time, the escaped bytes of each block
    // found from its backslashes and the carry out of the block before. A block
    // whose \u escape runs past it is followed from the end of the escape. Bytes
    // of 0x80 and above are only noticed here; the string is checked as UTF-8
    // once its end is known (the raw bytes are UTF-8 exactly when the decoded
    // ones are, since every escape taken decodes to a whole character).
    bool string(bool name) {
        const char *const first = p_ + 1;
        const auto first_escape = static_cast<std::uint32_t>(doc_.escapes.size());
        string_state st;
        st.skip = first;
        const char *close = short_string_end(first, st.high);
        if (close == nullptr) close = long_string_end(first, name, st);
        if (close == nullptr) return false;
        const auto length = static_cast<std::size_t>(close - first);
        if (st.high && !simdjson::validate_utf8(first, length)) return false;
        if (!push_scalar(json_kind::string)) return false;
        scan_token &t = doc_.tokens.back();
        t.begin = static_cast<std::uint32_t>(first - text_);
        t.length = static_cast<std::uint32_t>(length);
        t.escaped = st.escaped;
        t.escapes_noted = st.noted;
        t.first_escape = first_escape;
        t.escape_count = static_cast<std::uint32_t>(doc_.escapes.size()) - first_escape;
        if (t.escape_count != 0 || !t.escapes_noted) ++unlike_;
        p_ = close + 1;
        return true;
    }

    // The closing quote of a string that ends within the 128 bytes from first
    // without a backslash or control byte before it (names, tag values, ids
    // and keys), read 16 bytes a step, with high set when a byte of 0x80 or
    // above came before it; nullptr for any other string, which
    // long_string_end then reads.
    const char *short_string_end(const char *first, bool &high) const noexcept {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i below_space = _mm_set1_epi8(0x1f);
        const auto bits = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
        bool any_high = false;
        for (const char *q = first; q < first + 128 && end_ - q >= 16; q += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
            const unsigned quotes = bits(_mm_cmpeq_epi8(chunk, quote));
            const unsigned inside = quotes != 0 ? (quotes & (~quotes + 1)) - 1 : 0xffffu;
            const unsigned stops =
                bits(_mm_cmpeq_epi8(chunk, backslash)) |
                bits(_mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), below_space));
            if ((stops & inside) != 0) return nullptr;
            any_high |= (bits(chunk) & inside) != 0;
            if (quotes != 0) {
                high = any_high;
                return q + __builtin_ctz(quotes);
            }
        }
#else
        (void)first;
        (void)high;
#endif
        return nullptr;
    }

    // The closing quote of the string from first, or nullptr where the
    // scanner does not take the string.
    const char *long_string_end(const char *first, bool name, string_state &st) {
        const char *q = first;
        const char *close = nullptr;
        std::uint64_t carry = 0;
        char tail[64];
        for (;;) {
            const auto left = static_cast<std::size_t>(end_ - q);
            if (left == 0) return nullptr;
            const char *block = q;
            if (left < 64) {
                // The last bytes of the text, followed by quotes: a string
                // that ends in them ends past the text, and is refused.
                std::memcpy(tail, q, left);
                std::memset(tail + left, '"', 64 - left);
                block = tail;
            }
            const block_masks m = masks_of(block);
            const std::uint64_t escaped = escaped_bytes(m.backslash, carry);
            const std::uint64_t quotes = m.quote & ~escaped;
            const int end_at = quotes != 0 ? __builtin_ctzll(quotes) : 64;
            if (static_cast<std::size_t>(end_at) >= left) return nullptr; // past the text
            // The bits of the bytes before the first quote that ends the string.
            const std::uint64_t inside =
                quotes != 0 ? (quotes & (~quotes + 1)) - 1 : ~std::uint64_t{0};
            if ((m.control & inside) != 0) return nullptr;
            st.high |= (m.high & inside) != 0;
            if (const std::uint64_t e = escaped & inside; e != 0) {
                if (name) return nullptr;
                st.escaped = true;
                const escape_masks kinds = escape_masks_of(block);
                if ((e & ~(kinds.canonical | kinds.rewritten)) != 0) return nullptr;
                for (std::uint64_t r = e & kinds.rewritten; r != 0; r &= r - 1) {
                    const char *at = q + __builtin_ctzll(r);
                    if (at < st.skip) continue; // the second half of a surrogate pair
                    if (!rewritten_escape(at - 1, st)) return nullptr;
                }
            }
            if (quotes != 0) {
                close = q + end_at;
                break;
            }
            q += 64;
            if (q < st.skip) {
                q = st.skip;
                carry = 0; // an escape ends in a hex digit
            }
        }
        return close;
    }

    // Takes the \/ or \u escape at backslash and notes it for the writer.
    bool rewritten_escape(const char *backslash, string_state &st) {
        const char *after = escape_end(backslash, end_);
        if (after == nullptr) return false;
        if (st.noted && doc_.escapes.size() < max_noted_escapes)
            doc_.escapes.push_back(static_cast<std::uint32_t>(backslash - text_));
        else
            st.noted = false;
        st.skip = after;
        return true;
    }

    const char *text_;
    const char *p_;
    const char *end_;
    scan_document &doc_;
    // Counts that only grow: the bytes of white space skipped, and the values
    // whose canonical text differs from their text (or may: numbers,
    // literals, objects, strings with \/ or \u escapes).
    std::size_t spaced_ = 0;
    std::size_t unlike_ = 0;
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

const char *scan_access::find_rewritten_escape(const char *p, const char *end) noexcept {
    while (const void *found = std::memchr(p, '\\', static_cast<std::size_t>(end - p))) {
        p = static_cast<const char *>(found);
        if (escape_classes[static_cast<unsigned char>(p[1])] == escape_class::rewritten) return p;
        p += 2; // a scanned string holds whole escapes only
    }
    return end;
}

} // namespace nostr::detail
