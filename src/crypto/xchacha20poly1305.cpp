/*
 * Authenticated encryption over libsodium's combined XChaCha20-Poly1305 calls, where the tag
 * travels at the end of the ciphertext. Both directions first make sure libsodium is initialised
 * and that out has exactly the right size, then report any failure as false. The caller supplies
 * the nonce, which must not repeat under one key.
 */
#include "crypto/xchacha20poly1305.hpp"

#include <cstring>

#include <sodium.h>

namespace nostr::detail {

namespace {

// sodium_init picks libsodium's implementations; it is idempotent and
// thread-safe, and cheap once done.
bool sodium_ready() noexcept {
    // A repeat call returns 1 rather than 0, so only negative values mean failure.
    return sodium_init() >= 0;
}

// Turns an empty view into a null pointer, which libsodium accepts alongside a zero length.
const unsigned char *data_or_null(byte_view v) noexcept {
    return v.empty() ? nullptr : v.data();
}

} // namespace

bool xchacha20poly1305_encrypt(bytes_in<xchacha_key_size> key, bytes_in<xchacha_nonce_size> nonce,
                               byte_view associated, byte_view plaintext,
                               byte_buffer out) noexcept {
    // The size must match exactly: 5 bytes of plaintext need 21 bytes of out, 16 of them for the
    // tag.
    if (!sodium_ready() || out.size() != plaintext.size() + poly1305_tag_size) return false;
    unsigned long long written = 0;
    return crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, data_or_null(plaintext),
                                                      plaintext.size(), data_or_null(associated),
                                                      associated.size(), nullptr, nonce.data(),
                                                      key.data()) == 0 &&
           written == out.size();
}

bool xchacha20poly1305_decrypt(bytes_in<xchacha_key_size> key, bytes_in<xchacha_nonce_size> nonce,
                               byte_view associated, byte_view in, byte_buffer out) noexcept {
    // The minimum length is tested first, since the subtraction after it would wrap around on a
    // shorter input.
    if (!sodium_ready() || in.size() < poly1305_tag_size ||
        out.size() != in.size() - poly1305_tag_size)
        return false;
    unsigned long long written = 0;
    // libsodium checks the tag before it decrypts anything.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            out.data(), &written, nullptr, in.data(), in.size(), data_or_null(associated),
            associated.size(), nonce.data(), key.data()) != 0) {
        // After a rejected message out holds zeros; the size checks above return without touching
        // it.
        if (!out.empty()) std::memset(out.data(), 0, out.size());
        return false;
    }
    return written == out.size();
}

} // namespace nostr::detail
