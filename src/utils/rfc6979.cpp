// Deterministic nonces for secp256k1 (RFC 6979 section 3.2, HMAC-SHA256,
// qlen = hlen = 256, so each HMAC output is one candidate).
//
// Departures, kept on purpose: the hash enters unreduced, the private key is
// not range-checked, and the search stops after 1000 candidates.
#include "nostr/nostr_utils.h"

#include <cstdint>
#include <cstring>

#include "internal/wipe.hpp"

namespace {

using nostr::detail::wipe_guard;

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

// 1 <= candidate < n.
bool in_range(const unsigned char *candidate32) {
    std::uint32_t c[8];
    wipe_guard wipe_c(c);
    scalar_set_b32(c, candidate32);

    std::uint32_t any = 0;
    for (std::uint32_t word : c)
        any |= word;
    if (any == 0) return false;
    for (int w = 7; w >= 0; --w)
        if (c[w] != n_words.w[w]) return c[w] < n_words.w[w];
    return false; // equal to n
}

} // namespace

extern "C" int nostr_rfc6979_generate_k(const unsigned char *private_key32,
                                        const unsigned char *hash32, unsigned char *k32) {
    if (hash32 == nullptr || k32 == nullptr || private_key32 == nullptr) return -1;

    unsigned char K[32];
    unsigned char V[32];
    unsigned char seed[32 + 1 + 32 + 32]; // V || marker || x || h
    wipe_guard wipe_k(K);
    wipe_guard wipe_v(V);
    wipe_guard wipe_seed(seed);

    // K and V double as key/data and output: HMAC consumes its inputs first.
    auto update_k = [&](const unsigned char *data, std::size_t len) {
        return nostr_hmac_sha256(K, sizeof K, data, len, K) == 0;
    };
    auto update_v = [&] { return nostr_hmac_sha256(K, sizeof K, V, sizeof V, V) == 0; };

    std::memset(V, 0x01, sizeof V);
    std::memset(K, 0x00, sizeof K);
    std::memcpy(seed + 33, private_key32, 32);
    std::memcpy(seed + 65, hash32, 32);
    for (const unsigned char marker : seed_markers) {
        std::memcpy(seed, V, 32);
        seed[32] = marker;
        if (!update_k(seed, sizeof seed) || !update_v()) return -1;
    }

    for (int candidate = 0; candidate < max_candidates; ++candidate) {
        if (!update_v()) return -1;
        if (in_range(V)) {
            std::memcpy(k32, V, 32);
            return 0;
        }
        std::memcpy(seed, V, 32);
        seed[32] = 0x00;
        if (!update_k(seed, 33) || !update_v()) return -1;
    }
    return -1;
}
