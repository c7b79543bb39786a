// HKDF with HMAC-SHA256 (RFC 5869).
#include "nostr/nostr_utils.h"

#include <cstring>

#include "internal/heap.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

// Derives keys of a chosen length from input keying material in two steps. Extract condenses the
// salt and input into a 32-byte key, and expand stretches that key by chaining HMAC blocks, each
// fed the one before it. The one-call form runs both in that order and keeps the intermediate key
// on its own stack. Functions return 0 on success and -1 on refusal or a failed HMAC.
constexpr std::size_t hash_len = 32;
// The block counter is one byte starting at 1, so output ends at 255 blocks, 8160 bytes.
constexpr std::size_t max_okm_len = 255 * hash_len;

} // namespace

extern "C" int nostr_hkdf_extract(const unsigned char *salt, size_t salt_len,
                                  const unsigned char *ikm, size_t ikm_len, unsigned char *prk32) {
    static constexpr unsigned char default_salt[hash_len] = {}; // HashLen zeros
    if (salt == nullptr || salt_len == 0) {
        salt = default_salt;
        salt_len = sizeof default_salt;
    }
    return nostr_hmac_sha256(salt, salt_len, ikm, ikm_len, prk32);
}

extern "C" int nostr_hkdf_expand(const unsigned char *prk, size_t prk_len,
                                 const unsigned char *info, size_t info_len, unsigned char *okm,
                                 size_t okm_len) {
    using namespace nostr::detail;
    if (okm_len == 0 || okm_len > max_okm_len || okm == nullptr || prk == nullptr) return -1;
    // A null info counts as empty whatever length came with it, which keeps the memcpy below from
    // reading it.
    if (info == nullptr) info_len = 0;
    std::size_t block_len = 0;
    if (!checked_add(info_len, hash_len + 1, block_len)) return -1;

    // T(i-1) || info || i, reused for every block; T(i) is written over its
    // own first 32 bytes. The first message skips the empty T(0).
    secure_bytes block(block_len);
    if (!block) return -1;
    unsigned char *t = block.data();
    if (info_len != 0) std::memcpy(t + hash_len, info, info_len);

    std::size_t written = 0;
    for (unsigned counter = 1; written < okm_len; ++counter) {
        // The cap on okm_len stops the counter at 255, so the cast loses nothing.
        t[block_len - 1] = static_cast<unsigned char>(counter);
        const bool first = counter == 1;
        // With 10 bytes of info, block_len is 43: the first message is the 11 bytes from offset
        // 32, later ones all 43.
        if (nostr_hmac_sha256(prk, prk_len, first ? t + hash_len : t,
                              first ? block_len - hash_len : block_len, t) != 0)
            return -1;
        // The last block may be cut: 42 bytes of output take 32, then 10.
        const std::size_t take = okm_len - written < hash_len ? okm_len - written : hash_len;
        std::memcpy(okm + written, t, take);
        written += take;
    }
    return 0;
}

extern "C" int nostr_hkdf(const unsigned char *salt, size_t salt_len, const unsigned char *ikm,
                          size_t ikm_len, const unsigned char *info, size_t info_len,
                          unsigned char *okm, size_t okm_len) {
    // Refuse what expand would refuse before any work is done.
    if (ikm == nullptr || okm == nullptr || okm_len == 0 || okm_len > max_okm_len) return -1;
    unsigned char prk[hash_len];
    nostr::detail::wipe_guard wipe_prk(prk);
    if (nostr_hkdf_extract(salt, salt_len, ikm, ikm_len, prk) != 0) return -1;
    return nostr_hkdf_expand(prk, sizeof prk, info, info_len, okm, okm_len);
}
