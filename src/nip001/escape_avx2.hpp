// The escape loop on AVX2, chosen at run time by escape.cpp.
#pragma once

#if defined(__x86_64__)
#define NOSTR_HAVE_ESCAPE_AVX2 1
#else
#define NOSTR_HAVE_ESCAPE_AVX2 0
#endif

namespace nostr::detail {

#if NOSTR_HAVE_ESCAPE_AVX2
// Escapes text into out 64 bytes at a time, while 128 bytes of text remain
// and out has escape_block_room bytes free; text and out are left after the
// last block taken. Each block goes out whole, and after each escape the 64
// bytes that follow it go out again, shifted past the escape: a block costs
// one branch per escape and none per clean run. Call only when cpu_has_avx2().
void escape_blocks_avx2(const char *&text, const char *end, char *&out,
                        const char *out_end) noexcept;
#endif

} // namespace nostr::detail
