/*
 * Computes HMAC-SHA256 by running one hash state twice, first over the inner pad and message, then
 * over the outer pad and inner digest.
 */
#include "crypto/hmac_sha256_key32.hpp"

#include <array>
#include <cstring>

#include "crypto/hmac_key.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

void hmac_sha256_key32(bytes_in<32> key, byte_view message, sha256_out mac) noexcept {
    constexpr std::size_t block = sha256_digest::block_size;
    unsigned char pad[block];
    std::array<unsigned char, 32> inner{};
    sha256_state s;
    wipe_guard wipe_pad(pad);
    wipe_guard wipe_inner(inner);
    wipe_guard wipe_s(s);

    // The padded key block is absorbed first, so the message is hashed where it lies.
    hmac_key_block<sha256_digest>(key.data(), key.size(), pad);
    xor_bytes(pad, hmac_ipad);
    sha256_init(s);
    sha256_blocks(s, pad, 1);
    // The prefix length adds the pad block to the hashed length: a 100-byte message is padded as
    // 164 bytes.
    sha256_finish(s, message.data(), message.size(), block, inner.data());

    xor_bytes(pad, hmac_ipad ^ hmac_opad);
    sha256_init(s);
    sha256_blocks(s, pad, 1);
    sha256_finish(s, inner.data(), inner.size(), block, mac.data());
}

} // namespace nostr::detail
