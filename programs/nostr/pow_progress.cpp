/*
 * Keeps one status line on standard error while hashes are tried. The constructor checks once for
 * a terminal, report redraws the line in place from the count and the time since construction, and
 * the destructor erases it if it was ever drawn.
 */
#include "pow_progress.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace nostr_tool {
namespace {

// 12.3 k, 4.56 M, 7.89 G.
std::string with_prefix(double n) {
    const char *prefixes[] = {"", " k", " M", " G", " T", " P"};
    std::size_t i = 0;
    // 1048576 is divided twice to 1.048576 and printed as "1.05 M". The bound on i stops at the
    // last prefix, however large n is.
    while (n >= 1000.0 && i + 1 < std::size(prefixes)) {
        n /= 1000.0;
        ++i;
    }
    char text[32];
    std::snprintf(text, sizeof text, i == 0 ? "%.0f%s" : "%.3g%s", n, prefixes[i]);
    return text;
}

std::string duration(double seconds) {
    // Infinity and NaN are caught first. Minutes are floored because "%.0f" rounds: 119 s is "1
    // min 59 s", where 1.98 would print as 2.
    char text[48];
    if (!std::isfinite(seconds) || seconds > 3.15e9)
        std::snprintf(text, sizeof text, "centuries");
    else if (seconds >= 86400 * 2)
        std::snprintf(text, sizeof text, "%.0f days", seconds / 86400);
    else if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    else if (seconds >= 60)
        std::snprintf(text, sizeof text, "%.0f min %02.0f s", std::floor(seconds / 60),
                      std::fmod(seconds, 60));
    else
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

} // namespace

mining_progress::mining_progress(int bits) : enabled_(isatty(STDERR_FILENO) == 1), bits_(bits) {}

mining_progress::~mining_progress() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void mining_progress::report(std::uint64_t tried, void *user) {
    auto *self = static_cast<mining_progress *>(user);
    if (!self->enabled_) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - self->start_).count();
    // Without a count or elapsed time there is no rate to divide by, so only the expected work is
    // shown: 20 bits give "1.05 M".
    if (tried == 0 || elapsed <= 0) {
        std::fprintf(stderr, "\r\033[Kmining %d bits: about %s hashes on average", self->bits_,
                     with_prefix(std::ldexp(1.0, self->bits_)).c_str());
        std::fflush(stderr);
        self->drawn_ = true;
        return;
    }
    // At 1000000 hashes/s, 24 bits need 16777216 / 1000000 seconds, shown as "17 s".
    const double rate = static_cast<double>(tried) / elapsed;
    // Each hash has the same chance, so the work done shortens nothing: on
    // average a search takes 2^bits hashes, from any point on.
    const double expected = std::ldexp(1.0, self->bits_) / rate;
    std::fprintf(stderr, "\r\033[Kmining %d bits: %s hashes/s, %s tried, about %s on average",
                 self->bits_, with_prefix(rate).c_str(),
                 with_prefix(static_cast<double>(tried)).c_str(), duration(expected).c_str());
    std::fflush(stderr);
    self->drawn_ = true;
}

} // namespace nostr_tool
