// XChaCha20-Poly1305 (IETF construction, 24-byte nonce) from libsodium, which
// OpenSSL 3.0 lacks.
#pragma once

#include <cstddef>

#include "internal/types.hpp"

namespace nostr::detail {

inline constexpr std::size_t xchacha_key_size = 32;
inline constexpr std::size_t xchacha_nonce_size = 24;
inline constexpr std::size_t poly1305_tag_size = 16;

// Encrypts plaintext into out (plaintext.size() + 16 bytes: ciphertext, tag).
bool xchacha20poly1305_encrypt(bytes_in<xchacha_key_size> key, bytes_in<xchacha_nonce_size> nonce,
                               byte_view associated, byte_view plaintext, byte_buffer out) noexcept;

// Checks the tag of in (ciphertext and tag) and decrypts it into out
// (in.size() - 16 bytes); false, with out left zero, when the tag does not
// match.
bool xchacha20poly1305_decrypt(bytes_in<xchacha_key_size> key, bytes_in<xchacha_nonce_size> nonce,
                               byte_view associated, byte_view in, byte_buffer out) noexcept;

} // namespace nostr::detail
