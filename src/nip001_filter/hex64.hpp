// The 64-digit lowercase hex values of filters and events (ids and keys), as
// cJSON holds them: texts ending in a NUL.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nostr::detail {

inline constexpr std::size_t hex64_length = 64;

// Whether the 64 bytes at text, which must all be readable, are lowercase hex digits.
inline bool all_lower_hex64(const char *text) noexcept {
#if defined(__SSE2__)
    __m128i ok = _mm_set1_epi8(-1);
    for (std::size_t i = 0; i < hex64_length; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
        const __m128i letter = _mm_sub_epi8(c, _mm_set1_epi8('a'));
        // x <= limit, unsigned, as max(x, limit) == limit.
        const __m128i is_digit =
            _mm_cmpeq_epi8(_mm_max_epu8(digit, _mm_set1_epi8(9)), _mm_set1_epi8(9));
        const __m128i is_letter =
            _mm_cmpeq_epi8(_mm_max_epu8(letter, _mm_set1_epi8(5)), _mm_set1_epi8(5));
        ok = _mm_and_si128(ok, _mm_or_si128(is_digit, is_letter));
    }
    return _mm_movemask_epi8(ok) == 0xffff;
#else
    for (std::size_t i = 0; i < hex64_length; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
#endif
}

// 64 lowercase hex digits and nothing more; false for null.
inline bool is_lower_hex64(const char *text) noexcept {
    // strnlen stops at the NUL of a short text, and reads no further than a
    // 65th byte of a long one; after it the 64 bytes are known to be there.
    return text != nullptr && strnlen(text, hex64_length + 1) == hex64_length &&
           all_lower_hex64(text);
}

} // namespace nostr::detail
