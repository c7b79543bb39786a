// SHA-256 compression with the x86 SHA extensions. Only these functions are
// compiled for "sha,sse4.1"; the caller checks sha256_shani_supported() first.
#include "crypto/sha256_shani.hpp"

#if NOSTR_HAVE_SHA256_SHANI

#include <cpuid.h>
#include <immintrin.h>

namespace nostr::detail {
namespace {

#define NOSTR_SHANI_TARGET __attribute__((target("sha,sse4.1")))

// Two SHA256RNDS2 steps make four rounds. The state lives in the order the
// instruction wants it: abef holds (a, b, e, f) and cdgh holds (c, d, g, h), a in the
// top lane.
NOSTR_SHANI_TARGET inline void four_rounds(__m128i &abef, __m128i &cdgh, __m128i w,
                                           const std::uint32_t *k) noexcept {
    const __m128i wk = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i *>(k)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// W[t..t+3] from the four previous groups of four words (w0 the oldest).
NOSTR_SHANI_TARGET inline __m128i next_words(__m128i w0, __m128i w1, __m128i w2,
                                             __m128i w3) noexcept {
    const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(partial, w3);
}

NOSTR_SHANI_TARGET void transform(std::uint32_t state[8], const unsigned char *blocks,
                                  std::size_t nblocks, const std::uint32_t *k) noexcept {
    // Big-endian words to lanes: reverse the bytes inside each 32-bit lane.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // (a, b, c, d) and (e, f, g, h) with a in lane 0 become abef and cdgh.
    const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);

    for (; nblocks != 0; --nblocks, blocks += 64) {
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        __m128i w[4];
        for (int j = 0; j < 4; ++j)
            w[j] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * j)), byte_swap);
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g >= 4)
                w[g & 3] = next_words(w[g & 3], w[(g + 1) & 3], w[(g + 2) & 3], w[(g + 3) & 3]);
            four_rounds(abef, cdgh, w[g & 3], k + 4 * g);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef NOSTR_SHANI_TARGET

} // namespace

bool sha256_shani_supported() noexcept {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) return false;
    // Leaf 7 exists only when the maximum leaf allows it; __get_cpuid_count checks that.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & bit_SHA) != 0;
}

void sha256_shani_transform(std::uint32_t state[8], const unsigned char *blocks,
                            std::size_t nblocks, const std::uint32_t *k64) noexcept {
    transform(state, blocks, nblocks, k64);
}

} // namespace nostr::detail

#endif
