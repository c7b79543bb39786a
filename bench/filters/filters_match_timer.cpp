// nostr_filters_match on the cases of cases.mjs: prints the nanoseconds per
// call (the median of rounds) and how many calls matched, as
// match_filters.mjs does for nostr-tools.
//   nostr_filters_match_timer CASES.json ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

// Exits with 2 when no case file is named or the JSON lacks either array, which covers a file that
// cannot be opened, since its empty text parses to null. The exit code is 3 when a match call
// returns a negative result.
int main(int argc, char **argv) {
    if (argc < 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
    nostr::detail::json_ptr cases(cJSON_ParseWithLength(text.data(), text.size()));
    const cJSON *filters = cJSON_GetObjectItemCaseSensitive(cases.get(), "filters");
    const cJSON *events = cJSON_GetObjectItemCaseSensitive(cases.get(), "events");
    if (!cJSON_IsArray(filters) || !cJSON_IsArray(events)) return 2;
    // One pass makes this many match calls, so 3 filters and 200 events give 600.
    const auto calls = static_cast<double>(cJSON_GetArraySize(filters)) *
                       static_cast<double>(cJSON_GetArraySize(events));
    auto pass = [&] {
        int matched = 0;
        for (const cJSON *f = filters->child; f != nullptr; f = f->next)
            for (const cJSON *e = events->child; e != nullptr; e = e->next) {
                const int r = nostr_filters_match(f, e);
                if (r < 0) std::exit(3);
                matched += r;
            }
        return matched;
    };
    // These 21 untimed passes warm the caches and branch predictors before the first measured
    // round.
    int matched = pass();
    for (int i = 0; i < 20; ++i)
        pass();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // Ten passes share one pair of clock readings, so the clock's own cost is spread thin;
        // dividing by ten times the calls gives nanoseconds per call.
        for (int k = 0; k < 10; ++k)
            matched = pass();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        times.push_back(took.count() / (10 * calls));
    }
    // Only the middle element needs its sorted place: index 5 of the default 11 rounds.
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    std::printf("%.1f %d\n", times[static_cast<std::size_t>(rounds / 2)], matched);
    return 0;
}
