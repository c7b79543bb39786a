// The escape loop on AVX2, chosen at run time by escape.cpp.
#pragma once

#if defined(__x86_64__)
#define NOSTR_HAVE_ESCAPE_AVX2 1
#else
#define NOSTR_HAVE_ESCAPE_AVX2 0
#endif

namespace nostr::detail {

#if NOSTR_HAVE_ESCAPE_AVX2
// Escapes text into out 64 bytes at a time (escape_block), while 128 bytes of
// text remain and out has escape_block_room bytes free; text and out are left
// after the last block taken. Call only when cpu_has_avx2().
void escape_blocks_avx2(const char *&text, const char *end, char *&out,
                        const char *out_end) noexcept;
#endif

} // namespace nostr::detail
