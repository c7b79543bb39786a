// nostr_filter_validate, nostr_filter_matches and nostr_filters_match, on
// AVX-512 where the CPU has it.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "internal/cpu_features.hpp"
#include "internal/test_seams.hpp"
#include "nip001_filter/filter_check_avx512.hpp"
#include "nostr/nip001_filter.h"

#define NOSTR_FILTER_TARGET
#include "nip001_filter/filter_check_body.hpp"

namespace nostr::detail {
namespace {

// The hex policy for filter_check without AVX-512: a value is a borrowed pointer into the event's
// text, already checked, so list can compare it without measuring it again.
struct hex_portable {
    struct value {
        const char *text; // null unless 64 lowercase hex digits
    };

    static value none() noexcept { return {nullptr}; }

    static value read(const char *text) noexcept { return {is_lower_hex64(text) ? text : nullptr}; }

    // A match does not end the walk, because a malformed item further on must still give -1: a
    // wanted id followed by "xyz" returns -1, not 1.
    static int list(const cJSON *array, const value &wanted) noexcept {
        bool found = false;
        for (const cJSON *v = array->child; v != nullptr; v = v->next) {
            if (!json_is(v, cJSON_String) || !is_lower_hex64(v->valuestring)) return -1;
            if (wanted.text == nullptr) continue;
            std::uint64_t a, b;
            // The first 8 digits are compared as one integer, through memcpy because the texts may
            // be unaligned; memcmp runs only when they agree.
            std::memcpy(&a, v->valuestring, sizeof a);
            std::memcpy(&b, wanted.text, sizeof b);
            found =
                found || (a == b && std::memcmp(v->valuestring, wanted.text, hex64_length) == 0);
        }
        return found ? 1 : 0;
    }

    static bool same_text(const char *a, const char *b) noexcept {
        return a[0] == b[0] && std::strcmp(a, b) == 0;
    }
};

using check = filter_check<hex_portable>;

// Relaxed order is enough, as the flag publishes no other data.
std::atomic<bool> portable_forced{false};

bool use_avx512() noexcept {
    return cpu_has_avx512bw() && !portable_forced.load(std::memory_order_relaxed);
}

} // namespace

int validate_filter(const cJSON *filter) noexcept {
    return use_avx512() ? filter_validate_avx512(filter) : check::validate(filter);
}

bool valid_filter_matches(const cJSON *filter, const cJSON *event) noexcept {
    // Comparing with 1 turns error results, such as the one for a null event, into false.
    return (use_avx512() ? filter_matches_avx512(filter, event) : check::matches(filter, event)) ==
           1;
}

void filter_use_portable(bool on) noexcept {
    portable_forced.store(on, std::memory_order_relaxed);
}

} // namespace nostr::detail

extern "C" int nostr_filter_validate(const cJSON *filter) {
    return nostr::detail::validate_filter(filter);
}

extern "C" int nostr_filter_matches(const cJSON *filter, const cJSON *event) {
    using namespace nostr::detail;
    return use_avx512() ? filter_matches_avx512(filter, event) : check::matches(filter, event);
}

// An empty array gives 0. A malformed filter gives NOSTR_ERROR_INVALID_INPUT even when an earlier
// one matched.
extern "C" int nostr_filters_match(const cJSON *filters, const cJSON *event) {
    using namespace nostr::detail;
    return use_avx512() ? filters_match_avx512(filters, event) : check::any_matches(filters, event);
}
