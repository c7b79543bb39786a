// A token bucket: so many messages a second, with bursts as large.
#pragma once

#include <algorithm>
#include <chrono>

namespace nostr::detail::relay {

struct rate_bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();

    bool take(double rate) {
        const auto now = std::chrono::steady_clock::now();
        tokens =
            std::min(rate, tokens + rate * std::chrono::duration<double>(now - refilled).count());
        refilled = now;
        if (tokens < 1) return false;
        tokens -= 1;
        return true;
    }
};

} // namespace nostr::detail::relay
