#include "nip001/canonical/escape_avx2.hpp"

#if NOSTR_HAVE_ESCAPE_AVX2

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "nip001/canonical/escape_table.hpp"

namespace nostr::detail {
namespace {

#define NOSTR_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

// Bit i set where byte i of the 32 at p needs an escape.
NOSTR_AVX2_TARGET inline std::uint32_t escape_mask32(const char *p) noexcept {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    // Unsigned c <= 0x1f exactly when max(c, 0x1f) == 0x1f.
    const __m256i below_space = _mm256_set1_epi8(0x1f);
    const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(chunk, below_space), below_space);
    const __m256i hits =
        _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('"')),
                                                 _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('\\'))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

struct copy_64_bytes_avx2 {
    NOSTR_AVX2_TARGET void operator()(char *out, const char *in) const noexcept {
        const auto *from = reinterpret_cast<const __m256i *>(in);
        auto *to = reinterpret_cast<__m256i *>(out);
        _mm256_storeu_si256(to, _mm256_loadu_si256(from));
        _mm256_storeu_si256(to + 1, _mm256_loadu_si256(from + 1));
    }
};

} // namespace

// Flattened, so that the block step and its copies are compiled for AVX2 here.
NOSTR_AVX2_TARGET __attribute__((flatten)) void
escape_blocks_avx2(const char *&text, const char *end, char *&out, const char *out_end) noexcept {
    // Kept in locals: a store through a char pointer could change a pointer
    // that lives in memory, which would be read again after every store.
    const char *p = text;
    char *o = out;
    for (; end - p >= 128 && static_cast<std::size_t>(out_end - o) >= escape_block_room; p += 64)
        o = escape_block(p, escape_mask32(p) | std::uint64_t{escape_mask32(p + 32)} << 32, o,
                         copy_64_bytes_avx2{});
    text = p;
    out = o;
}

#undef NOSTR_AVX2_TARGET

} // namespace nostr::detail

#endif
