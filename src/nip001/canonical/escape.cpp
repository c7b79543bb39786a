// Strings escaped as cJSON prints them, 64 bytes at a time on SSE2, or on
// AVX2 where the CPU has it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/cpu_features.hpp"
#include "internal/test_seams.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nip001/canonical/escape_avx2.hpp"
#include "nip001/canonical/escape_table.hpp"

namespace nostr::detail {
namespace {

std::atomic<bool> baseline_forced{false};

} // namespace

#if defined(__SSE2__)
namespace {

// Bit i set where byte i of the 16 at p needs an escape.
inline unsigned escape_mask16(const char *p) noexcept {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Unsigned c <= 0x1f exactly when max(c, 0x1f) == 0x1f.
    const __m128i below_space = _mm_set1_epi8(0x1f);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, below_space), below_space);
    const __m128i hits =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                           _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// As escape_blocks_avx2, 16 bytes to a compare.
void escape_blocks_sse2(const char *&text, const char *end, char *&out,
                        const char *out_end) noexcept {
    const char *p = text;
    char *o = out;
    for (; end - p >= 128 && static_cast<std::size_t>(out_end - o) >= escape_block_room; p += 64) {
        const std::uint64_t m0 = escape_mask16(p), m1 = escape_mask16(p + 16),
                            m2 = escape_mask16(p + 32), m3 = escape_mask16(p + 48);
        o = escape_block(p, m0 | m1 << 16 | m2 << 32 | m3 << 48, o);
    }
    text = p;
    out = o;
}

} // namespace
#endif

const char *find_escape(const char *p, const char *end) noexcept {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const unsigned mask = escape_mask16(p); mask != 0) return p + __builtin_ctz(mask);
#endif
    while (p != end && !needs_escape(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

std::size_t escape_into(const char *text, std::size_t n, char *out, std::size_t room,
                        std::size_t &written) noexcept {
    const char *p = text;
    const char *const end = text + n;
    char *o = out;
    const char *const out_end = out + room;
#if defined(__SSE2__)
#if NOSTR_HAVE_ESCAPE_AVX2
    if (cpu_has_avx2() && !baseline_forced.load(std::memory_order_relaxed))
        escape_blocks_avx2(p, end, o, out_end);
    else
#endif
        escape_blocks_sse2(p, end, o, out_end);
    // A long text stopped for room goes back to the caller for a new window.
    if (end - p >= 128 && p != text) {
        written = static_cast<std::size_t>(o - out);
        return static_cast<std::size_t>(p - text);
    }
    while (end - p >= 16 && out_end - o >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // All sixteen go out; only those before the first escape count.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), chunk);
        const unsigned mask = escape_mask16(p);
        if (mask == 0) {
            p += 16;
            o += 16;
            continue;
        }
        const auto plain = static_cast<std::size_t>(__builtin_ctz(mask));
        p += plain;
        o += plain;
        if (static_cast<std::size_t>(out_end - o) < sizeof(escape_entry)) break;
        const escape_entry &e = escape_table[static_cast<unsigned char>(*p++)];
        std::memcpy(o, &e, sizeof e);
        o += e.length;
    }
#endif
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (!needs_escape(c)) {
            if (o == out_end) break;
            *o++ = *p++;
        } else {
            if (static_cast<std::size_t>(out_end - o) < longest_escape) break;
            o += write_escape_of(c, o);
            ++p;
        }
    }
    written = static_cast<std::size_t>(o - out);
    return static_cast<std::size_t>(p - text);
}

void escape_use_portable(bool on) noexcept {
    baseline_forced.store(on, std::memory_order_relaxed);
}

} // namespace nostr::detail
