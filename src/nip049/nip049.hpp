// The typed core of NIP-49. The C functions of nostr/nip049.h check their
// pointers, draw the salt and nonce and call these.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "crypto/xchacha20poly1305.hpp"
#include "internal/types.hpp"

namespace nostr::detail::nip49 {

inline constexpr unsigned char version = 2;
inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t key_size = 32;
// version, log_n, salt, nonce, key-security byte, ciphertext and tag
inline constexpr std::size_t payload_size =
    1 + 1 + salt_size + xchacha_nonce_size + 1 + key_size + poly1305_tag_size;
static_assert(payload_size == 91);
inline constexpr std::string_view hrp = "ncryptsec";

// The symmetric key: scrypt of the NFKC password (UTF-8, checked here).
int symmetric_key(std::string_view password, bytes_in<salt_size> salt, unsigned log_n,
                  bytes_out<32> key) noexcept;

// Writes the text (and a NUL) into out, which has room for it; the arguments
// are in range.
int encrypt(private_key_in private_key, std::string_view password, unsigned log_n,
            unsigned char key_security, bytes_in<salt_size> salt,
            bytes_in<xchacha_nonce_size> nonce, std::span<char> out) noexcept;

struct decrypted {
    unsigned char key_security = 0;
    unsigned log_n = 0;
};

int decrypt(std::string_view text, std::string_view password, bytes_out<key_size> private_key,
            decrypted &info) noexcept;

} // namespace nostr::detail::nip49
