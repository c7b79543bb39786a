#include "nip001_filter/filter_check_avx512.hpp"

#if defined(__x86_64__)

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#define NOSTR_FILTER_TARGET __attribute__((target("avx2,avx512f,avx512bw")))
#include "nip001_filter/filter_check_body.hpp"

// Under the sanitizers every hex value is measured before it is read, so that
// no read goes past a text's NUL.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NOSTR_FILTER_READS_EXACTLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define NOSTR_FILTER_READS_EXACTLY 1
#endif
#endif
#ifndef NOSTR_FILTER_READS_EXACTLY
#define NOSTR_FILTER_READS_EXACTLY 0
#endif

namespace nostr::detail {
namespace {

// The smallest page size of x86-64.
constexpr std::uintptr_t page_size = 4096;

// Whether bytes bytes from text lie on one page, where reading them cannot
// fault even past the NUL of a shorter text.
inline bool on_one_page(const char *text, std::size_t bytes) noexcept {
    return !NOSTR_FILTER_READS_EXACTLY &&
           (reinterpret_cast<std::uintptr_t>(text) & (page_size - 1)) <= page_size - bytes;
}

// strnlen(text, 65) == 64, for the few texts near the end of a page, and for
// all of them under the sanitizers.
inline bool is_64_long(const char *text) noexcept {
    for (std::size_t i = 0; i < hex64_length; ++i)
        if (text[i] == '\0') return false;
    return text[hex64_length] == '\0';
}

// Whether text is 64 bytes long; where its 65 bytes lie on one page, a
// shorter text passes this but fails the digit test at its NUL.
inline bool may_be_64_long(const char *text) noexcept {
    return on_one_page(text, hex64_length + 1) ? text[hex64_length] == '\0' : is_64_long(text);
}

struct hex_digits {
    __m512i zero, a, nine, five;

    NOSTR_FILTER_TARGET hex_digits() noexcept
        : zero(_mm512_set1_epi8('0')), a(_mm512_set1_epi8('a')), nine(_mm512_set1_epi8(9)),
          five(_mm512_set1_epi8(5)) {}

    NOSTR_FILTER_TARGET bool all(__m512i c) const noexcept {
        const __mmask64 digits = _mm512_cmple_epu8_mask(_mm512_sub_epi8(c, zero), nine);
        const __mmask64 letters = _mm512_cmple_epu8_mask(_mm512_sub_epi8(c, a), five);
        return (digits | letters) == ~__mmask64{0};
    }
};

struct hex_avx512 {
    struct value {
        const char *text; // null unless 64 lowercase hex digits
    };

    NOSTR_FILTER_TARGET static value none() noexcept { return {nullptr}; }

    NOSTR_FILTER_TARGET static value read(const char *text) noexcept {
        if (text == nullptr || !may_be_64_long(text)) return {nullptr};
        return {hex_digits{}.all(_mm512_loadu_si512(text)) ? text : nullptr};
    }

    // -1 unless every item of the array is a 64-digit lowercase hex string;
    // else whether one of them is wanted.
    NOSTR_FILTER_TARGET static int list(const cJSON *array, const value &wanted) noexcept {
        const hex_digits hex;
        // Zero bytes are no hex digits: no value equals them.
        const __m512i want =
            wanted.text != nullptr ? _mm512_loadu_si512(wanted.text) : _mm512_setzero_si512();
        bool found = false;
        for (const cJSON *v = array->child; v != nullptr; v = v->next) {
            if (!json_is(v, cJSON_String)) return -1;
            const char *text = v->valuestring;
            if (text == nullptr || !may_be_64_long(text)) return -1;
            const __m512i c = _mm512_loadu_si512(text);
            if (!hex.all(c)) return -1;
            found |= _mm512_cmpneq_epi8_mask(c, want) == 0;
        }
        return found ? 1 : 0;
    }

    // strcmp(a, b) == 0, 64 bytes a step where both lie on one page.
    NOSTR_FILTER_TARGET static bool same_text(const char *a, const char *b) noexcept {
        if (a[0] != b[0]) return false;
        if (!on_one_page(a, 64) || !on_one_page(b, 64)) return std::strcmp(a, b) == 0;
        const __m512i x = _mm512_loadu_si512(a);
        const __m512i y = _mm512_loadu_si512(b);
        const __mmask64 differ = _mm512_cmpneq_epi8_mask(x, y);
        const __mmask64 ends = _mm512_testn_epi8_mask(x, x);
        const __mmask64 stop = differ | ends;
        // No NUL and no difference in the 64 bytes: the rest decides.
        if (stop == 0) return std::strcmp(a + 64, b + 64) == 0;
        // The first stop is the NUL of both texts, or a difference.
        return (differ & (stop & -stop)) == 0;
    }
};

using check = filter_check<hex_avx512>;

} // namespace

NOSTR_FILTER_TARGET int filter_validate_avx512(const cJSON *filter) noexcept {
    return check::validate(filter);
}

NOSTR_FILTER_TARGET int filter_matches_avx512(const cJSON *filter, const cJSON *event) noexcept {
    return check::matches(filter, event);
}

NOSTR_FILTER_TARGET int filters_match_avx512(const cJSON *filters, const cJSON *event) noexcept {
    return check::any_matches(filters, event);
}

} // namespace nostr::detail

#else

namespace nostr::detail {

int filter_validate_avx512(const cJSON *) noexcept {
    return -1;
}
int filter_matches_avx512(const cJSON *, const cJSON *) noexcept {
    return -1;
}
int filters_match_avx512(const cJSON *, const cJSON *) noexcept {
    return -1;
}

} // namespace nostr::detail

#endif
