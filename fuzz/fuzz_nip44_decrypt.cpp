// NIP-44 decryption of arbitrary input, under a fixed conversation key.
// Input starting with '!': the rest is a padded plaintext, sealed here with a
// valid MAC so that the length checks behind the MAC are reached; decryption
// must agree with a plain reference of the prefix rules. Any other input is
// the payload itself. Always: one of the documented codes, outputs untouched
// on refusal, and what decrypts encrypts back to the same payload once its
// padding is zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/evp_cipher.hpp"
#include "crypto/hmac_sha256_key32.hpp"
#include "fuzz_support.hpp"
#include "nip044/nip044.hpp"

namespace {

namespace nip44 = nostr::detail::nip44;

// First key of the published encrypt_decrypt vectors.
constexpr unsigned char conversation_key[32] = {
    0xc4, 0x1c, 0x77, 0x53, 0x56, 0xfd, 0x92, 0xea, 0xdc, 0x63, 0xff, 0x5a, 0x0d, 0xc1, 0xda, 0x21,
    0x1b, 0x26, 0x8c, 0xbe, 0xa2, 0x23, 0x16, 0x76, 0x70, 0x95, 0xb2, 0x87, 0x1e, 0xa1, 0x41, 0x2d};
constexpr unsigned char nonce[32] = {1, 2, 3};

// base64(2 || nonce || ChaCha20(padded) || MAC).
std::string seal(const std::uint8_t *padded, std::size_t n) {
    nip44::message_keys keys;
    FUZZ_REQUIRE(nip44::derive_message_keys(nostr::detail::bytes_in<32>(conversation_key, 32),
                                            nostr::detail::bytes_in<32>(nonce, 32), keys) == 0);
    std::vector<unsigned char> raw(1 + 32 + n + 32);
    raw[0] = 2;
    std::memcpy(raw.data() + 1, nonce, 32);
    nostr::detail::chacha20_stream chacha;
    FUZZ_REQUIRE(chacha.start(keys.chacha_key, keys.chacha_nonce));
    FUZZ_REQUIRE(n == 0 || chacha.apply(padded, raw.data() + 33, n));
    nostr::detail::hmac_sha256_key32(keys.hmac_key, {raw.data() + 1, 32 + n},
                                     nostr::detail::sha256_out(raw.data() + 33 + n, 32));
    std::string text((raw.size() + 2) / 3 * 4 + 1, '\0');
    FUZZ_REQUIRE(base64_encode(raw.data(), raw.size(), text.data(), text.size()) ==
                 text.size() - 1);
    text.pop_back();
    return text;
}

// The prefix rules written out plainly: where the message lies, or false.
bool reference_unpad(const std::uint8_t *p, std::size_t n, std::size_t &offset,
                     std::uint64_t &len) {
    if (n < 34) return false; // below the shortest payload
    len = std::uint64_t{p[0]} << 8 | p[1];
    offset = 2;
    if (len == 0) {
        len =
            std::uint64_t{p[2]} << 24 | std::uint64_t{p[3]} << 16 | std::uint64_t{p[4]} << 8 | p[5];
        offset = 6;
        if (len < 65536) return false;
    }
    return n == offset + nip44::padded_len(len);
}

void check_payload(const char *payload, std::size_t n, bool sealed, const std::uint8_t *padded,
                   std::size_t padded_len) {
    unsigned char *out = reinterpret_cast<unsigned char *>(0x1);
    std::size_t out_len = 77;
    const int rc = nostr_nip44_decrypt(conversation_key, payload, n, &out, &out_len);
    FUZZ_REQUIRE(rc == 0 || rc == NOSTR_ERROR_NIP44_INVALID_FORMAT ||
                 rc == NOSTR_ERROR_NIP44_DECRYPT_FAILED);
    if (sealed) {
        std::size_t offset = 0;
        std::uint64_t len = 0;
        const bool ok = reference_unpad(padded, padded_len, offset, len);
        FUZZ_REQUIRE(ok == (rc == 0));
        FUZZ_REQUIRE(rc != NOSTR_ERROR_NIP44_DECRYPT_FAILED);
        if (ok) {
            FUZZ_REQUIRE(out_len == len && std::memcmp(out, padded + offset, len) == 0);
            FUZZ_REQUIRE(out[out_len] == 0);
        }
    }
    if (rc != 0) {
        FUZZ_REQUIRE(out == reinterpret_cast<unsigned char *>(0x1) && out_len == 77);
        return;
    }
    // Encrypting the message again under the payload's own nonce.
    std::vector<unsigned char> raw(n / 4 * 3);
    FUZZ_REQUIRE(base64_decode(std::string(payload, n).c_str(), raw.data()) >= 33);
    char *again = nullptr;
    FUZZ_REQUIRE(nostr_nip44_encrypt(conversation_key, raw.data() + 1, out, out_len, &again) == 0);
    const bool zero_padding = !sealed || [&] {
        std::size_t offset = 0;
        std::uint64_t len = 0;
        reference_unpad(padded, padded_len, offset, len);
        for (std::size_t i = offset + len; i < padded_len; ++i)
            if (padded[i] != 0) return false;
        return true;
    }();
    FUZZ_REQUIRE(std::strlen(again) == n);
    FUZZ_REQUIRE(!zero_padding || std::memcmp(again, payload, n) == 0);
    std::free(again);
    std::free(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size != 0 && data[0] == '!') {
        const std::string payload = seal(data + 1, size - 1);
        check_payload(payload.data(), payload.size(), true, data + 1, size - 1);
    } else {
        // An exactly sized copy without a NUL: reading past the length is an overread.
        auto *copy = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
        FUZZ_REQUIRE(copy != nullptr);
        if (size != 0) std::memcpy(copy, data, size);
        check_payload(copy, size, false, nullptr, 0);
        std::free(copy);
    }
    return 0;
}
