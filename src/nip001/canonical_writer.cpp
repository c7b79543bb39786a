#include "nip001/canonical_writer.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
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

bool needs_escape(unsigned char c) noexcept {
    return c < 0x20 || c == '"' || c == '\\';
}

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

const char *find_escape(const char *p, const char *end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1f);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Unsigned c <= 0x1f exactly when max(c, 0x1f) == 0x1f.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), below_space);
        const __m128i hits = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && !needs_escape(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

} // namespace nostr::detail
