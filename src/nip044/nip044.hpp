// The typed core of NIP-44 version 2. The C functions of nostr/nip044.h check
// their pointers and call these; sizes that are fixed are in the types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "internal/heap.hpp"
#include "internal/types.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip44 {

// Conversation keys, nonces and secp256k1 keys are all 32 bytes.
using key_span = bytes_in<32>;

inline constexpr unsigned char version = 2;
inline constexpr std::size_t nonce_size = 32;
inline constexpr std::size_t mac_size = 32;
inline constexpr std::uint64_t min_plaintext = 1;
inline constexpr std::uint64_t max_plaintext = 0xffffffffu;
// From this length on the prefix is two zero bytes and a 32-bit length.
inline constexpr std::uint64_t extended_threshold = 65536;
inline constexpr std::size_t short_prefix = 2;
inline constexpr std::size_t long_prefix = 6;
// Version, nonce and MAC around the ciphertext.
inline constexpr std::size_t overhead = 1 + nonce_size + mac_size;
inline constexpr std::size_t min_decoded = overhead + short_prefix + 32; // 99
inline constexpr std::size_t min_payload = 132;
inline constexpr std::uint64_t decrypt_max_plaintext = std::uint64_t{64} << 20;

// The padded size of a plaintext of n bytes (1 <= n <= 2^32 - 1): 32 bytes up
// to 32, then steps of an eighth of the next power of two (at least 32). Up
// to 2^32, so 64-bit.
constexpr std::uint64_t padded_len(std::uint64_t n) noexcept {
    if (n <= 32) return 32;
    const std::uint64_t next_power = std::uint64_t{1} << (64 - __builtin_clzll(n - 1));
    const std::uint64_t chunk = next_power <= 256 ? 32 : next_power / 8;
    return chunk * ((n - 1) / chunk + 1);
}
static_assert(padded_len(1) == 32 && padded_len(33) == 64 && padded_len(257) == 320);
static_assert(padded_len(max_plaintext) == std::uint64_t{1} << 32);

constexpr std::size_t prefix_len(std::uint64_t n) noexcept {
    return n >= extended_threshold ? long_prefix : short_prefix;
}

// Characters of the padded base64 text of n bytes.
constexpr std::uint64_t base64_len(std::uint64_t n) noexcept {
    return (n + 2) / 3 * 4;
}

// The longest payload decrypt looks at: that of the largest plaintext it accepts.
inline constexpr std::uint64_t decrypt_max_payload =
    base64_len(overhead + prefix_len(decrypt_max_plaintext) + padded_len(decrypt_max_plaintext));

// The 76 bytes of HKDF-expand(conversation key, nonce), wiped when they go.
struct message_keys {
    std::array<unsigned char, 32> chacha_key{};
    std::array<unsigned char, 12> chacha_nonce{};
    std::array<unsigned char, 32> hmac_key{};

    message_keys() noexcept = default;
    message_keys(const message_keys &) = delete;
    message_keys &operator=(const message_keys &) = delete;
    ~message_keys() { secure_wipe(this, sizeof *this); }
};

// Each returns NOSTR_SUCCESS or the code the C function documents.
int conversation_key(key_span private_key, key_span public_key, bytes_out<32> out) noexcept;
int derive_message_keys(key_span conversation_key, bytes_in<nonce_size> nonce,
                        message_keys &keys) noexcept;
// plaintext.size() must be within [min_plaintext, max_plaintext].
int encrypt(key_span conversation_key, bytes_in<nonce_size> nonce, byte_view plaintext,
            heap_ptr<char> &payload) noexcept;
int decrypt(key_span conversation_key, std::string_view payload, heap_ptr<unsigned char> &plaintext,
            std::size_t &plaintext_len) noexcept;

} // namespace nostr::detail::nip44
