// HKDF with HMAC-SHA256 (RFC 5869).
#include "crypto/hkdf.hpp"

#include <cstring>

#include "crypto/hmac.hpp"
#include "internal/heap.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

constexpr std::size_t hash_bytes = NOSTR_SHA256_BYTES;
// The counter byte in hkdf_expand can number at most 255 blocks, so the public limit must equal
// 255 digests of 32 bytes, 8160 in all.
static_assert(NOSTR_HKDF_MAX_OKM_BYTES == 255 * hash_bytes);

bool is_okm_length(std::size_t okm_len) noexcept {
    return okm_len != 0 && okm_len <= NOSTR_HKDF_MAX_OKM_BYTES;
}

} // namespace

// The result is one HMAC with the salt as key and the input key material as message.
bool hkdf_extract(byte_view salt, byte_view ikm, prk_out prk) noexcept {
    static constexpr byte_array<hash_bytes> default_salt{}; // HashLen zeros
    return hmac_sha256(salt.empty() ? byte_view(default_salt) : salt, ikm, prk);
}

bool hkdf_expand(byte_view prk, byte_view info, byte_buffer okm) noexcept {
    if (!is_okm_length(okm.size())) return false;
    std::size_t block_len = 0;
    // The buffer holds a 32-byte T, info and one counter byte, so 10 bytes of info give 43. A sum
    // that wrapped would allocate less than the copies below write.
    if (!checked_add(info.size(), hash_bytes + 1, block_len)) return false;

    // T(i-1) || info || i, reused for every block; T(i) is written over its
    // own first 32 bytes. The first message skips the empty T(0).
    secure_bytes block(block_len);
    if (!block) return false;
    std::uint8_t *t = block.data();
    // info stays at offset 32 for all rounds. An empty view may hold a null pointer, which memcpy
    // must not get even for zero bytes.
    if (!info.empty()) std::memcpy(t + hash_bytes, info.data(), info.size());

    std::size_t written = 0;
    // The length check above keeps counter within 1..255, so the cast to one byte loses nothing.
    for (unsigned counter = 1; written < okm.size(); ++counter) {
        t[block_len - 1] = static_cast<std::uint8_t>(counter);
        // With 10 bytes of info the first message is the 11 bytes from offset 32, and later ones
        // are all 43 bytes from offset 0.
        const byte_view message = counter == 1 ? byte_view(t + hash_bytes, block_len - hash_bytes)
                                               : byte_view(t, block_len);
        // The digest lands on the front of its own message, which works because hmac_sha256
        // consumes its data before it writes mac.
        if (!hmac_sha256(prk, message, sha256_out(t, hash_bytes))) return false;
        // The last block may be cut short: an okm of 42 bytes takes 32, then 10.
        const std::size_t take = std::min(okm.size() - written, hash_bytes);
        std::memcpy(okm.data() + written, t, take);
        written += take;
    }
    return true;
}

} // namespace nostr::detail

using namespace nostr::detail;

extern "C" int nostr_hkdf_extract(const unsigned char *salt, size_t salt_len,
                                  const unsigned char *ikm, size_t ikm_len, unsigned char *prk32) {
    if (ikm == nullptr || prk32 == nullptr) return -1;
    // A null salt counts as empty whatever salt_len says, and so selects the zero default in
    // hkdf_extract.
    const byte_view salt_bytes = salt != nullptr ? view_of(salt, salt_len) : byte_view{};
    return hkdf_extract(salt_bytes, view_of(ikm, ikm_len), buffer_of<NOSTR_HKDF_PRK_BYTES>(prk32))
               ? 0
               : -1;
}

extern "C" int nostr_hkdf_expand(const unsigned char *prk, size_t prk_len,
                                 const unsigned char *info, size_t info_len, unsigned char *okm,
                                 size_t okm_len) {
    if (prk == nullptr || okm == nullptr) return -1;
    const byte_view info_bytes = info != nullptr ? view_of(info, info_len) : byte_view{};
    return hkdf_expand(view_of(prk, prk_len), info_bytes, buffer_of(okm, okm_len)) ? 0 : -1;
}

extern "C" int nostr_hkdf(const unsigned char *salt, size_t salt_len, const unsigned char *ikm,
                          size_t ikm_len, const unsigned char *info, size_t info_len,
                          unsigned char *okm, size_t okm_len) {
    // Refuse what expand would refuse before any work is done.
    if (ikm == nullptr || okm == nullptr || !is_okm_length(okm_len)) return -1;
    byte_array<NOSTR_HKDF_PRK_BYTES> prk;
    // Set up before prk is filled, so the returns after extract, failed or not, leave no copy of
    // it here.
    wipe_guard wipe_prk(prk);
    const byte_view salt_bytes = salt != nullptr ? view_of(salt, salt_len) : byte_view{};
    const byte_view info_bytes = info != nullptr ? view_of(info, info_len) : byte_view{};
    if (!hkdf_extract(salt_bytes, view_of(ikm, ikm_len), prk)) return -1;
    return hkdf_expand(prk, info_bytes, buffer_of(okm, okm_len)) ? 0 : -1;
}
