// SHA-512 compression with the message schedule on AVX2 and the rounds on BMI2,
// chosen at run time by sha512.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#define NOSTR_HAVE_SHA512_AVX2 1
#else
#define NOSTR_HAVE_SHA512_AVX2 0
#endif

namespace nostr::detail {

#if NOSTR_HAVE_SHA512_AVX2
// Compresses nblocks 128-byte blocks into state with round constants k80 (80 words,
// 32-byte aligned). Call only when cpu_has_avx2().
void sha512_avx2_transform(std::uint64_t state[8], const unsigned char *blocks, std::size_t nblocks,
                           const std::uint64_t *k80) noexcept;
#endif

} // namespace nostr::detail
