// SHA-2 and HMAC, Base64, keys, BIP-340 signatures, ECDH, BIP-39 mnemonics
// and NIP-06 keys: the C++ layer over nostr_utils.h, nostr_secp256k1.h and
// nip006.h. Part of nostr.hpp; it may also be included on its own.
#ifndef NOSTR_CRYPTO_HPP
#define NOSTR_CRYPTO_HPP

#include "nostr/core.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nostr {

// ---- SHA-2 and HMAC ----

inline bytes<32> sha256(byte_span data) noexcept {
    bytes<32> hash{};
    nostr_sha256(detail::data_or_empty(data), data.size(), hash.data());
    return hash;
}

inline bytes<64> sha512(byte_span data) noexcept {
    bytes<64> hash{};
    nostr_sha512(detail::data_or_empty(data), data.size(), hash.data());
    return hash;
}

inline bytes<32> hmac_sha256(byte_span key, byte_span data) noexcept {
    bytes<32> mac{};
    nostr_hmac_sha256(detail::data_or_empty(key), key.size(), detail::data_or_empty(data),
                      data.size(), mac.data());
    return mac;
}

inline bytes<64> hmac_sha512(byte_span key, byte_span data) noexcept {
    bytes<64> mac{};
    nostr_hmac_sha512(detail::data_or_empty(key), key.size(), detail::data_or_empty(data),
                      data.size(), mac.data());
    return mac;
}

// ---- Base64 ----

inline std::string to_base64(byte_span data) {
    if (data.empty()) return {};
    std::string text(data.size() / 3 * 4 + (data.size() % 3 != 0 ? 4 : 0), '\0');
    nostr_base64_encode(data.data(), data.size(), text.data(), text.size() + 1);
    return text;
}

// The library's lenient decoder (pads optional); nullopt for a refused text.
inline std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    if (text.empty()) return std::vector<unsigned char>{};
    std::vector<unsigned char> out(NOSTR_BASE64_DECODED_MAX(text.size()));
    const std::size_t n =
        nostr_base64_decode_sized(text.data(), text.size(), out.data(), out.size());
    if (n == 0) return std::nullopt;
    out.resize(n);
    return out;
}

// ---- Keys, BIP-340 signatures, ECDH (need a started library) ----

inline bool is_private_key(span32 private_key) noexcept {
    return nostr_ec_private_key_verify(private_key.data()) == 0;
}

// The x-only public key.
inline std::optional<bytes<32>> public_key(span32 private_key) noexcept {
    bytes<32> key{};
    if (nostr_ec_public_key_from_private_key(private_key.data(), key.data()) != 0)
        return std::nullopt;
    return key;
}

// Deterministic BIP-340 signature over a 32-byte hash.
inline std::optional<bytes<64>> sign(span32 private_key, span32 hash) noexcept {
    bytes<64> signature{};
    if (nostr_schnorr_sign(private_key.data(), hash.data(), signature.data()) != 0)
        return std::nullopt;
    return signature;
}

// BIP-340 verification against an x-only public key.
inline bool verify(span64 signature, span32 hash, span32 public_key) noexcept {
    nostr_secp256k1_xonly_pubkey key;
    return nostr_secp256k1_xonly_pubkey_parse(&key, public_key.data()) == 1 &&
           nostr_secp256k1_schnorrsig_verify(signature.data(), hash.data(), &key) == 1;
}

// A Nostr key pair. The private key is wiped when the value is destroyed.
struct key_pair {
    bytes<32> private_key;
    bytes<32> public_key; // x-only
    ~key_pair() { detail::secure_wipe(private_key.data(), private_key.size()); }
};

// A new key pair from the operating system's random generator
// (nostr_ec_private_key_generate). Fails with NOSTR_ERROR_CRYPTO_FAILED when
// the library is not started or the generator fails.
inline result<key_pair> generate_key() noexcept {
    key_pair keys;
    if (nostr_ec_private_key_generate(keys.private_key.data()) != 0 ||
        nostr_ec_public_key_from_private_key(keys.private_key.data(), keys.public_key.data()) != 0)
        return status{NOSTR_ERROR_CRYPTO_FAILED};
    return keys;
}

// Raw x coordinate of private_key times the peer's x-only key.
inline std::optional<bytes<32>> shared_secret(span32 private_key, span32 peer_public_key) noexcept {
    bytes<32> secret{};
    if (nostr_ecdh_shared_secret(private_key.data(), peer_public_key.data(), secret.data()) != 0)
        return std::nullopt;
    return secret;
}

// ---- BIP-39 and NIP-06 ----

// 16..32 bytes of entropy as English words (the word counts of the C function).
inline std::optional<std::string> mnemonic_from_entropy(byte_span entropy) {
    char words[NOSTR_BIP39_MNEMONIC_SIZE];
    detail::wipe_range_guard wipe_words(words, sizeof words);
    if (nostr_bip39_mnemonic_from_bytes(detail::data_or_empty(entropy), entropy.size(), words) != 0)
        return std::nullopt;
    return std::string(words);
}

// How nip06::key judges the words of a mnemonic before it derives.
enum class mnemonic_check {
    words_and_checksum, // English list words, 12 to 24 of them, with a right checksum
    none,               // any text gives a key (NOSTR_NIP06_NO_CHECK)
};

namespace nip06 {

// The NIP-06 key at m/44'/1237'/account'/0/0 of a BIP-39 mnemonic as typed,
// by nostr_nip06_key_from_mnemonic: words split on any run of white space,
// NFKD for both texts. nullopt when the check fails, account is 2^31 or more,
// a text holds a NUL or is not UTF-8, or the library is not started. Every
// copy of the texts, the seed and the key records is wiped.
inline std::optional<key_pair> key(std::string_view mnemonic, std::string_view passphrase = {},
                                   std::uint32_t account = 0,
                                   mnemonic_check check = mnemonic_check::words_and_checksum) {
    if (detail::has_nul(mnemonic) || detail::has_nul(passphrase)) return std::nullopt;
    std::string words(mnemonic);
    std::string salt_text(passphrase);
    detail::wipe_range_guard wipe_words(words.data(), words.size());
    detail::wipe_range_guard wipe_salt_text(salt_text.data(), salt_text.size());
    std::optional<key_pair> keys{std::in_place};
    const unsigned flags = check == mnemonic_check::none ? NOSTR_NIP06_NO_CHECK : 0u;
    if (nostr_nip06_key_from_mnemonic(words.c_str(), salt_text.c_str(), account, flags,
                                      keys->private_key.data(), keys->public_key.data()) != 0)
        return std::nullopt;
    return keys;
}

} // namespace nip06

// The former spelling, kept for one release.
[[deprecated("use nostr::nip06::key")]] inline std::optional<key_pair>
nip06_key(std::string_view mnemonic, std::string_view passphrase = {}, std::uint32_t account = 0,
          mnemonic_check check = mnemonic_check::words_and_checksum) {
    return nip06::key(mnemonic, passphrase, account, check);
}

} // namespace nostr

#endif // NOSTR_CRYPTO_HPP
