// A line on standard error while an event is mined, at a terminal only: the
// hash rate, the hashes tried, and the time the work takes on average.
#pragma once

#include <chrono>
#include <cstdint>

namespace nostr_tool {

class mining_progress {
  public:
    explicit mining_progress(int bits);
    ~mining_progress();
    mining_progress(const mining_progress &) = delete;
    mining_progress &operator=(const mining_progress &) = delete;

    bool enabled() const { return enabled_; }
    // A nostr_pow_progress_fn; user is the mining_progress.
    static void report(std::uint64_t tried, void *user);

  private:
    bool enabled_;
    bool drawn_ = false;
    int bits_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace nostr_tool
