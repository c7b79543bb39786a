// The end of a SHA-2 message, shared by SHA-256 and SHA-512: the complete
// blocks left, then the tail with its 0x80 marker, zeros and the bit length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

// Compresses the len bytes at data, which follow prefix_len bytes already
// compressed, and the padding for a message of prefix_len + len bytes.
// compress(blocks, nblocks) runs the compression on whole blocks. The length
// field takes the last LengthFieldSize bytes (8 for SHA-256, 16 for SHA-512);
// lengths are counted in 64 bits, so only its last eight bytes are non-zero.
// All of data is read before this returns, so the caller may then write the
// digest over it.
template <std::size_t BlockSize, std::size_t LengthFieldSize, class Compress>
inline void sha2_absorb_final(const unsigned char *data, std::size_t len, std::uint64_t prefix_len,
                              Compress compress) noexcept {
    static_assert(LengthFieldSize == 8 || LengthFieldSize == 16);
    const std::size_t full = len / BlockSize;
    compress(data, full);

    // The tail, the marker and the length field fill one block, or two when the
    // field no longer fits after the tail and its marker.
    const std::size_t rest = len % BlockSize;
    const std::size_t tail_blocks = rest < BlockSize - LengthFieldSize ? 1 : 2;
    const std::size_t tail_size = tail_blocks * BlockSize;
    unsigned char tail[2 * BlockSize];
    if (rest != 0) std::memcpy(tail, data + full * BlockSize, rest);
    tail[rest] = 0x80;
    std::memset(tail + rest + 1, 0, tail_size - 8 - rest - 1);
    store_be64(tail + tail_size - 8, (prefix_len + len) * 8);
    compress(tail, tail_blocks);
    // Only the copied message bytes can be secret; the padding and length are not.
    secure_wipe(tail, rest);
}

} // namespace nostr::detail
