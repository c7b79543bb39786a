/*
 * Turns a time typed on the command line into seconds since the epoch. parse_time picks one
 * reading from the shape of the text, hands dates and ages to their own helpers, and then holds
 * every result to the caller's range. The helpers return nothing on malformed text, so a failure
 * at any level comes out as an empty optional. The current time is passed in, so the answer
 * depends on the arguments alone.
 */
#include "time_arg.hpp"

#include <charconv>
#include <ctime>

#include "cli.hpp"

namespace nostr_tool {
namespace {

// Exactly count digits at text[at]; their value.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Also the bounds check for date: once a call succeeds, every character before at + count
    // exists and may be indexed.
    if (text.size() < at + count) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// With now = 1700000000, "90m" gives 1700000000 - 90 * 60 = 1699994600.
std::optional<std::int64_t> age(std::string_view text, std::int64_t now) {
    if (text.size() < 2) return std::nullopt;
    std::int64_t unit = 0;
    switch (text.back()) {
    case 's':
        unit = 1;
        break;
    case 'm':
        unit = 60;
        break;
    case 'h':
        unit = 3600;
        break;
    case 'd':
        unit = 86400;
        break;
    case 'w':
        unit = 7 * 86400;
        break;
    default:
        return std::nullopt;
    }
    const std::optional<std::int64_t> n =
        parse_integer(text.substr(0, text.size() - 1), 0, 100LL * 366 * 86400);
    // Dividing the limit of 100 years of 366 days by the unit keeps the product below within it,
    // so it cannot overflow. For weeks the limit is 3162240000 / 604800 = 5228: "5228w" passes and
    // "5229w" is refused.
    if (!n || *n > 100LL * 366 * 86400 / unit) return std::nullopt;
    return now - *n * unit;
}

std::optional<std::int64_t> date(std::string_view text) {
    // YYYY-MM-DD, then optionally T or space, HH:MM, :SS, Z.
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    // The separators are tested last because only a day read at 8 and 9 proves that text[4] and
    // text[7] exist.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    std::size_t at = 10;
    if (text.size() > at) {
        if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
        const auto h = digits(text, at + 1, 2), m = digits(text, at + 4, 2);
        if (!h || !m || text[at + 3] != ':') return std::nullopt;
        hour = *h;
        minute = *m;
        at += 6;
        if (text.size() > at && text[at] == ':') {
            const auto s = digits(text, at + 1, 2);
            if (!s) return std::nullopt;
            second = *s;
            at += 3;
        }
        if (text.size() > at && text[at] == 'Z') ++at;
        // Whatever is left over refuses the text, so each optional part must have moved at past
        // itself.
        if (text.size() != at) return std::nullopt;
    }
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the local time zone. It also
    // normalizes tm in place, which the next test relies on.
    const std::time_t t = timegm(&tm);
    // timegm carries 31 February into March; such a date is a typing error.
    if (tm.tm_mday != *day || tm.tm_mon != *month - 1) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

} // namespace

std::optional<std::int64_t> parse_time(std::string_view text, std::int64_t now, std::int64_t min,
                                       std::int64_t max) {
    std::optional<std::int64_t> t;
    if (text == "now")
        t = now;
    else if (text.size() >= 10 && text[4] == '-')
        t = date(text);
    else if (!text.empty() && text.back() >= '0' && text.back() <= '9')
        t = parse_integer(text, min, max);
    else
        t = age(text, now);
    if (!t || *t < min || *t > max) return std::nullopt;
    return t;
}

} // namespace nostr_tool
