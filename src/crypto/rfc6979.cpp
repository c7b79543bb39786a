// Deterministic nonces for secp256k1 (RFC 6979 section 3.2, HMAC-SHA256,
// qlen = hlen = 256, so each HMAC output is one candidate).
//
// Departures, kept on purpose: the hash enters unreduced, the private key is
// not range-checked, and the search stops after 1000 candidates.
#include "crypto/rfc6979.hpp"

#include <cstdint>
#include <cstring>

#include "crypto/hmac.hpp"
#include "internal/declassify.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

constexpr int max_candidates = 1000;
// Steps d and f: K = HMAC_K(V || marker || x || h).
constexpr unsigned char seed_markers[] = {0x00, 0x01};

// Word 0 is the least significant: bytes 28..31, each word read big-endian.
constexpr void scalar_set_b32(std::uint32_t (&words)[8], const unsigned char *bytes) {
    for (int w = 0; w < 8; ++w) {
        const unsigned char *p = bytes + 28 - 4 * w;
        words[w] = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                   static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
    }
}

// The secp256k1 group order n (SEC 2), big-endian.
constexpr unsigned char group_order[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};

struct order_words {
    std::uint32_t w[8];
};

constexpr order_words group_order_words() {
    order_words n{};
    scalar_set_b32(n.w, group_order);
    return n;
}
constexpr order_words n_words = group_order_words();
static_assert(n_words.w[0] == 0xd0364141 && n_words.w[3] == 0xbaaedce6);
static_assert(n_words.w[4] == 0xfffffffe && n_words.w[7] == 0xffffffff);

// 1 when 1 <= c < n, else 0. The candidate may become the nonce, so no
// branch or index depends on it: the borrow out of c - n, taken word by word,
// is what a comparison from word 7 down would decide.
constexpr std::uint32_t is_valid_nonce(const std::uint32_t (&c)[8]) {
    std::uint32_t any = 0;
    std::uint64_t borrow = 0;
    for (int w = 0; w < 8; ++w) {
        any |= c[w];
        const std::uint64_t diff = std::uint64_t{c[w]} - n_words.w[w] - borrow;
        borrow = diff >> 63;
    }
    const std::uint32_t non_zero = (any | (0u - any)) >> 31;
    return non_zero & static_cast<std::uint32_t>(borrow);
}

constexpr std::uint32_t is_valid_nonce_at(const unsigned char (&bytes)[32]) {
    std::uint32_t c[8] = {};
    scalar_set_b32(c, bytes);
    return is_valid_nonce(c);
}

constexpr bool edges_judged_right() {
    unsigned char b[32] = {};
    if (is_valid_nonce_at(b) != 0) return false; // zero
    b[31] = 1;
    if (is_valid_nonce_at(b) != 1) return false; // one
    for (int i = 0; i < 32; ++i)
        b[i] = group_order[i];
    if (is_valid_nonce_at(b) != 0) return false; // n
    b[31] = 0x40;
    if (is_valid_nonce_at(b) != 1) return false; // n - 1
    b[31] = 0x42;
    if (is_valid_nonce_at(b) != 0) return false; // n + 1
    b[15] = 0xfd;
    if (is_valid_nonce_at(b) != 1) return false; // below n in a middle word only
    for (unsigned char &x : b)
        x = 0xff;
    return is_valid_nonce_at(b) == 0; // 2^256 - 1
}
static_assert(edges_judged_right());

std::uint32_t in_range(const unsigned char *candidate32) {
    std::uint32_t c[8];
    wipe_guard wipe_c(c);
    scalar_set_b32(c, candidate32);
    return is_valid_nonce(c);
}

} // namespace

bool rfc6979_nonce(private_key_in private_key, hash_in hash, nonce_out k) noexcept {
    byte_array<32> K;
    byte_array<32> V;
    byte_array<32 + 1 + 32 + 32> seed; // V || marker || x || h
    wipe_guard wipe_k(K);
    wipe_guard wipe_v(V);
    wipe_guard wipe_seed(seed);

    // K and V double as key/data and output: HMAC consumes its inputs first.
    auto update_k = [&](std::size_t len) { return hmac_sha256(K, byte_view(seed).first(len), K); };
    auto update_v = [&] { return hmac_sha256(K, V, V); };

    V.fill(0x01);
    K.fill(0x00);
    std::memcpy(seed.data() + 33, private_key.data(), 32);
    std::memcpy(seed.data() + 65, hash.data(), 32);
    for (const unsigned char marker : seed_markers) {
        std::memcpy(seed.data(), V.data(), 32);
        seed[32] = marker;
        if (!update_k(seed.size()) || !update_v()) return false;
    }

    for (int candidate = 0; candidate < max_candidates; ++candidate) {
        if (!update_v()) return false;
        std::uint32_t accepted = in_range(V.data());
        // Public by design: a rejection (odds about 2^-128) shows only as more HMAC rounds.
        declassify(&accepted, sizeof accepted);
        if (accepted != 0) {
            std::memcpy(k.data(), V.data(), 32);
            return true;
        }
        std::memcpy(seed.data(), V.data(), 32);
        seed[32] = 0x00;
        if (!update_k(33) || !update_v()) return false;
    }
    return false;
}

} // namespace nostr::detail

extern "C" int nostr_rfc6979_generate_k(const unsigned char *private_key32,
                                        const unsigned char *hash32, unsigned char *k32) {
    using namespace nostr::detail;
    if (hash32 == nullptr || k32 == nullptr || private_key32 == nullptr) return -1;
    return rfc6979_nonce(view_of<32>(private_key32), view_of<32>(hash32), buffer_of<32>(k32)) ? 0
                                                                                              : -1;
}
