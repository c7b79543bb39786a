// SHA-256 and SHA-512 in the typed core: one-shot digests, and the midstate
// interface for HMAC and PBKDF2, which absorb a precomputed key pad once and
// then resume from its state many times.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/types.hpp"

namespace nostr::detail {

struct sha256_state {
    std::uint32_t h[8];
};
struct sha512_state {
    std::uint64_t h[8];
};

void sha256_init(sha256_state &s) noexcept; // H(0)
void sha256_blocks(sha256_state &s, const unsigned char *blocks, std::size_t nblocks) noexcept;
// Hashes len bytes (any length) after prefix_len bytes already absorbed with sha256_blocks
// (prefix_len a multiple of 64), pads with total length prefix_len + len, writes 32 bytes.
// out32 may alias data.
void sha256_finish(sha256_state &s, const unsigned char *data, std::size_t len,
                   std::uint64_t prefix_len, unsigned char *out32) noexcept;

void sha512_init(sha512_state &s) noexcept; // H(0)
void sha512_blocks(sha512_state &s, const unsigned char *blocks, std::size_t nblocks) noexcept;
// As sha256_finish, with 128-byte blocks (prefix_len a multiple of 128); writes 64 bytes.
void sha512_finish(sha512_state &s, const unsigned char *data, std::size_t len,
                   std::uint64_t prefix_len, unsigned char *out64) noexcept;

// One-shot digests of a whole message; out may overlap data (it is written
// after the last byte was read).
void sha256(byte_view data, sha256_out out) noexcept;
void sha512(byte_view data, sha512_out out) noexcept;

} // namespace nostr::detail
