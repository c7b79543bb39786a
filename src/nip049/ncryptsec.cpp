/*
 * Turns a private key and a password into an encrypted bech32 text and back. The password is
 * normalized and stretched by scrypt into a symmetric key, which seals the private key with
 * XChaCha20-Poly1305 inside a fixed 91-byte payload. The payload also stores the salt, the nonce
 * and the scrypt cost in the clear, so decryption can derive the same key from the text and the
 * password alone. The C functions at the end check their arguments and draw the random bytes; the
 * functions in nip49 take salt and nonce as inputs, so their result depends on nothing else.
 */
#include "nostr/nip049.h"

#include <cstring>

#include "crypto/nfkd.hpp"
#include "crypto/scrypt.hpp"
#include "internal/utf8.hpp"
#include "nip019/bech32.hpp"
#include "nip049/nip049.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr_secp256k1/curve.hpp"
#include "nostr_secp256k1/key_generate.hpp"

namespace nostr::detail::nip49 {

namespace {

constexpr std::size_t text_length = bech32::text_length(hrp.size(), payload_size);
// text_length leaves out the terminating NUL, which the public buffer size includes.
static_assert(text_length + 1 == NOSTR_NIP49_TEXT_SIZE);

// Offsets in the 91 bytes.
constexpr std::size_t at_log_n = 1;
// Each offset builds on the one before: salt at 2, nonce at 2 + 16 = 18, security byte at 18 + 24
// = 42, ciphertext at 43, and 43 + 32 + 16 = 91. The assertion below fails the build if a size
// changes without the rest.
constexpr std::size_t at_salt = 2;
constexpr std::size_t at_nonce = at_salt + salt_size;
constexpr std::size_t at_security = at_nonce + xchacha_nonce_size;
constexpr std::size_t at_ciphertext = at_security + 1;
static_assert(at_ciphertext + key_size + poly1305_tag_size == payload_size);

// Takes an unsigned value, so a caller holding an int has to rule out negative ones before the
// cast.
bool known_security(unsigned value) noexcept {
    return value <= NOSTR_NIP49_KEY_UNKNOWN;
}

} // namespace

int symmetric_key(std::string_view password, bytes_in<salt_size> salt, unsigned log_n,
                  bytes_out<32> key) noexcept {
    if (password.find('\0') != std::string_view::npos || !is_utf8(password))
        return NOSTR_ERROR_INVALID_INPUT;
    // Normalizing makes different encodings of the same characters give the same key: an é typed
    // as one code point or as e with a combining accent must both open the text.
    const nfkc_text normalized(password);
    if (!normalized) return NOSTR_ERROR_MEMORY_FAILED;
    const std::string_view text = normalized.view();
    // The cost grows as a power of two: log_n 16 means N = 65536, which with r = 8 takes about 64
    // MiB. r and p are not stored in the payload, so changing the 8 or the 1 would make existing
    // texts impossible to decrypt.
    switch (scrypt({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()}, salt, log_n,
                   8, 1, key)) {
    case scrypt_status::ok:
        return NOSTR_SUCCESS;
    case scrypt_status::out_of_memory:
        return NOSTR_ERROR_MEMORY_FAILED;
    case scrypt_status::failed:
        break;
    }
    return NOSTR_ERROR_CRYPTO_FAILED;
}

// The caller must have checked log_n, which is stored in one byte, and must supply a fresh salt
// and nonce for each text.
int encrypt(private_key_in private_key, std::string_view password, unsigned log_n,
            unsigned char key_security, bytes_in<salt_size> salt,
            bytes_in<xchacha_nonce_size> nonce, std::span<char> out) noexcept {
    byte_array<32> key{};
    // Declared right after the key so that every return below wipes it.
    const wipe_guard key_wipe(key);
    int rc = symmetric_key(password, salt, log_n, key);
    if (rc != NOSTR_SUCCESS) return rc;

    byte_array<payload_size> payload{};
    payload[0] = version;
    payload[at_log_n] = static_cast<std::uint8_t>(log_n);
    std::memcpy(payload.data() + at_salt, salt.data(), salt_size);
    std::memcpy(payload.data() + at_nonce, nonce.data(), xchacha_nonce_size);
    // Must be in place before the encryption, which authenticates this byte as associated data: it
    // stays readable without the password, but changing it makes decryption fail.
    payload[at_security] = key_security;
    if (!xchacha20poly1305_encrypt(
            key, nonce, byte_view(payload.data() + at_security, 1), private_key,
            byte_buffer(payload.data() + at_ciphertext, key_size + poly1305_tag_size)))
        return NOSTR_ERROR_CRYPTO_FAILED;
    return bech32::encode(hrp, payload, out) ? NOSTR_SUCCESS : NOSTR_ERROR_INVALID_INPUT;
}

int decrypt(std::string_view text, std::string_view password, bytes_out<key_size> private_key,
            decrypted &info) noexcept {
    bech32::hrp_text prefix;
    byte_array<payload_size + 1> payload{};
    std::size_t size = 0;
    if (!bech32::decode(text, text_length, prefix, payload, size) || prefix.view() != hrp ||
        size != payload_size)
        return NOSTR_ERROR_NIP49_INVALID_FORMAT;
    // Checked before the other fields, since their meaning depends on the version.
    if (payload[0] != version) return NOSTR_ERROR_NIP49_UNKNOWN_VERSION;
    const unsigned log_n = payload[at_log_n];
    if (log_n == 0 || !known_security(payload[at_security]))
        return NOSTR_ERROR_NIP49_INVALID_FORMAT;
    // Refused before scrypt runs, because the cost comes from the text itself and each step
    // doubles the time and memory.
    if (log_n > NOSTR_NIP49_MAX_LOG_N) return NOSTR_ERROR_NIP49_COST_TOO_HIGH;

    byte_array<32> key{};
    const wipe_guard key_wipe(key);
    int rc = symmetric_key(password, bytes_in<salt_size>(payload.data() + at_salt, salt_size),
                           log_n, key);
    if (rc != NOSTR_SUCCESS) return rc;
    // The key is decrypted into a local buffer, so the caller's memory is written only after the
    // tag and the key have been checked.
    byte_array<key_size> plain{};
    const wipe_guard plain_wipe(plain);
    // A failed tag cannot tell a wrong password from altered data; both are reported as a wrong
    // password.
    if (!xchacha20poly1305_decrypt(
            key, bytes_in<xchacha_nonce_size>(payload.data() + at_nonce, xchacha_nonce_size),
            byte_view(payload.data() + at_security, 1),
            byte_view(payload.data() + at_ciphertext, key_size + poly1305_tag_size), plain))
        return NOSTR_ERROR_NIP49_WRONG_PASSWORD;
    if (!private_key_valid(plain)) return NOSTR_ERROR_NIP49_INVALID_FORMAT;
    std::memcpy(private_key.data(), plain.data(), key_size);
    info.key_security = payload[at_security];
    info.log_n = log_n;
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip49

extern "C" int nostr_nip49_encrypt(const unsigned char *private_key32, const char *password,
                                   size_t password_len, unsigned log_n, int key_security,
                                   char *text, size_t text_size) {
    using namespace nostr::detail;
    if (private_key32 == nullptr || password == nullptr || text == nullptr ||
        text_size < NOSTR_NIP49_TEXT_SIZE || log_n < 1 || log_n > NOSTR_NIP49_MAX_LOG_N ||
        key_security < 0 || !nip49::known_security(static_cast<unsigned>(key_security)))
        return NOSTR_ERROR_INVALID_INPUT;
    const private_key_in key = view_of<32>(private_key32);
    if (!private_key_valid(key)) return NOSTR_ERROR_INVALID_INPUT;
    // One random draw serves both: the first 16 bytes are the salt and the next 24 the nonce.
    byte_array<nip49::salt_size + xchacha_nonce_size> fresh{};
    if (!os_random(fresh)) return NOSTR_ERROR_CRYPTO_FAILED;
    std::array<char, NOSTR_NIP49_TEXT_SIZE> out{};
    const int rc = nip49::encrypt(
        key, {password, password_len}, log_n, static_cast<unsigned char>(key_security),
        bytes_in<nip49::salt_size>(fresh.data(), nip49::salt_size),
        bytes_in<xchacha_nonce_size>(fresh.data() + nip49::salt_size, xchacha_nonce_size), out);
    // Copied only on success, so a failure leaves the caller's buffer as it was.
    if (rc == NOSTR_SUCCESS) std::memcpy(text, out.data(), out.size());
    return rc;
}

extern "C" int nostr_nip49_decrypt(const char *text, const char *password, size_t password_len,
                                   unsigned char *private_key32, int *key_security,
                                   unsigned *log_n) {
    using namespace nostr::detail;
    if (text == nullptr || password == nullptr || private_key32 == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    // A text longer than any ncryptsec is not one; strnlen stops looking there.
    const std::size_t length = strnlen(text, NOSTR_NIP49_TEXT_SIZE);
    // No NUL within the buffer size means the text has more than text_length characters.
    if (length == NOSTR_NIP49_TEXT_SIZE) return NOSTR_ERROR_NIP49_INVALID_FORMAT;
    nip49::decrypted info;
    const int rc = nip49::decrypt({text, length}, {password, password_len},
                                  buffer_of<32>(private_key32), info);
    if (rc != NOSTR_SUCCESS) return rc;
    // Both details are optional outputs; null skips them.
    if (key_security != nullptr) *key_security = info.key_security;
    if (log_n != nullptr) *log_n = info.log_n;
    return NOSTR_SUCCESS;
}
