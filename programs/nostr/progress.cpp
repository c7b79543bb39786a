/*
 * Draws a text bar over a single terminal line, returning to the line's start for each redraw.
 * Without a terminal or a total it stays disabled, so the division by the total never meets zero.
 */
#include "progress.hpp"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace nostr_tool {

namespace {
constexpr int bar_width = 40;
constexpr auto redraw_interval = std::chrono::milliseconds(100);
} // namespace

progress_bar::progress_bar(std::uint64_t total_bytes)
    : enabled_(total_bytes != 0 && isatty(STDERR_FILENO) == 1), total_(total_bytes) {}

progress_bar::~progress_bar() {
    clear();
}

void progress_bar::update(std::uint64_t bytes_done, std::uint64_t events) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // The drawn_ test lets the first update, and the first after clear(), draw at once.
    if (drawn_ && now - last_draw_ < redraw_interval) return;
    last_draw_ = now;
    // The input may grow while it is read; the bar stops at 100%.
    double fraction = std::min(1.0, static_cast<double>(bytes_done) / static_cast<double>(total_));
    // Rounds down: 50 of 200 bytes gives 0.25, which is 10 of 40 marks and 25%.
    int filled = static_cast<int>(fraction * bar_width);
    char bar[bar_width + 1];
    for (int i = 0; i < bar_width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[bar_width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %llu events", bar, static_cast<int>(fraction * 100),
                 static_cast<unsigned long long>(events));
    std::fflush(stderr);
    drawn_ = true;
}

void progress_bar::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace nostr_tool
