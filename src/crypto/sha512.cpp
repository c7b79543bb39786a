// SHA-512 (FIPS 180-4): the compression, the midstate interface and the one-shot
// C entry point.
#include <cstring>
#include <iterator>

#include "crypto/byte_order.hpp"
#include "crypto/sha2_dispatch.hpp"
#include "crypto/sha2_internal.hpp"
#include "crypto/sha2_padding.hpp"
#include "crypto/sha512_avx2.hpp"
#include "crypto/sha512_avx512.hpp"
#include "crypto/sha512_rounds.hpp"
#include "internal/cpu_features.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

// Sixteen 8-byte words. It is both the step between blocks and the BlockSize handed to the padding
// code, so the two cannot drift apart.
constexpr std::size_t block_size = 128;

constexpr std::uint64_t initial_state[] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};
// The array takes its size from the initialiser, and sha512_init copies 64 bytes from it, so a
// missing word must stop the build here.
static_assert(std::size(initial_state) == 8 && initial_state[7] == 0x5be0cd19137e2179);

// Round constants (FIPS 180-4 section 4.2.3). Aligned for the 32-byte vector loads of
// the AVX2 code, which receives this table rather than keeping a copy.
alignas(32) constexpr std::uint64_t K512[] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};
// The rounds index up to K512[79]. The count and both end values are checked, so a dropped or
// added row fails to compile.
static_assert(std::size(K512) == 80 && K512[0] == 0x428a2f98d728ae22 &&
              K512[79] == 0x6c44198c4a475817);

// The message schedule kept as a ring of sixteen words: W[t] replaces W[t-16].
[[gnu::always_inline]] inline void next_sixteen_words(std::uint64_t w[16]) noexcept {
#pragma GCC unroll 16
    // Before step j, w[j] still holds W[t-16], so += supplies that term. The other slots are
    // W[t-2], W[t-7] and W[t-15]. Ascending order matters: at j = 2 the sigma1 input is w[0],
    // which must already be the new word, while at j = 0 w[1] must still be the old one.
    for (int j = 0; j < 16; ++j)
        w[j] += sha512_rounds::small_sigma1(w[(j + 14) & 15]) + w[(j + 9) & 15] +
                sha512_rounds::small_sigma0(w[(j + 1) & 15]);
}

// The compression of FIPS 180-4 section 6.4.2, applied to each of nblocks
// consecutive 128-byte blocks.
void sha512_transform(std::uint64_t state[8], const unsigned char *blocks,
                      std::size_t nblocks) noexcept {
    std::uint64_t w[16];
    // Blocks are chained: each one starts from the state the previous one left, so they cannot be
    // reordered. With nblocks at zero the state stays as it was.
    for (; nblocks != 0; --nblocks, blocks += block_size) {
        for (int j = 0; j < 16; ++j)
            w[j] = load_be64(blocks + 8 * j);
        // The rounds work on a copy because the block's starting state is added back at the end.
        std::uint64_t v[8];
        for (int j = 0; j < 8; ++j)
            v[j] = state[j];
        // Primes the b ^ c value that the first round's Maj needs. Later rounds update it
        // themselves, so it must live across all ten eight_rounds calls of a block and be set
        // afresh for the next block.
        std::uint64_t bc = v[1] ^ v[2];
        for (int t = 0; t < 80; t += 16) {
            // Rounds 0 to 15 use the message words as loaded. The ring is advanced before each
            // later group, four times in all, for t = 16, 32, 48 and 64.
            if (t != 0) next_sixteen_words(w);
            for (int half = 0; half < 16; half += 8) {
                std::uint64_t wk[8];
                for (int j = 0; j < 8; ++j)
                    wk[j] = w[half + j] + K512[t + half + j];
                sha512_rounds::eight_rounds(v, bc, wk);
            }
        }
        for (int j = 0; j < 8; ++j)
            state[j] += v[j];
    }
    // The schedule holds message words, which may be key material (HMAC pads).
    secure_wipe(w, sizeof w);
}

using blocks_fn = void (*)(std::uint64_t *, const unsigned char *, std::size_t) noexcept;

#if NOSTR_HAVE_SHA512_AVX2
// Binds K512 so that the variant fits the three-argument blocks_fn signature.
void avx2_transform(std::uint64_t state[8], const unsigned char *blocks,
                    std::size_t nblocks) noexcept {
    sha512_avx2_transform(state, blocks, nblocks, K512);
}
#endif

#if NOSTR_HAVE_SHA512_AVX512
void avx512_transform(std::uint64_t state[8], const unsigned char *blocks,
                      std::size_t nblocks) noexcept {
    sha512_avx512_transform(state, blocks, nblocks, K512);
}
#endif

// The newest variant the CPU runs (each answer is worked out once).
blocks_fn detected_transform() noexcept {
#if NOSTR_HAVE_SHA512_AVX512
    // The order of the tests sets the preference: a CPU with both features gets the AVX-512
    // variant.
    if (cpu_has_avx512vl()) return avx512_transform;
#endif
#if NOSTR_HAVE_SHA512_AVX2
    if (cpu_has_avx2()) return avx2_transform;
#endif
    return sha512_transform;
}

// A forced path overrides detection but never the CPU check: asking for avx2 on a CPU or build
// without it gives the portable code, not an illegal instruction.
blocks_fn chosen_transform() noexcept {
    switch (sha2_forced_path()) {
    case sha2_path::portable:
        return sha512_transform;
    case sha2_path::avx2:
#if NOSTR_HAVE_SHA512_AVX2
        if (cpu_has_avx2()) return avx2_transform;
#endif
        return sha512_transform;
    case sha2_path::detected:
        break;
    }
    return detected_transform();
}

void compress(sha512_state &s, const unsigned char *blocks, std::size_t nblocks) noexcept {
    // sha2_absorb_final passes zero whole blocks for a message tail under 128 bytes, so this skips
    // the path lookup and leaves the data pointer unused.
    if (nblocks == 0) return;
    chosen_transform()(s.h, blocks, nblocks);
}

} // namespace

void sha512_init(sha512_state &s) noexcept {
    std::memcpy(s.h, initial_state, sizeof s.h);
}

void sha512_blocks(sha512_state &s, const unsigned char *blocks, std::size_t nblocks) noexcept {
    compress(s, blocks, nblocks);
}

// With a 16-byte length field, 111 leftover bytes plus the marker fill exactly one block (111 + 1
// + 16 = 128), while 112 need two. The state ends up holding the digest, so a caller that wants to
// resume from a midstate must pass a copy.
void sha512_finish(sha512_state &s, const unsigned char *data, std::size_t len,
                   std::uint64_t prefix_len, unsigned char *out64) noexcept {
    sha2_absorb_final<block_size, 16>(
        data, len, prefix_len,
        [&s](const unsigned char *blocks, std::size_t nblocks) { compress(s, blocks, nblocks); });
    // Written only now: out64 may point into data.
    for (int j = 0; j < 8; ++j)
        store_be64(out64 + 8 * j, s.h[j]);
}

// Nothing was absorbed beforehand, so prefix_len is 0 and the padded length is just data.size().
void sha512(byte_view data, sha512_out out) noexcept {
    sha512_state s;
    sha512_init(s);
    sha512_finish(s, non_null_data(data), data.size(), 0, out.data());
}

} // namespace nostr::detail

extern "C" int nostr_sha512(const unsigned char *data, size_t len, unsigned char *hash64) {
    using namespace nostr::detail;
    // A null data pointer is refused even when len is 0, so hashing an empty message needs a
    // non-null pointer. On -1 nothing is written.
    if (data == nullptr || hash64 == nullptr) return -1;
    sha512(view_of(data, len), buffer_of<NOSTR_SHA512_BYTES>(hash64));
    return 0;
}
