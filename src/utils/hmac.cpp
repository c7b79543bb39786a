#include "nostr/nostr_utils.h"

#include <cstring>

#include "internal/heap.hpp"
#include "internal/stack_wipe.hpp"
#include "nostr/nostr_raii.hpp"
#include "utils/hmac_key.hpp"

namespace {

using namespace nostr::detail;

// HMAC(key, data) = H(K0 ^ opad || H(K0 ^ ipad || data)). Both messages are
// assembled on the heap; key and data are consumed before mac is written, so
// mac may alias either. The inner buffer is released before the outer one is
// requested.
template <class H>
int hmac(const unsigned char *key, std::size_t key_len, const unsigned char *data,
         std::size_t data_len, unsigned char *mac) {
    constexpr std::size_t B = H::block_size;
    constexpr std::size_t L = H::digest_size;
    if (key == nullptr || data == nullptr || mac == nullptr) return -1;
    std::size_t inner_len = 0;
    if (!checked_add(B, data_len, inner_len)) return -1;

    unsigned char pad[B];
    unsigned char inner_digest[L];
    wipe_guard wipe_pad(pad);
    wipe_guard wipe_inner_digest(inner_digest);

    hmac_key_block<H>(key, key_len, pad);
    xor_bytes(pad, hmac_ipad);
    {
        secure_bytes inner(inner_len);
        if (!inner) return -1;
        std::memcpy(inner.data(), pad, B);
        if (data_len != 0) std::memcpy(inner.data() + B, data, data_len);
        digest<H>(inner.data(), inner_len, inner_digest);
    }

    xor_bytes(pad, hmac_ipad ^ hmac_opad);
    secure_bytes outer(B + L);
    if (!outer) return -1;
    std::memcpy(outer.data(), pad, B);
    std::memcpy(outer.data() + B, inner_digest, L);
    digest<H>(outer.data(), B + L, mac);
    // The compressions' working variables held the pad states.
    wipe_dead_stack();
    return 0;
}

} // namespace

extern "C" int nostr_hmac_sha256(const unsigned char *key, size_t key_len,
                                 const unsigned char *data, size_t data_len, unsigned char *mac32) {
    return hmac<sha256_digest>(key, key_len, data, data_len, mac32);
}

extern "C" int nostr_hmac_sha512(const unsigned char *key, size_t key_len,
                                 const unsigned char *data, size_t data_len, unsigned char *mac64) {
    return hmac<sha512_digest>(key, key_len, data, data_len, mac64);
}
