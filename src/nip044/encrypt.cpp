// Encryption: the plaintext goes straight from the caller's buffer through
// ChaCha20 into the payload bytes, between its length prefix and the zero
// padding, so no padded copy of it ever exists.
#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/base64.hpp"
#include "crypto/byte_order.hpp"
#include "crypto/evp_cipher.hpp"
#include "crypto/hmac_sha256_key32.hpp"
#include "internal/declassify.hpp"
#include "nip044/nip044.hpp"
#include "nostr/nip044.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_utils.h"
#include "nostr_secp256k1/key_generate.hpp"

namespace nostr::detail::nip44 {

// Turns a plaintext into a NIP-44 version 2 payload in base64. The C function checks pointers and
// length, draws a nonce when none is given and calls encrypt, which derives the message keys,
// fills one raw buffer and encodes it. The order there is fixed: one keystream runs over prefix,
// plaintext and zeros, the MAC is taken over the finished ciphertext, and base64 comes last. The
// caller's pointer is written only on success.
static_assert(NOSTR_NIP44_MAX_PLAINTEXT_BYTES == max_plaintext);
static_assert(NOSTR_NIP44_MIN_PLAINTEXT_BYTES == min_plaintext);

int encrypt(key_span conversation_key, bytes_in<nonce_size> nonce, byte_view plaintext,
            heap_ptr<char> &payload) noexcept {
    const std::uint64_t n = plaintext.size();
    const std::size_t prefix = prefix_len(n);
    // For n = 1 this gives 2 + 32 = 34 bytes of ciphertext, 65 + 34 = 99 raw bytes and 132
    // characters, which is exactly the min_payload that decrypt accepts.
    const std::uint64_t ciphertext_len = prefix + padded_len(n);
    const std::uint64_t raw_len = overhead + ciphertext_len;
    const std::uint64_t text_len = base64_len(raw_len);
    if (text_len >= SIZE_MAX) return NOSTR_ERROR_MEMORY_FAILED; // only where size_t is 32 bits

    message_keys keys;
    if (int rc = derive_message_keys(conversation_key, nonce, keys); rc != NOSTR_SUCCESS) return rc;

    // version || nonce || ciphertext || MAC; nothing secret stays in it.
    heap_ptr<unsigned char> raw(static_cast<unsigned char *>(heap_alloc(raw_len)));
    if (!raw) return NOSTR_ERROR_MEMORY_FAILED;
    unsigned char *ciphertext = raw.get() + 1 + nonce_size;
    raw.get()[0] = version;
    std::memcpy(raw.get() + 1, nonce.data(), nonce_size);

    std::array<unsigned char, long_prefix> length{};
    if (prefix == short_prefix) {
        length[0] = static_cast<unsigned char>(n >> 8);
        length[1] = static_cast<unsigned char>(n);
    } else {
        // The first two bytes stay zero from the initialiser, and decrypt knows the long form by
        // them: 65536 becomes 00 00 00 01 00 00, while 65535 still takes the short form ff ff.
        store_be32(length.data() + 2, static_cast<std::uint32_t>(n));
    }
    // 33 bytes pad to 64 and leave 31 zeros; 32 bytes leave none.
    const std::size_t zeros = ciphertext_len - prefix - n;
    std::memset(ciphertext + prefix + n, 0, zeros);

    chacha20_stream chacha;
    // The calls share one stream, so each goes on where the keystream stopped; decrypt must read
    // prefix and plaintext in this same order. The zeros are encrypted in place.
    if (!chacha.start(keys.chacha_key, keys.chacha_nonce) ||
        !chacha.apply(length.data(), ciphertext, prefix) ||
        !chacha.apply(plaintext.data(), ciphertext + prefix, n) ||
        !chacha.apply(ciphertext + prefix + n, ciphertext + prefix + n, zeros))
        return NOSTR_ERROR_CRYPTO_FAILED;

    // The MAC covers the nonce and the ciphertext, which lie side by side.
    hmac_sha256_key32(keys.hmac_key, {raw.get() + 1, nonce_size + ciphertext_len},
                      bytes_out<mac_size>{ciphertext + ciphertext_len, mac_size});

    // What is sent is public, and base64 indexes a table with it.
    declassify(raw.get(), raw_len);
    heap_ptr<char> text(static_cast<char *>(heap_alloc(text_len + 1)));
    if (!text) return NOSTR_ERROR_MEMORY_FAILED;
    if (encode_base64(byte_view(raw.get(), raw_len), text.get(), text_len + 1) != text_len)
        return NOSTR_ERROR_MEMORY_FAILED;
    payload = std::move(text);
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip44

extern "C" int nostr_nip44_encrypt(const unsigned char *conversation_key32,
                                   const unsigned char *nonce32, const unsigned char *plaintext,
                                   size_t plaintext_len, char **payload) {
    using namespace nostr::detail;
    if (conversation_key32 == nullptr || plaintext == nullptr || payload == nullptr ||
        plaintext_len < nip44::min_plaintext || plaintext_len > nip44::max_plaintext)
        return NOSTR_ERROR_INVALID_INPUT;
    std::array<unsigned char, nip44::nonce_size> fresh{};
    // A caller's own nonce must be new for each message under a conversation key: a repeated one
    // derives the same ChaCha20 key and nonce, hence the same keystream.
    if (nonce32 == nullptr) {
        if (!os_random(fresh)) return NOSTR_ERROR_CRYPTO_FAILED;
        nonce32 = fresh.data();
    }
    heap_ptr<char> text;
    const int rc = nip44::encrypt(nip44::key_span{conversation_key32, 32},
                                  std::span<const unsigned char, 32>{nonce32, 32},
                                  {plaintext, plaintext_len}, text);
    if (rc == NOSTR_SUCCESS) *payload = text.release();
    return rc;
}
