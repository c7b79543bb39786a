// Decryption: size checks before decoding, the MAC before any decryption, and
// the length prefix alone decrypted before the plaintext, which then goes
// straight into the buffer handed to the caller. The padding is never decrypted.
#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/base64_strict.hpp"
#include "crypto/byte_order.hpp"
#include "crypto/evp_cipher.hpp"
#include "crypto/hmac_sha256_key32.hpp"
#include "internal/declassify.hpp"
#include "nip044/nip044.hpp"
#include "nostr/nip044.h"
#include "nostr/nostr_common.h"

namespace nostr::detail::nip44 {

static_assert(NOSTR_NIP44_MIN_PAYLOAD_LEN == min_payload);
static_assert(NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_BYTES == decrypt_max_plaintext);
static_assert(NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN == decrypt_max_payload);

namespace {

// Constant time in the bytes compared; only the verdict is public.
bool macs_equal(bytes_in<mac_size> a, bytes_in<mac_size> b) {
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    declassify(&diff, sizeof diff);
    return diff == 0;
}

} // namespace

int decrypt(key_span conversation_key, std::string_view payload, heap_ptr<unsigned char> &plaintext,
            std::size_t &plaintext_len) noexcept {
    // '#' announces an encoding other than base64, which this version does not know.
    if (payload.empty() || payload[0] == '#') return NOSTR_ERROR_NIP44_INVALID_FORMAT;
    if (payload.size() < min_payload || payload.size() > decrypt_max_payload)
        return NOSTR_ERROR_NIP44_INVALID_FORMAT;
    const std::optional<std::size_t> raw_len = base64_strict_decoded_size(payload);
    if (!raw_len || *raw_len < min_decoded) return NOSTR_ERROR_NIP44_INVALID_FORMAT;

    heap_ptr<unsigned char> raw(static_cast<unsigned char *>(heap_alloc(*raw_len)));
    if (!raw) return NOSTR_ERROR_MEMORY_FAILED;
    if (!base64_strict_decode(payload, {raw.get(), *raw_len}))
        return NOSTR_ERROR_NIP44_INVALID_FORMAT;
    if (raw.get()[0] != version) return NOSTR_ERROR_NIP44_INVALID_FORMAT;

    const bytes_in<nonce_size> nonce{raw.get() + 1, nonce_size};
    const std::size_t ciphertext_len = *raw_len - overhead;
    const unsigned char *ciphertext = raw.get() + 1 + nonce_size;
    message_keys keys;
    if (int rc = derive_message_keys(conversation_key, nonce, keys); rc != NOSTR_SUCCESS) return rc;

    std::array<unsigned char, 32> mac{};
    wipe_guard wipe_mac(mac);
    hmac_sha256_key32(keys.hmac_key, {raw.get() + 1, nonce_size + ciphertext_len}, mac);
    if (!macs_equal(mac, bytes_in<mac_size>{ciphertext + ciphertext_len, mac_size}))
        return NOSTR_ERROR_NIP44_DECRYPT_FAILED;

    // The ciphertext holds at least 34 bytes, so both prefix forms can be read.
    std::array<unsigned char, long_prefix> length{};
    wipe_guard wipe_length(length);
    chacha20_stream chacha;
    if (!chacha.start(keys.chacha_key, keys.chacha_nonce) ||
        !chacha.apply(ciphertext, length.data(), short_prefix))
        return NOSTR_ERROR_CRYPTO_FAILED;
    // The length is public from here on: it is the size of what is returned.
    declassify(length.data(), short_prefix);
    std::uint64_t n = std::uint64_t{length[0]} << 8 | length[1];
    std::size_t prefix = short_prefix;
    if (n == 0) {
        if (!chacha.apply(ciphertext + short_prefix, length.data() + short_prefix,
                          long_prefix - short_prefix))
            return NOSTR_ERROR_CRYPTO_FAILED;
        declassify(length.data() + short_prefix, long_prefix - short_prefix);
        n = load_be32(length.data() + short_prefix);
        if (n < extended_threshold) return NOSTR_ERROR_NIP44_INVALID_FORMAT;
        prefix = long_prefix;
    }
    if (ciphertext_len != prefix + padded_len(n)) return NOSTR_ERROR_NIP44_INVALID_FORMAT;

    heap_ptr<unsigned char> out(static_cast<unsigned char *>(heap_alloc(n + 1)));
    if (!out) return NOSTR_ERROR_MEMORY_FAILED;
    if (!chacha.apply(ciphertext + prefix, out.get(), n)) {
        secure_wipe(out.get(), n);
        return NOSTR_ERROR_CRYPTO_FAILED;
    }
    out.get()[n] = 0;
    plaintext = std::move(out);
    plaintext_len = n;
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip44

extern "C" int nostr_nip44_decrypt(const unsigned char *conversation_key32, const char *payload,
                                   size_t payload_len, unsigned char **plaintext,
                                   size_t *plaintext_len) {
    using namespace nostr::detail;
    if (conversation_key32 == nullptr || payload == nullptr || plaintext == nullptr ||
        plaintext_len == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    heap_ptr<unsigned char> out;
    std::size_t n = 0;
    const int rc = nip44::decrypt(view_of<32>(conversation_key32), {payload, payload_len}, out, n);
    if (rc != NOSTR_SUCCESS) return rc;
    *plaintext = out.release();
    *plaintext_len = n;
    return NOSTR_SUCCESS;
}
