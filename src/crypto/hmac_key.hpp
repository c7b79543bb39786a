// HMAC key blocks (RFC 2104), shared by HMAC and PBKDF2.
#pragma once

#include <cstddef>
#include <cstring>

#include "crypto/sha2_internal.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

struct sha256_digest {
    using state = sha256_state;
    static constexpr std::size_t block_size = 64;
    static constexpr std::size_t digest_size = NOSTR_SHA256_BYTES;
    static void init(state &s) noexcept { sha256_init(s); }
    static void blocks(state &s, const unsigned char *p, std::size_t n) noexcept {
        sha256_blocks(s, p, n);
    }
    static void finish(state &s, const unsigned char *data, std::size_t len,
                       std::uint64_t prefix_len, unsigned char *out) noexcept {
        sha256_finish(s, data, len, prefix_len, out);
    }
};

struct sha512_digest {
    using state = sha512_state;
    static constexpr std::size_t block_size = 128;
    static constexpr std::size_t digest_size = NOSTR_SHA512_BYTES;
    static void init(state &s) noexcept { sha512_init(s); }
    static void blocks(state &s, const unsigned char *p, std::size_t n) noexcept {
        sha512_blocks(s, p, n);
    }
    static void finish(state &s, const unsigned char *data, std::size_t len,
                       std::uint64_t prefix_len, unsigned char *out) noexcept {
        sha512_finish(s, data, len, prefix_len, out);
    }
};

// The whole message in one call.
template <class H> void digest(const unsigned char *data, std::size_t len, unsigned char *out) {
    typename H::state s;
    wipe_guard wipe_s(s);
    H::init(s);
    H::finish(s, data, len, 0, out);
}

// K0: a key longer than the block is replaced by its digest; then zeros up to
// the block size. A key of exactly one block is used as it is.
template <class H>
void hmac_key_block(const unsigned char *key, std::size_t key_len,
                    unsigned char (&k0)[H::block_size]) {
    std::memset(k0, 0, H::block_size);
    if (key_len > H::block_size)
        digest<H>(key, key_len, k0);
    else if (key_len != 0)
        std::memcpy(k0, key, key_len);
}

constexpr unsigned char hmac_ipad = 0x36;
constexpr unsigned char hmac_opad = 0x5c;

template <std::size_t N> void xor_bytes(unsigned char (&block)[N], unsigned char value) {
    for (unsigned char &b : block)
        b ^= value;
}

} // namespace nostr::detail
