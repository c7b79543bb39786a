// The two ciphers taken from OpenSSL's libcrypto, through EVP so that AES-NI
// and the vector ChaCha20 code are chosen at run time. OpenSSL stays inside
// this file's implementation; its context wipes the key schedule when freed.
#pragma once

#include <cstddef>
#include <memory>

#include "internal/types.hpp"

struct evp_cipher_ctx_st; // EVP_CIPHER_CTX

namespace nostr::detail {

struct evp_cipher_ctx_deleter {
    void operator()(evp_cipher_ctx_st *ctx) const noexcept;
};

// ChaCha20 as RFC 8439 defines it (96-bit nonce, block counter from 0) as one
// key stream over successive calls of apply.
class chacha20_stream {
  public:
    // false when OpenSSL cannot make or key a context.
    bool start(bytes_in<32> key, bytes_in<12> nonce) noexcept;
    // XORs the next n bytes of key stream into in, written to out (out may be in).
    bool apply(const unsigned char *in, unsigned char *out, std::size_t n) noexcept;

  private:
    std::unique_ptr<evp_cipher_ctx_st, evp_cipher_ctx_deleter> ctx_;
};

// AES-256-CBC with PKCS#7 padding: out needs (in.size() / 16 + 1) * 16 bytes,
// all of which are written.
bool aes256_cbc_encrypt(bytes_in<32> key, bytes_in<16> iv, byte_view in, byte_buffer out) noexcept;

// AES-256-CBC without removing any padding: in.size() is a non-zero multiple
// of 16 and out has room for as many bytes.
bool aes256_cbc_decrypt_blocks(bytes_in<32> key, bytes_in<16> iv, byte_view in,
                               byte_buffer out) noexcept;

} // namespace nostr::detail
