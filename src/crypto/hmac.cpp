/*
 * Computes HMAC over SHA-256 or SHA-512 with one template that takes the block size, digest size
 * and hash from a digest type. The key becomes a block-sized pad, pad and data are hashed into an
 * inner digest, and the pad in its outer form is hashed with that digest to give the result. The
 * typed functions choose the hash and return false on failure. The C entry points refuse null
 * pointers first, then turn the result into 0 or -1.
 */
#include "crypto/hmac.hpp"

#include "nostr/nostr_utils.h"

#include <cstring>

#include "crypto/hmac_key.hpp"
#include "internal/heap.hpp"
#include "internal/stack_wipe.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {
namespace {

// HMAC(key, data) = H(K0 ^ opad || H(K0 ^ ipad || data)). Both messages are
// assembled on the heap; key and data are consumed before mac is written, so
// mac may alias either. The inner buffer is released before the outer one is
// requested.
template <class H> bool hmac(byte_view key, byte_view data, unsigned char *mac) noexcept {
    constexpr std::size_t block_size = H::block_size;
    constexpr std::size_t digest_size = H::digest_size;
    std::size_t inner_len = 0;
    if (!checked_add(block_size, data.size(), inner_len)) return false;

    unsigned char pad[block_size];
    unsigned char inner_digest[digest_size];
    // Both guards stand before the key is expanded, so the early returns below wipe too.
    wipe_guard wipe_pad(pad);
    wipe_guard wipe_inner_digest(inner_digest);

    hmac_key_block<H>(key.data(), key.size(), pad);
    xor_bytes(pad, hmac_ipad);
    {
        secure_bytes inner(inner_len);
        if (!inner) return false;
        std::memcpy(inner.data(), pad, block_size);
        if (!data.empty()) std::memcpy(inner.data() + block_size, data.data(), data.size());
        digest<H>(inner.data(), inner_len, inner_digest);
    }

    // pad holds K0 ^ ipad here. XOR with 0x36 ^ 0x5c = 0x6a cancels the first value and leaves K0
    // ^ opad, so the key is not processed again.
    xor_bytes(pad, hmac_ipad ^ hmac_opad);
    secure_bytes outer(block_size + digest_size);
    // mac has not been touched yet, so a failure here leaves the caller's buffer as it was.
    if (!outer) return false;
    std::memcpy(outer.data(), pad, block_size);
    std::memcpy(outer.data() + block_size, inner_digest, digest_size);
    digest<H>(outer.data(), block_size + digest_size, mac);
    // The compressions' working variables held the pad states.
    wipe_dead_stack<hash_stack_bytes>();
    return true;
}

} // namespace

bool hmac_sha256(byte_view key, byte_view data, sha256_out mac) noexcept {
    return hmac<sha256_digest>(key, data, mac.data());
}

bool hmac_sha512(byte_view key, byte_view data, sha512_out mac) noexcept {
    return hmac<sha512_digest>(key, data, mac.data());
}

} // namespace nostr::detail

extern "C" int nostr_hmac_sha256(const unsigned char *key, size_t key_len,
                                 const unsigned char *data, size_t data_len, unsigned char *mac32) {
    using namespace nostr::detail;
    // data must be non-null even when data_len is 0.
    if (key == nullptr || data == nullptr || mac32 == nullptr) return -1;
    return hmac_sha256(view_of(key, key_len), view_of(data, data_len),
                       buffer_of<NOSTR_SHA256_BYTES>(mac32))
               ? 0
               : -1;
}

extern "C" int nostr_hmac_sha512(const unsigned char *key, size_t key_len,
                                 const unsigned char *data, size_t data_len, unsigned char *mac64) {
    using namespace nostr::detail;
    if (key == nullptr || data == nullptr || mac64 == nullptr) return -1;
    return hmac_sha512(view_of(key, key_len), view_of(data, data_len),
                       buffer_of<NOSTR_SHA512_BYTES>(mac64))
               ? 0
               : -1;
}
