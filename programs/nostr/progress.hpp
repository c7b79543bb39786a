// A progress bar on standard error, for long runs at a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace nostr_tool {

class progress_bar {
  public:
    // Shown only when standard error is a terminal and total_bytes is known
    // (not 0).
    explicit progress_bar(std::uint64_t total_bytes);
    ~progress_bar();
    progress_bar(const progress_bar &) = delete;
    progress_bar &operator=(const progress_bar &) = delete;

    // Redraws at most ten times a second.
    void update(std::uint64_t bytes_done, std::uint64_t events);
    // Removes the bar, so that other output can take its line.
    void clear();

  private:
    bool enabled_;
    bool drawn_ = false;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point last_draw_{};
};

} // namespace nostr_tool
