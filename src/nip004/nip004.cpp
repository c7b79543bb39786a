// NIP-04: AES-256-CBC under the raw ECDH x coordinate, PKCS#7 padding, and
// the text "base64(ciphertext)?iv=base64(iv)".
#include "nostr/nip004.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/base64.hpp"
#include "crypto/base64_strict.hpp"
#include "crypto/evp_cipher.hpp"
#include "internal/declassify.hpp"
#include "internal/heap.hpp"
#include "internal/types.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"
#include "nostr_secp256k1/curve.hpp"
#include "nostr_secp256k1/key_generate.hpp"

namespace nostr::detail::nip04 {

namespace {

using key_span = bytes_in<32>;
constexpr std::size_t block = 16;
constexpr std::string_view iv_marker = "?iv=";
constexpr std::size_t iv_text_len = 24; // 16 bytes, padded

// The raw shared x, the AES key; wiped when it goes.
struct shared_key {
    byte_array<NOSTR_SHARED_SECRET_BYTES> bytes{};
    shared_key() noexcept = default;
    // Without copies, the destructor's wipe reaches the one place where this type holds the key.
    shared_key(const shared_key &) = delete;
    shared_key &operator=(const shared_key &) = delete;
    ~shared_key() { secure_wipe(bytes.data(), bytes.size()); }
};

bool derive_key(key_span private_key, key_span public_key, shared_key &key) {
    return ecdh_x(private_key, public_key, key.bytes);
}

// The number of padding bytes (1..16) of the last block, or 0 when the padding
// is not PKCS#7. Reads all 16 bytes whatever the value, without branching on them.
std::size_t padding_len(std::span<const unsigned char, block> last) {
    const std::uint32_t pad = last[block - 1];
    // Non-zero when pad is above 16; a pad of 0 checks no byte and gives 0 below.
    std::uint32_t bad = (std::uint32_t{block} - pad) >> 8;
    // With a last byte of 4, the final four bytes must all be 4. Each of them then adds nothing to
    // bad, the other twelve are masked out, and the result is 4.
    for (std::uint32_t i = 0; i < block; ++i) {
        // Byte i counted from the end is padding when i < pad.
        const std::uint32_t in_pad = ((i - pad) >> 31) & 1;
        bad |= in_pad * (last[block - 1 - i] ^ pad);
    }
    // For a non-zero bad, either bad or its negation has the top bit set, so ok is 1 only if
    // nothing mismatched. A pad of 17 wraps 16 - 17 above, which starts bad at 0xffffff and ends
    // with ok 0 and result 0.
    const std::uint32_t ok = 1 ^ ((bad | (0u - bad)) >> 31);
    std::size_t result = pad * ok;
    // Done before returning because decrypt branches on the value.
    declassify(&result, sizeof result);
    return result;
}

// content is assigned only after the whole text is built, so a failure leaves it as it was and the
// local owners free their blocks.
int encrypt(key_span private_key, key_span public_key, byte_view plaintext,
            heap_ptr<char> &content) {
    shared_key key;
    if (!derive_key(private_key, public_key, key)) return NOSTR_ERROR_INVALID_INPUT;
    std::array<unsigned char, block> iv{};
    // The key is the same for every message between two parties, so a new IV per call is what
    // makes equal plaintexts encrypt differently.
    if (!os_random(iv)) return NOSTR_ERROR_CRYPTO_FAILED;

    // PKCS#7 always adds 1 to 16 bytes: 5 bytes become 16, 16 become 32, and an empty plaintext
    // becomes 16.
    const std::size_t ciphertext_len = plaintext.size() / block * block + block;
    // Rounding up a length in the last block of the size_t range wraps to 0, which shows as a
    // result below the input.
    if (ciphertext_len < plaintext.size()) return NOSTR_ERROR_MEMORY_FAILED;
    heap_ptr<unsigned char> ciphertext(static_cast<unsigned char *>(heap_alloc(ciphertext_len)));
    if (!ciphertext) return NOSTR_ERROR_MEMORY_FAILED;
    if (!aes256_cbc_encrypt(key.bytes, iv, plaintext, {ciphertext.get(), ciphertext_len}))
        return NOSTR_ERROR_CRYPTO_FAILED;

    // Four characters for every three bytes begun: 16 bytes give 18 / 3 * 4 = 24.
    const std::size_t ct_text_len = (ciphertext_len + 2) / 3 * 4;
    std::size_t total = 0;
    // The extra 1 is for the terminator. One ciphertext block needs 24 + 4 + 24 + 1 = 53 bytes.
    if (!checked_add(ct_text_len, iv_marker.size() + iv_text_len + 1, total))
        return NOSTR_ERROR_MEMORY_FAILED;
    heap_ptr<char> text(static_cast<char *>(heap_alloc(total)));
    if (!text) return NOSTR_ERROR_MEMORY_FAILED;
    char *p = text.get();
    p += encode_base64(byte_view(ciphertext.get(), ciphertext_len), p, total);
    std::memcpy(p, iv_marker.data(), iv_marker.size());
    p += iv_marker.size();
    encode_base64(iv, p, iv_text_len + 1);
    content = std::move(text);
    return NOSTR_SUCCESS;
}

int decrypt(key_span private_key, key_span public_key, std::string_view content,
            heap_ptr<unsigned char> &plaintext, std::size_t &plaintext_len) {
    // '?' is not a base64 character, so a valid ciphertext cannot contain the marker and the first
    // match is the right one.
    const std::size_t marker = content.find(iv_marker);
    if (marker == std::string_view::npos) return NOSTR_ERROR_NIP04_INVALID_FORMAT;
    const std::string_view ct_text = content.substr(0, marker);
    const std::string_view iv_text = content.substr(marker + iv_marker.size());

    std::array<unsigned char, block> iv{};
    // 24 characters can stand for 16, 17 or 18 bytes depending on the padding, so the decoded size
    // is tested as well as the text length.
    if (iv_text.size() != iv_text_len || base64_strict_decoded_size(iv_text) != block ||
        !base64_strict_decode(iv_text, iv))
        return NOSTR_ERROR_NIP04_INVALID_FORMAT;
    const std::optional<std::size_t> ciphertext_len = base64_strict_decoded_size(ct_text);
    // CBC output is whole blocks, and even an empty message has one block of padding, so neither 0
    // nor a partial block can be valid.
    if (!ciphertext_len || *ciphertext_len == 0 || *ciphertext_len % block != 0)
        return NOSTR_ERROR_NIP04_INVALID_FORMAT;
    heap_ptr<unsigned char> ciphertext(static_cast<unsigned char *>(heap_alloc(*ciphertext_len)));
    if (!ciphertext) return NOSTR_ERROR_MEMORY_FAILED;
    if (!base64_strict_decode(ct_text, {ciphertext.get(), *ciphertext_len}))
        return NOSTR_ERROR_NIP04_INVALID_FORMAT;

    shared_key key;
    if (!derive_key(private_key, public_key, key)) return NOSTR_ERROR_INVALID_INPUT;
    // The padded plaintext, wiped on every path; only the message is copied out.
    secure_bytes padded(*ciphertext_len);
    if (!padded) return NOSTR_ERROR_MEMORY_FAILED;
    if (!aes256_cbc_decrypt_blocks(key.bytes, iv, {ciphertext.get(), *ciphertext_len},
                                   {padded.data(), padded.size()}))
        return NOSTR_ERROR_CRYPTO_FAILED;
    // At least one whole block was required above, so the last 16 bytes exist.
    const std::size_t pad = padding_len(
        std::span<const unsigned char, block>{padded.data() + padded.size() - block, block});
    if (pad == 0) return NOSTR_ERROR_NIP04_DECRYPT_FAILED;

    // A full block of padding after nothing gives n = 0, an empty message, which is a success.
    const std::size_t n = padded.size() - pad;
    // One byte more for a terminating zero that plaintext_len does not count. The message may hold
    // zero bytes itself, so callers should go by the length.
    heap_ptr<unsigned char> out(static_cast<unsigned char *>(heap_alloc(n + 1)));
    if (!out) return NOSTR_ERROR_MEMORY_FAILED;
    if (n != 0) std::memcpy(out.get(), padded.data(), n);
    out.get()[n] = 0;
    plaintext = std::move(out);
    plaintext_len = n;
    return NOSTR_SUCCESS;
}

} // namespace

} // namespace nostr::detail::nip04

extern "C" int nostr_nip04_encrypt(const unsigned char *private_key32,
                                   const unsigned char *public_key32,
                                   const unsigned char *plaintext, size_t plaintext_len,
                                   char **content) {
    using namespace nostr::detail;
    using namespace nostr::detail::nip04;
    // An empty plaintext still needs a non-null pointer.
    if (private_key32 == nullptr || public_key32 == nullptr || plaintext == nullptr ||
        content == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    heap_ptr<char> text;
    const int rc = encrypt(view_of<32>(private_key32), view_of<32>(public_key32),
                           view_of(plaintext, plaintext_len), text);
    // Ownership passes to the caller here; on failure *content is not written.
    if (rc == NOSTR_SUCCESS) *content = text.release();
    return rc;
}

extern "C" int nostr_nip04_decrypt(const unsigned char *private_key32,
                                   const unsigned char *public_key32, const char *content,
                                   size_t content_len, unsigned char **plaintext,
                                   size_t *plaintext_len) {
    using namespace nostr::detail;
    using namespace nostr::detail::nip04;
    if (private_key32 == nullptr || public_key32 == nullptr || content == nullptr ||
        plaintext == nullptr || plaintext_len == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    heap_ptr<unsigned char> out;
    std::size_t n = 0;
    const int rc = decrypt(view_of<32>(private_key32), view_of<32>(public_key32),
                           {content, content_len}, out, n);
    // Neither output is written on failure.
    if (rc != NOSTR_SUCCESS) return rc;
    *plaintext = out.release();
    *plaintext_len = n;
    return NOSTR_SUCCESS;
}
