#include "nip001/canonical_writer.hpp"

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

} // namespace

std::size_t format_number(double value, char (&out)[32]) noexcept {
    if (std::isnan(value) || std::isinf(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    // A whole number of up to 15 digits, as times and kinds are, prints with
    // "%1.15g" as its digits and reads back exactly; -0 prints as 0.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        const auto result = std::to_chars(out, out + sizeof out, static_cast<std::int64_t>(value));
        return static_cast<std::size_t>(result.ptr - out);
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
