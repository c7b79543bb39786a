// SHA-256 compression on the x86 SHA extensions, chosen at run time by sha256.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define NOSTR_HAVE_SHA256_SHANI 1
#else
#define NOSTR_HAVE_SHA256_SHANI 0
#endif

namespace nostr::detail {

#if NOSTR_HAVE_SHA256_SHANI
// True when the CPU has the SHA extensions and SSE4.1 (and the SSSE3 byte shuffle).
bool sha256_shani_supported() noexcept;

// Compresses nblocks 64-byte blocks into state with round constants k64 (64 words,
// 16-byte aligned). Call only when sha256_shani_supported().
void sha256_shani_transform(std::uint32_t state[8], const unsigned char *blocks,
                            std::size_t nblocks, const std::uint32_t *k64) noexcept;
#endif

} // namespace nostr::detail
