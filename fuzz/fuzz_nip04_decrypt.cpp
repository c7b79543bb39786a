// NIP-04 decryption of arbitrary input between two fixed keys. Input starting
// with '!': the rest, cut to whole 16-byte blocks, is a padded plaintext
// encrypted here with AES-256-CBC and no padding of its own, so that the
// padding check sees every kind of last block; it must agree with a plain
// PKCS#7 reference. Any other input is the content text itself. Always: one
// of the documented codes, and outputs untouched on refusal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "fuzz_support.hpp"

namespace {

// The keys of tests/data/nip04-nostr-tools.json.
constexpr unsigned char recipient_sec[32] = {
    0xa1, 0xe3, 0x77, 0x52, 0xc9, 0xfd, 0xc1, 0x27, 0x3b, 0xe5, 0x3f, 0x68, 0xc5, 0xf7, 0x4b, 0xe7,
    0xc8, 0x90, 0x57, 0x28, 0xe8, 0xde, 0x75, 0x80, 0x0b, 0x94, 0x26, 0x2f, 0x94, 0x97, 0xc8, 0x6e};
constexpr unsigned char sender_pub[32] = {
    0x6f, 0x7a, 0x47, 0xf2, 0x39, 0xd2, 0x92, 0x29, 0x5f, 0x75, 0xaf, 0xa6, 0xd6, 0x72, 0x08, 0x2e,
    0xf7, 0x22, 0xa1, 0x14, 0xdd, 0xaf, 0x18, 0xfd, 0x68, 0x2e, 0x8d, 0x3b, 0xde, 0x7a, 0xa2, 0x27};
constexpr unsigned char iv[16] = {9, 8, 7};

std::string base64(const unsigned char *p, std::size_t n) {
    std::string text((n + 2) / 3 * 4 + 1, '\0');
    FUZZ_REQUIRE(base64_encode(p, n, text.data(), text.size()) == text.size() - 1);
    text.pop_back();
    return text;
}

std::string seal(const std::uint8_t *blocks, std::size_t n) {
    unsigned char key[32];
    FUZZ_REQUIRE(nostr_ecdh_shared_secret(recipient_sec, sender_pub, key) == 0);
    std::vector<unsigned char> ciphertext(n);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    FUZZ_REQUIRE(
        ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, ciphertext.data(), &written, blocks, static_cast<int>(n)) == 1 &&
        written == static_cast<int>(n));
    EVP_CIPHER_CTX_free(ctx);
    return base64(ciphertext.data(), n) + "?iv=" + base64(iv, sizeof iv);
}

// PKCS#7 written out plainly: the padding length, or 0.
std::size_t reference_padding(const std::uint8_t *p, std::size_t n) {
    const std::size_t pad = p[n - 1];
    if (pad == 0 || pad > 16) return 0;
    for (std::size_t i = n - pad; i < n; ++i)
        if (p[i] != pad) return 0;
    return pad;
}

int check(const char *content, std::size_t n, unsigned char *&out, std::size_t &out_len) {
    out = reinterpret_cast<unsigned char *>(0x1);
    out_len = 77;
    const int rc = nostr_nip04_decrypt(recipient_sec, sender_pub, content, n, &out, &out_len);
    FUZZ_REQUIRE(rc == 0 || rc == NOSTR_ERROR_NIP04_INVALID_FORMAT ||
                 rc == NOSTR_ERROR_NIP04_DECRYPT_FAILED);
    if (rc != 0) FUZZ_REQUIRE(out == reinterpret_cast<unsigned char *>(0x1) && out_len == 77);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    unsigned char *out = nullptr;
    std::size_t out_len = 0;
    if (size != 0 && data[0] == '!') {
        const std::size_t n = (size - 1) / 16 * 16;
        if (n == 0) return 0;
        const std::string content = seal(data + 1, n);
        const int rc = check(content.data(), content.size(), out, out_len);
        const std::size_t pad = reference_padding(data + 1, n);
        FUZZ_REQUIRE((rc == 0) == (pad != 0));
        if (rc == 0) {
            FUZZ_REQUIRE(out_len == n - pad && std::memcmp(out, data + 1, out_len) == 0);
            FUZZ_REQUIRE(out[out_len] == 0);
            std::free(out);
        }
        return 0;
    }
    auto *copy = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
    FUZZ_REQUIRE(copy != nullptr);
    if (size != 0) std::memcpy(copy, data, size);
    if (check(copy, size, out, out_len) == 0) std::free(out);
    std::free(copy);
    return 0;
}
