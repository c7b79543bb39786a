#include "nip001/canonical/canonical_writer.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

constexpr double two_to_53 = 9007199254740992.0;

// A whole number from 2^53 to 10^21, where not every integer is a double, as
// JavaScript's Number#toString writes it: the shortest digits that read back
// as the value, then zeros up to the units.
std::size_t print_large_integer(double value, char (&out)[32]) noexcept {
    char scientific[32];
    const auto printed = std::to_chars(scientific, scientific + sizeof scientific, value,
                                       std::chars_format::scientific);
    const char *p = scientific;
    const char *const end = printed.ptr;
    std::size_t length = 0;
    if (*p == '-') out[length++] = *p++;
    std::size_t digits = 0;
    for (; p != end && *p != 'e'; ++p)
        if (*p != '.') {
            out[length++] = *p;
            ++digits;
        }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    for (std::size_t zeros = static_cast<std::size_t>(exponent) + 1 - digits; zeros != 0; --zeros)
        out[length++] = '0';
    return length;
}

} // namespace

std::size_t format_number(double value, char (&out)[32]) noexcept {
    if (std::isnan(value) || std::isinf(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    // A whole number below 10^21 is written as its integer digits, as
    // JavaScript and the other peers write it (cJSON's "%1.15g" gives the same
    // below 10^15, and 1e+15 from there); -0 prints as 0.
    if (std::fabs(value) < 1e21 && value == std::trunc(value)) {
        if (std::fabs(value) < two_to_53) {
            const auto result =
                std::to_chars(out, out + sizeof out, static_cast<std::int64_t>(value));
            return static_cast<std::size_t>(result.ptr - out);
        }
        return print_large_integer(value, out);
    }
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

} // namespace nostr::detail
