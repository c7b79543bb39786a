// SHA-512 compression for x86-64 CPUs with AVX2 and BMI2. The rounds are the
// portable ones, compiled with BMI2's three-operand rotate and and-not; the
// message schedule runs four words at a time in vector registers, beside the rounds,
// so the scalar units spend their time on the rounds alone.
#include "crypto/sha512_avx2.hpp"

#if NOSTR_HAVE_SHA512_AVX2

#include <immintrin.h>

#include "crypto/sha512_rounds.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {
namespace {

#define NOSTR_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

NOSTR_AVX2_TARGET inline __m256i rotr(__m256i x, int n) noexcept {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}
NOSTR_AVX2_TARGET inline __m256i small_sigma0(__m256i x) noexcept {
    return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 1), rotr(x, 8)), _mm256_srli_epi64(x, 7));
}
NOSTR_AVX2_TARGET inline __m256i small_sigma1(__m256i x) noexcept {
    return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 19), rotr(x, 61)), _mm256_srli_epi64(x, 6));
}

// The four words (x1, x2, x3, y0) that start one word into x = (x0, x1, x2, x3).
NOSTR_AVX2_TARGET inline __m256i shift_in_one(__m256i x, __m256i y) noexcept {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, y, 0x21), x, 8);
}

// W[t..t+3] from w0 = W[t-16..t-13], w1, w2 and w3 = W[t-4..t-1]. W[t+2] and W[t+3]
// need sigma1 of W[t] and W[t+1], so the upper half is finished after the lower.
NOSTR_AVX2_TARGET inline __m256i next_words(__m256i w0, __m256i w1, __m256i w2,
                                            __m256i w3) noexcept {
    __m256i x = _mm256_add_epi64(w0, small_sigma0(shift_in_one(w0, w1)));
    x = _mm256_add_epi64(x, shift_in_one(w2, w3));
    const __m256i s1_prev = small_sigma1(w3);
    x = _mm256_add_epi64(x, _mm256_permute2x128_si256(s1_prev, s1_prev, 0x81));
    const __m256i s1_low = small_sigma1(x);
    return _mm256_add_epi64(x, _mm256_permute2x128_si256(s1_low, s1_low, 0x08));
}

NOSTR_AVX2_TARGET inline void store_wk(std::uint64_t *slot, __m256i words,
                                       const std::uint64_t *k) noexcept {
    const __m256i sum =
        _mm256_add_epi64(words, _mm256_load_si256(reinterpret_cast<const __m256i *>(k)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(slot), sum);
}

// Replaces w[q] = W[t-16..t-13] by W[t..t+3] and stores W + K (k = K + t) in the ring
// slots the rounds have just used. q is a constant after inlining, so w stays in registers.
[[gnu::always_inline]] NOSTR_AVX2_TARGET inline void
schedule_four(__m256i w[4], int q, std::uint64_t *wk, const std::uint64_t *k) noexcept {
    w[q] = next_words(w[q], w[(q + 1) & 3], w[(q + 2) & 3], w[(q + 3) & 3]);
    store_wk(wk + 4 * q, w[q], k + 4 * q);
}

NOSTR_AVX2_TARGET void transform(std::uint64_t state[8], const unsigned char *blocks,
                                 std::size_t nblocks, const std::uint64_t *k) noexcept {
    // Big-endian words to lanes: reverse the bytes inside each 64-bit lane.
    const __m256i byte_swap = _mm256_set_epi64x(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL,
                                                0x08090a0b0c0d0e0fLL, 0x0001020304050607LL);
    // W[t] + K[t] for the rounds, in a ring of sixteen words: slot t % 16.
    alignas(32) std::uint64_t wk[16];
    __m256i w[4];

    for (; nblocks != 0; --nblocks, blocks += 128) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            w[j] = _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(blocks + 32 * j)), byte_swap);
            store_wk(wk + 4 * j, w[j], k + 4 * j);
        }
        std::uint64_t v[8];
        for (int j = 0; j < 8; ++j)
            v[j] = state[j];
        std::uint64_t bc = v[1] ^ v[2];

        // Each pass runs sixteen rounds on ready words; after each eight it schedules the
        // eight words that take their slots in the ring, so vector and scalar work overlap.
        // The loop stays rolled: fully unrolled, the code outgrows the decoded-op cache
        // and runs about a quarter slower.
        for (int t = 16; t < 80; t += 16) {
            // Makes the rounds load W + K from memory instead of extracting each word
            // from a vector register, which costs more than the load.
            __asm__("" : "+m"(wk));
            sha512_rounds::eight_rounds<false>(v, bc, wk);
            schedule_four(w, 0, wk, k + t);
            schedule_four(w, 1, wk, k + t);
            sha512_rounds::eight_rounds<false>(v, bc, wk + 8);
            schedule_four(w, 2, wk, k + t);
            schedule_four(w, 3, wk, k + t);
        }
        __asm__("" : "+m"(wk));
        sha512_rounds::eight_rounds<false>(v, bc, wk);
        sha512_rounds::eight_rounds<false>(v, bc, wk + 8);
        for (int j = 0; j < 8; ++j)
            state[j] += v[j];
    }
    // Both hold message words, which may be key material (HMAC pads).
    secure_wipe(wk, sizeof wk);
    secure_wipe(w, sizeof w);
}

#undef NOSTR_AVX2_TARGET

} // namespace

void sha512_avx2_transform(std::uint64_t state[8], const unsigned char *blocks, std::size_t nblocks,
                           const std::uint64_t *k80) noexcept {
    transform(state, blocks, nblocks, k80);
}

} // namespace nostr::detail

#endif
