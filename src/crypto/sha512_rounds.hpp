// The SHA-512 round functions (FIPS 180-4 section 4.1.3) and one round of the
// compression, shared by the portable code and the AVX2 variant.
#pragma once

#include <cstdint>

namespace nostr::detail::sha512_rounds {

constexpr std::uint64_t rotr(std::uint64_t x, int n) noexcept {
    return (x >> n) | (x << (64 - n));
}
constexpr std::uint64_t big_sigma0(std::uint64_t x) noexcept {
    return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39);
}
constexpr std::uint64_t big_sigma1(std::uint64_t x) noexcept {
    return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41);
}
constexpr std::uint64_t small_sigma0(std::uint64_t x) noexcept {
    return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7);
}
constexpr std::uint64_t small_sigma1(std::uint64_t x) noexcept {
    return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6);
}

// One round. The caller renames the working variables instead of shifting them, so
// c is not passed: Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and b ^ c is the previous
// round's a ^ b, carried in bc. Ch's two terms have no bits in common, so they are
// added, which leaves the compiler free to order the sum.
[[gnu::always_inline]] inline void round(std::uint64_t a, std::uint64_t b, std::uint64_t &d,
                                         std::uint64_t e, std::uint64_t f, std::uint64_t g,
                                         std::uint64_t &h, std::uint64_t wk,
                                         std::uint64_t &bc) noexcept {
    const std::uint64_t t1 = h + wk + (e & f) + (~e & g) + big_sigma1(e);
    const std::uint64_t ab = a ^ b;
    const std::uint64_t maj = b ^ (ab & bc);
    bc = ab;
    d += t1;
    h = t1 + big_sigma0(a) + maj;
}

// The same round with the order of the new e fixed: e' = d + h + W + K + Ch(e, f, g)
// + Sigma1(e), and Sigma1 takes longest, so the rest is summed first and the barrier
// keeps the compiler from folding Sigma1 in earlier; the chain from e to the next e is
// then one add past Sigma1. Faster where the schedule runs beside the rounds in
// AVX-512 and in the portable code on Zen 5; slower beside the AVX2 schedule there.
[[gnu::always_inline]] inline void round_sigma1_last(std::uint64_t a, std::uint64_t b,
                                                     std::uint64_t &d, std::uint64_t e,
                                                     std::uint64_t f, std::uint64_t g,
                                                     std::uint64_t &h, std::uint64_t wk,
                                                     std::uint64_t &bc) noexcept {
    const std::uint64_t rest = h + wk + (g ^ (e & (f ^ g)));
    const std::uint64_t s1 = big_sigma1(e);
    std::uint64_t d_rest = d + rest;
    __asm__("" : "+r"(d_rest));
    d = d_rest + s1;
    const std::uint64_t ab = a ^ b;
    const std::uint64_t maj = b ^ (ab & bc);
    bc = ab;
    h = rest + s1 + big_sigma0(a) + maj;
}

template <bool sigma1_last>
[[gnu::always_inline]] inline void
one_round(std::uint64_t a, std::uint64_t b, std::uint64_t &d, std::uint64_t e, std::uint64_t f,
          std::uint64_t g, std::uint64_t &h, std::uint64_t wk, std::uint64_t &bc) noexcept {
    if constexpr (sigma1_last)
        round_sigma1_last(a, b, d, e, f, g, h, wk, bc);
    else
        round(a, b, d, e, f, g, h, wk, bc);
}

// Eight rounds on v = (a, ..., h) with wk[i] = W[t + i] + K[t + i]; afterwards the
// variables are back in their own roles. sigma1_last picks round_sigma1_last.
template <bool sigma1_last = true>
[[gnu::always_inline]] inline void eight_rounds(std::uint64_t v[8], std::uint64_t &bc,
                                                const std::uint64_t wk[8]) noexcept {
    std::uint64_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    one_round<sigma1_last>(a, b, d, e, f, g, h, wk[0], bc);
    one_round<sigma1_last>(h, a, c, d, e, f, g, wk[1], bc);
    one_round<sigma1_last>(g, h, b, c, d, e, f, wk[2], bc);
    one_round<sigma1_last>(f, g, a, b, c, d, e, wk[3], bc);
    one_round<sigma1_last>(e, f, h, a, b, c, d, wk[4], bc);
    one_round<sigma1_last>(d, e, g, h, a, b, c, wk[5], bc);
    one_round<sigma1_last>(c, d, f, g, h, a, b, wk[6], bc);
    one_round<sigma1_last>(b, c, e, f, g, h, a, wk[7], bc);
    v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f, v[6] = g, v[7] = h;
}

} // namespace nostr::detail::sha512_rounds
