#include "nip001/canonical_writer.hpp"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nostr::detail {
namespace {

// cJSON's test of whether a printed number reads back as the same value: equal
// to within one unit of DBL_EPSILON relative to the larger magnitude.
bool close_enough(double a, double b) noexcept {
    const double larger = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
    return std::fabs(a - b) <= larger * DBL_EPSILON;
}

// std::to_chars in general format prints exactly what printf's "%.Ng" prints
// in the C locale, whatever locale the program set.
std::size_t print_general(double value, int precision, char (&out)[32]) noexcept {
    const auto result =
        std::to_chars(out, out + sizeof out, value, std::chars_format::general, precision);
    return static_cast<std::size_t>(result.ptr - out);
}

constexpr bool needs_escape(unsigned char c) noexcept {
    return c < 0x20 || c == '"' || c == '\\';
}

// Each byte's escape, padded to eight bytes so that it is copied in one move.
struct escape_entry {
    char bytes[7];
    std::uint8_t length;
};
constexpr std::array<escape_entry, 256> make_escape_table() {
    std::array<escape_entry, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        if (needs_escape(static_cast<unsigned char>(c)))
            table[c].length = static_cast<std::uint8_t>(
                write_escape_of(static_cast<unsigned char>(c), table[c].bytes));
    return table;
}
constexpr std::array<escape_entry, 256> escape_table = make_escape_table();
static_assert(sizeof(escape_entry) == 8);
static_assert(escape_table['\n'].length == 2 && escape_table['\n'].bytes[1] == 'n' &&
              escape_table[0x01].length == 6 && escape_table[0x01].bytes[5] == '1' &&
              escape_table['a'].length == 0);

} // namespace

std::size_t format_number(double value, char (&out)[32]) noexcept {
    if (std::isnan(value) || std::isinf(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    if (value == 0.0) value = 0.0; // -0 prints as 0
    std::size_t length = print_general(value, 15, out);
    // cJSON reads the digits back with sscanf, for which a value rounded up
    // past the largest double is infinite, and so within its tolerance.
    double back = 0.0;
    const auto read = std::from_chars(out, out + length, back);
    if (read.ec == std::errc::result_out_of_range) back = std::copysign(HUGE_VAL, value);
    if ((read.ec != std::errc{} && read.ec != std::errc::result_out_of_range) ||
        !close_enough(back, value))
        length = print_general(value, 17, out);
    return length;
}

#if defined(__SSE2__)
namespace {

// Bit i set where byte i of the 16 at p needs an escape.
inline unsigned escape_mask16(const char *p) noexcept {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Unsigned c <= 0x1f exactly when max(c, 0x1f) == 0x1f.
    const __m128i below_space = _mm_set1_epi8(0x1f);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), below_space);
    const __m128i hits =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                           _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

inline void copy64(char *out, const char *in) noexcept {
    for (int i = 0; i < 64; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
}

} // namespace
#endif

const char *find_escape(const char *p, const char *end) noexcept {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const unsigned mask = escape_mask16(p); mask != 0) return p + __builtin_ctz(mask);
#endif
    while (p != end && !needs_escape(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

std::size_t escape_into(const char *text, std::size_t n, char *out, std::size_t room,
                        std::size_t &written) noexcept {
    const char *p = text;
    const char *const end = text + n;
    char *o = out;
    char *const out_end = out + room;
#if defined(__SSE2__)
    // 64 bytes at a time: the block goes out whole, and after each escape the
    // 64 bytes that follow it go out again, shifted past the escape, so that
    // a block costs one branch per escape and none per clean run. Each block
    // reads up to 128 bytes ahead and writes up to escape_block_room bytes.
    while (end - p >= 128 && static_cast<std::size_t>(out_end - o) >= escape_block_room) {
        const std::uint64_t m0 = escape_mask16(p), m1 = escape_mask16(p + 16),
                            m2 = escape_mask16(p + 32), m3 = escape_mask16(p + 48);
        std::uint64_t mask = m0 | m1 << 16 | m2 << 32 | m3 << 48;
        copy64(o, p);
        const char *plain = p; // its output starts at o
        while (mask != 0) {
            const char *e = p + __builtin_ctzll(mask);
            mask &= mask - 1;
            o += e - plain;
            const escape_entry &entry = escape_table[static_cast<unsigned char>(*e)];
            std::memcpy(o, &entry, sizeof entry);
            o += entry.length;
            plain = e + 1;
            copy64(o, plain);
        }
        p += 64;
        o += p - plain;
    }
    // A long text stopped for room goes back to the caller for a new window.
    if (end - p >= 128 && p != text) {
        written = static_cast<std::size_t>(o - out);
        return static_cast<std::size_t>(p - text);
    }
    while (end - p >= 16 && out_end - o >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // All sixteen go out; only those before the first escape count.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), chunk);
        const unsigned mask = escape_mask16(p);
        if (mask == 0) {
            p += 16;
            o += 16;
            continue;
        }
        const auto plain = static_cast<std::size_t>(__builtin_ctz(mask));
        p += plain;
        o += plain;
        if (static_cast<std::size_t>(out_end - o) < sizeof(escape_entry)) break;
        const escape_entry &e = escape_table[static_cast<unsigned char>(*p++)];
        std::memcpy(o, &e, sizeof e);
        o += e.length;
    }
#endif
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (!needs_escape(c)) {
            if (o == out_end) break;
            *o++ = *p++;
        } else {
            if (static_cast<std::size_t>(out_end - o) < longest_escape) break;
            o += write_escape_of(c, o);
            ++p;
        }
    }
    written = static_cast<std::size_t>(o - out);
    return static_cast<std::size_t>(p - text);
}

} // namespace nostr::detail
