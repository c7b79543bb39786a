// SHA-256 (FIPS 180-4): the portable compression, the run-time choice of the
// hardware variant, the midstate interface and the one-shot C entry point.
#include <atomic>
#include <cstring>
#include <iterator>

#include "crypto/byte_order.hpp"
#include "crypto/sha256_shani.hpp"
#include "crypto/sha2_dispatch.hpp"
#include "crypto/sha2_internal.hpp"
#include "crypto/sha2_padding.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

constexpr std::size_t block_size = 64;

constexpr std::uint32_t initial_state[] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
static_assert(std::size(initial_state) == 8 && initial_state[7] == 0x5be0cd19);

// Round constants (FIPS 180-4 section 4.2.2). Aligned for the 16-byte vector loads of
// the SHA-NI code, which receives this table rather than keeping a copy.
alignas(16) constexpr std::uint32_t K[] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
static_assert(std::size(K) == 64 && K[0] == 0x428a2f98 && K[63] == 0xc67178f2);

constexpr std::uint32_t rotr(std::uint32_t x, int n) noexcept {
    // n must be 1 to 31, since a shift by 32 is undefined; the callers here use 2 to 25.
    return (x >> n) | (x << (32 - n));
}
constexpr std::uint32_t ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    // Takes the bit of y where x is 1 and of z where x is 0: for x = 1, z ^ (y ^ z) leaves y.
    return z ^ (x & (y ^ z));
}
constexpr std::uint32_t maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    // The majority of three bits: if x and y agree they decide, otherwise x | y is 1 and z
    // decides.
    return (x & y) | (z & (x | y));
}
constexpr std::uint32_t big_sigma0(std::uint32_t x) noexcept {
    return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}
constexpr std::uint32_t big_sigma1(std::uint32_t x) noexcept {
    return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}
constexpr std::uint32_t small_sigma0(std::uint32_t x) noexcept {
    // The last term is a plain shift, not a rotation, here and in small_sigma1.
    return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
}
constexpr std::uint32_t small_sigma1(std::uint32_t x) noexcept {
    return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10);
}

// One round with the working variables passed in their rotated roles: instead of
// shifting a..h down every round, the caller renames them.
inline void round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t &d,
                  std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t &h,
                  std::uint32_t k, std::uint32_t w) noexcept {
    // Both sums read h before it is overwritten below. Only d and h change: d becomes the next
    // round's e and h its a.
    const std::uint32_t t1 = h + big_sigma1(e) + ch(e, f, g) + k + w;
    const std::uint32_t t2 = big_sigma0(a) + maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

// Sixteen rounds with schedule words w[0..15] and constants k[0..15]; after sixteen
// renamings the variables are back in their own roles.
inline void sixteen_rounds(std::uint32_t v[8], const std::uint32_t w[16],
                           const std::uint32_t *k) noexcept {
    std::uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    round(a, b, c, d, e, f, g, h, k[0], w[0]);
    // The round before left the new a in h and the new e in d, so h is now passed first and d
    // fifth. Each further call turns the names by one more place.
    round(h, a, b, c, d, e, f, g, k[1], w[1]);
    round(g, h, a, b, c, d, e, f, k[2], w[2]);
    round(f, g, h, a, b, c, d, e, k[3], w[3]);
    round(e, f, g, h, a, b, c, d, k[4], w[4]);
    round(d, e, f, g, h, a, b, c, k[5], w[5]);
    round(c, d, e, f, g, h, a, b, k[6], w[6]);
    round(b, c, d, e, f, g, h, a, k[7], w[7]);
    round(a, b, c, d, e, f, g, h, k[8], w[8]);
    round(h, a, b, c, d, e, f, g, k[9], w[9]);
    round(g, h, a, b, c, d, e, f, k[10], w[10]);
    round(f, g, h, a, b, c, d, e, k[11], w[11]);
    round(e, f, g, h, a, b, c, d, k[12], w[12]);
    round(d, e, f, g, h, a, b, c, k[13], w[13]);
    round(c, d, e, f, g, h, a, b, k[14], w[14]);
    round(b, c, d, e, f, g, h, a, k[15], w[15]);
    v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f, v[6] = g, v[7] = h;
}

// The message schedule kept as a ring of sixteen words: W[t] replaces W[t-16].
inline void next_sixteen_words(std::uint32_t w[16]) noexcept {
#pragma GCC unroll 16
    // j must run upward, because later words need ones already replaced. For j = 2, the slot (2 +
    // 14) & 15 = 0 must already hold W[16] to give W[18], while slot 3 must still hold the old
    // W[3].
    for (int j = 0; j < 16; ++j)
        w[j] += small_sigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] + small_sigma0(w[(j + 1) & 15]);
}

// The compression function, applied to each of nblocks consecutive 64-byte blocks.
void sha256_transform(std::uint32_t state[8], const unsigned char *blocks,
                      std::size_t nblocks) noexcept {
    std::uint32_t w[16];
    for (; nblocks != 0; --nblocks, blocks += block_size) {
        for (int j = 0; j < 16; ++j)
            w[j] = load_be32(blocks + 4 * j);
        std::uint32_t v[8];
        // The rounds work on a copy, because the state from before the block is added back at the
        // end.
        std::memcpy(v, state, sizeof v);
        sixteen_rounds(v, w, K);
        // Three passes, r = 16, 32 and 48, cover the remaining 48 rounds. The ring must be
        // advanced before each pass so that its words match the constants from K + r.
        for (int r = 16; r < 64; r += 16) {
            next_sixteen_words(w);
            sixteen_rounds(v, w, K + r);
        }
        // The sum is the starting state for the next block, so blocks depend on each other and
        // must be taken in order.
        for (int j = 0; j < 8; ++j)
            state[j] += v[j];
    }
    // The schedule holds message words, which may be key material (HMAC pads).
    secure_wipe(w, sizeof w);
}

using blocks_fn = void (*)(std::uint32_t *, const unsigned char *, std::size_t) noexcept;

#if NOSTR_HAVE_SHA256_SHANI
// Supplies the shared constant table, which gives the hardware code the same signature as the
// portable one so that either fits blocks_fn.
void shani_transform(std::uint32_t state[8], const unsigned char *blocks,
                     std::size_t nblocks) noexcept {
    sha256_shani_transform(state, blocks, nblocks, K);
}
#endif

blocks_fn detected_transform() noexcept {
#if NOSTR_HAVE_SHA256_SHANI
    // The static is initialized once, even with several threads, so the processor is queried on
    // the first call only.
    static const blocks_fn chosen = sha256_shani_supported() ? shani_transform : sha256_transform;
    return chosen;
#else
    return sha256_transform;
#endif
}

// Shared by the whole process. Relaxed order is enough because no other data is published through
// this value.
std::atomic<sha2_path> forced_path{sha2_path::detected};

void compress(sha256_state &s, const unsigned char *blocks, std::size_t nblocks) noexcept {
    // With no blocks the state stays as it is and the pointer is never read.
    if (nblocks == 0) return;
    // Read once per call, so all blocks of one call use the same variant, and a change of path
    // takes effect from the next call.
    const blocks_fn transform =
        sha2_forced_path() == sha2_path::portable ? sha256_transform : detected_transform();
    transform(s.h, blocks, nblocks);
}

} // namespace

void sha256_init(sha256_state &s) noexcept {
    std::memcpy(s.h, initial_state, sizeof s.h);
}

void sha256_blocks(sha256_state &s, const unsigned char *blocks, std::size_t nblocks) noexcept {
    compress(s, blocks, nblocks);
}

// prefix_len is the number of bytes already absorbed through sha256_blocks: 0 for a fresh state,
// 64 after one HMAC pad. It has to be right, since the padding encodes the length of the whole
// message. Afterwards s holds the final digest words, so it needs sha256_init before another
// message.
void sha256_finish(sha256_state &s, const unsigned char *data, std::size_t len,
                   std::uint64_t prefix_len, unsigned char *out32) noexcept {
    sha2_absorb_final<block_size, 8>(
        data, len, prefix_len,
        [&s](const unsigned char *blocks, std::size_t nblocks) { compress(s, blocks, nblocks); });
    // Written only now: out32 may point into data.
    for (int j = 0; j < 8; ++j)
        store_be32(out32 + 4 * j, s.h[j]);
}

sha2_path sha2_forced_path() noexcept {
    return forced_path.load(std::memory_order_relaxed);
}

void sha2_force_path(sha2_path path) noexcept {
    forced_path.store(path, std::memory_order_relaxed);
}

void sha2_use_portable(bool on) noexcept {
    // Turning it off goes back to detection, not to a path that was forced earlier.
    sha2_force_path(on ? sha2_path::portable : sha2_path::detected);
}

void sha256(byte_view data, sha256_out out) noexcept {
    sha256_state s;
    sha256_init(s);
    // Nothing was absorbed beforehand, so the prefix is 0 and finish handles the whole message.
    sha256_finish(s, non_null_data(data), data.size(), 0, out.data());
}

} // namespace nostr::detail

extern "C" int nostr_sha256(const unsigned char *data, size_t len, unsigned char *hash32) {
    using namespace nostr::detail;
    // A null data pointer is refused even when len is 0.
    if (data == nullptr || hash32 == nullptr) return -1;
    sha256(view_of(data, len), buffer_of<NOSTR_SHA256_BYTES>(hash32));
    return 0;
}
