// NIP-44 v2 against the same steps written with OpenSSL alone, in the same
// run: encryption and decryption of 1 KiB and 1 MiB with a given conversation
// key (HKDF-expand, padding, ChaCha20, HMAC-SHA256, base64), and the
// conversation key against plain libsecp256k1 ECDH plus one HMAC.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include "nostr/nostr.h"

namespace {

// Given directly, so the encryption and decryption figures contain no ECDH; the conversation key
// has its own benchmarks at the end.
constexpr std::array<unsigned char, 32> conversation_key = {
    0xc4, 0x1c, 0x77, 0x53, 0x56, 0xfd, 0x92, 0xea, 0xdc, 0x63, 0xff, 0x5a, 0x0d, 0xc1, 0xda, 0x21,
    0x1b, 0x26, 0x8c, 0xbe, 0xa2, 0x23, 0x16, 0x76, 0x70, 0x95, 0xb2, 0x87, 0x1e, 0xa1, 0x41, 0x2d};
// Fixed, so that every iteration and both implementations do the same work. It is both the HKDF
// info that the message keys come from and bytes 1 to 32 of the raw payload.
constexpr std::array<unsigned char, 32> nonce = {1};

// ---- The reference: NIP-44 v2 with OpenSSL alone ----

// OpenSSL's HKDF, fetched once as a careful caller would.
class openssl_hkdf {
  public:
    // The algorithm lookup happens once here; each expand call then only creates a context from
    // the stored handle.
    openssl_hkdf() : kdf_(EVP_KDF_fetch(nullptr, "HKDF", nullptr)) {}
    ~openssl_hkdf() { EVP_KDF_free(kdf_); }
    // The object owns one reference to the handle, so a copy would release it a second time.
    openssl_hkdf(const openssl_hkdf &) = delete;
    openssl_hkdf &operator=(const openssl_hkdf &) = delete;

    // Expands a 32-byte pseudorandom key and 32-byte info into 76 bytes. hmac_hkdf offers the same
    // signature, so either type can be the Hkdf parameter of the templates below.
    bool expand(const unsigned char *prk, const unsigned char *info, unsigned char *out76) const {
        EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf_);
        if (ctx == nullptr) return false;
        // The conversation key is already the output of HKDF's extract step, so only the expand
        // step runs.
        int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
        char digest[] = "SHA256";
        // The parameters hold pointers, not copies, so mode, digest, prk and info must stay alive
        // until EVP_KDF_derive returns. The casts are needed because the constructors take
        // non-const pointers; a length of 0 for the digest name means it is measured as a C
        // string.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
                               OSSL_PARAM_construct_octet_string(
                                   OSSL_KDF_PARAM_KEY, const_cast<unsigned char *>(prk), 32),
                               OSSL_PARAM_construct_octet_string(
                                   OSSL_KDF_PARAM_INFO, const_cast<unsigned char *>(info), 32),
                               OSSL_PARAM_construct_end()};
        const bool ok = EVP_KDF_derive(ctx, out76, 76, params) == 1;
        EVP_KDF_CTX_free(ctx);
        return ok;
    }

  private:
    EVP_KDF *kdf_;
};

// HKDF-expand written as its three HMAC blocks over OpenSSL's one-shot HMAC:
// a faster reference than EVP_KDF at small sizes.
struct hmac_hkdf {
    bool expand(const unsigned char *prk, const unsigned char *info, unsigned char *out76) const {
        // Room for the previous output, the info and the counter byte, which is the longest HMAC
        // input used here.
        unsigned char block[32 + 32 + 1];
        unsigned char t[96];
        unsigned int len = 0;
        // The first block has no previous output, so its input is only info and counter, 33 bytes.
        std::memcpy(block, info, 32);
        block[32] = 1;
        if (HMAC(EVP_sha256(), prk, 32, block, 33, t, &len) == nullptr) return false;
        for (unsigned char i = 2; i <= 3; ++i) {
            // Each later block hashes the output before it, then info, then its counter: block 2
            // reads t[0..31] and writes t[32..63], block 3 reads that and writes t[64..95].
            std::memcpy(block, t + 32 * (i - 2), 32);
            std::memcpy(block + 32, info, 32);
            block[64] = i;
            if (HMAC(EVP_sha256(), prk, 32, block, 65, t + 32 * (i - 1), &len) == nullptr)
                return false;
        }
        // Three blocks give 96 bytes; the last 20 are dropped. The buffer holds key material, so
        // it is wiped before returning.
        std::memcpy(out76, t, 76);
        OPENSSL_cleanse(t, sizeof t);
        return true;
    }
};

// NIP-44's padding rule: at least 32 bytes, then multiples of a chunk that grows with the length.
// For n = 300 the next power is 512, the chunk 64, and the result 64 * (299 / 64 + 1) = 320. An
// exact fit such as 1024 stays at 1024.
std::uint64_t padded_len(std::uint64_t n) {
    // Also keeps n - 1 from being zero below, where __builtin_clzll would be undefined.
    if (n <= 32) return 32;
    const std::uint64_t next_power = std::uint64_t{1} << (64 - __builtin_clzll(n - 1));
    const std::uint64_t chunk = next_power <= 256 ? 32 : next_power / 8;
    return chunk * ((n - 1) / chunk + 1);
}

// ChaCha20 XORs a keystream, so this one function both encrypts and decrypts. Both callers pass
// the same buffer as in and out.
bool chacha20(const unsigned char *key, const unsigned char *nonce12, const unsigned char *in,
              unsigned char *out, std::size_t n) {
    // OpenSSL's 16-byte ChaCha20 IV is a 4-byte block counter followed by the 12-byte nonce; the
    // counter starts at zero.
    unsigned char iv[16] = {};
    std::memcpy(iv + 4, nonce12, 12);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    const bool ok = ctx != nullptr &&
                    EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key, iv) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Returns a NUL-terminated base64 text from malloc that the caller must free, or null if the key
// expansion fails.
template <class Hkdf>
char *openssl_encrypt(const Hkdf &hkdf, const unsigned char *plaintext, std::size_t n) {
    // Layout of the expanded keys: bytes 0 to 31 are the ChaCha20 key, 32 to 43 its nonce, 44 to
    // 75 the HMAC key.
    unsigned char keys[76];
    if (!hkdf.expand(conversation_key.data(), nonce.data(), keys)) return nullptr;
    // Lengths below 65536 use a 2-byte big-endian prefix. Longer ones use two zero bytes followed
    // by a 4-byte big-endian length.
    const std::size_t prefix = n >= 65536 ? 6 : 2;
    const std::size_t ct_len = prefix + padded_len(n);
    // Version byte, nonce, ciphertext, MAC. For 1024 bytes of plaintext the ciphertext is 2 + 1024
    // = 1026 bytes and the whole is 1091.
    const std::size_t raw_len = 1 + 32 + ct_len + 32;
    auto *raw = static_cast<unsigned char *>(std::malloc(raw_len));
    unsigned char *ct = raw + 33;
    raw[0] = 2;
    std::memcpy(raw + 1, nonce.data(), 32);
    // Supplies the zero padding after the plaintext and also the two zero bytes that mark the long
    // prefix, which is why the long branch below starts at ct[2].
    std::memset(ct, 0, ct_len);
    if (prefix == 2) {
        ct[0] = static_cast<unsigned char>(n >> 8);
        ct[1] = static_cast<unsigned char>(n);
    } else {
        ct[2] = static_cast<unsigned char>(n >> 24);
        ct[3] = static_cast<unsigned char>(n >> 16);
        ct[4] = static_cast<unsigned char>(n >> 8);
        ct[5] = static_cast<unsigned char>(n);
    }
    std::memcpy(ct + prefix, plaintext, n);
    chacha20(keys, keys + 32, ct, ct, ct_len);
    unsigned int mac_len = 0;
    // The MAC covers nonce and ciphertext but not the version byte, and must be computed after the
    // encryption because it authenticates the encrypted bytes.
    HMAC(EVP_sha256(), keys + 44, 32, raw + 1, 32 + ct_len, ct + ct_len, &mac_len);
    // Base64 writes 4 characters for each started group of 3 bytes, plus a NUL: 1091 bytes become
    // 1456 characters and 1457 allocated bytes.
    char *text = static_cast<char *>(std::malloc((raw_len + 2) / 3 * 4 + 1));
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text), raw, static_cast<int>(raw_len));
    OPENSSL_cleanse(keys, sizeof keys);
    std::free(raw);
    return text;
}

template <class Hkdf>
unsigned char *openssl_decrypt(const Hkdf &hkdf, const char *payload, std::size_t n,
                               std::size_t &out_len) {
    // The smallest payload is 1 + 32 + (2 + 32) + 32 = 99 bytes, or 132 characters. This bound
    // also keeps the subtraction of 65 below from wrapping.
    if (n < 132 || n % 4 != 0) return nullptr;
    auto *raw = static_cast<unsigned char *>(std::malloc(n / 4 * 3));
    int decoded =
        EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(payload), static_cast<int>(n));
    if (decoded < 0) return nullptr;
    // EVP_DecodeBlock counts the pad characters as zero bytes.
    const std::size_t raw_len =
        static_cast<std::size_t>(decoded) - (payload[n - 1] == '=') - (payload[n - 2] == '=');
    unsigned char keys[76];
    unsigned char *result = nullptr;
    const std::size_t ct_len = raw_len - 65;
    unsigned char *ct = raw + 33;
    unsigned char mac[32];
    unsigned int mac_len = 0;
    // The order matters: the nonce read from the payload yields the keys, and nothing is decrypted
    // until the MAC matches. CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (raw[0] == 2 && hkdf.expand(conversation_key.data(), raw + 1, keys) &&
        HMAC(EVP_sha256(), keys + 44, 32, raw + 1, 32 + ct_len, mac, &mac_len) != nullptr &&
        CRYPTO_memcmp(mac, ct + ct_len, 32) == 0) {
        chacha20(keys, keys + 32, ct, ct, ct_len);
        std::size_t len = std::size_t{ct[0]} << 8 | ct[1];
        std::size_t prefix = 2;
        // A zero in the 2-byte field marks the long form, whose real length is in the next four
        // bytes.
        if (len == 0) {
            len = std::size_t{ct[2]} << 24 | std::size_t{ct[3]} << 16 | std::size_t{ct[4]} << 8 |
                  ct[5];
            prefix = 6;
        }
        // The padded length must account for the ciphertext exactly. Since padded_len(len) is
        // never smaller than len, this also keeps the copy below inside the buffer.
        if (ct_len == prefix + padded_len(len)) {
            // One extra byte for a terminating zero that out_len does not count. out_len is
            // written only on success.
            result = static_cast<unsigned char *>(std::malloc(len + 1));
            std::memcpy(result, ct + prefix, len);
            result[len] = 0;
            out_len = len;
        }
        // The buffer was decrypted in place and now holds the plaintext, so it is wiped before it
        // is freed.
        OPENSSL_cleanse(ct, ct_len);
    }
    OPENSSL_cleanse(keys, sizeof keys);
    std::free(raw);
    return result;
}

std::vector<unsigned char> message(std::size_t n) {
    std::vector<unsigned char> m(n);
    for (std::size_t i = 0; i < n; ++i)
        m[i] = static_cast<unsigned char>('a' + i % 26);
    return m;
}

// Counts plaintext bytes, not the longer base64 payload, so the throughput of encryption and
// decryption is on the same scale.
void set_bytes(benchmark::State &state, std::size_t n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The payload is allocated and freed in every iteration, as in the OpenSSL version, so both
// figures include the allocation.
void BM_Nip44Encrypt_Nostr(benchmark::State &state) {
    const std::vector<unsigned char> m = message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        char *payload = nullptr;
        if (nostr_nip44_encrypt(conversation_key.data(), nonce.data(), m.data(), m.size(),
                                &payload) != 0)
            state.SkipWithError("nostr_nip44_encrypt failed");
        benchmark::DoNotOptimize(payload);
        std::free(payload);
    }
    set_bytes(state, m.size());
}

template <class Hkdf> void BM_Nip44Encrypt_OpenSSL(benchmark::State &state) {
    const std::vector<unsigned char> m = message(static_cast<std::size_t>(state.range(0)));
    // Built outside the loop, so the EVP_KDF fetch of openssl_hkdf is not timed.
    const Hkdf hkdf;
    for (auto _ : state) {
        char *payload = openssl_encrypt(hkdf, m.data(), m.size());
        if (payload == nullptr) state.SkipWithError("OpenSSL encryption failed");
        benchmark::DoNotOptimize(payload);
        std::free(payload);
    }
    set_bytes(state, m.size());
}

// One payload made by the library before timing starts. Both decryption benchmarks open the same
// kind of payload, so the OpenSSL variant also shows that the two implementations agree on the
// format. If encryption fails, payload stays empty and the reference decryption rejects it by
// length.
struct sealed {
    explicit sealed(std::size_t n) {
        const std::vector<unsigned char> m = message(n);
        char *text = nullptr;
        if (nostr_nip44_encrypt(conversation_key.data(), nonce.data(), m.data(), n, &text) == 0)
            payload = text;
        std::free(text);
    }
    std::string payload;
};

void BM_Nip44Decrypt_Nostr(benchmark::State &state) {
    const sealed s(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        unsigned char *plaintext = nullptr;
        std::size_t n = 0;
        if (nostr_nip44_decrypt(conversation_key.data(), s.payload.data(), s.payload.size(),
                                &plaintext, &n) != 0)
            state.SkipWithError("nostr_nip44_decrypt failed");
        benchmark::DoNotOptimize(plaintext);
        OPENSSL_cleanse(plaintext, n);
        std::free(plaintext);
    }
    set_bytes(state, static_cast<std::size_t>(state.range(0)));
}

template <class Hkdf> void BM_Nip44Decrypt_OpenSSL(benchmark::State &state) {
    const sealed s(static_cast<std::size_t>(state.range(0)));
    const Hkdf hkdf;
    for (auto _ : state) {
        std::size_t n = 0;
        unsigned char *plaintext = openssl_decrypt(hkdf, s.payload.data(), s.payload.size(), n);
        // Compares the length as well, since a successful return alone does not show that the
        // padding was removed.
        if (plaintext == nullptr || n != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("OpenSSL decryption failed");
        benchmark::DoNotOptimize(plaintext);
        // Wiping the plaintext is part of the timed work here and in the library's benchmark
        // above.
        OPENSSL_cleanse(plaintext, n);
        std::free(plaintext);
    }
    set_bytes(state, static_cast<std::size_t>(state.range(0)));
}

// 1024 and 1048576 bytes lie on either side of 65536, so the two sizes exercise both length
// prefixes.
BENCHMARK(BM_Nip44Encrypt_Nostr)->Arg(1 << 10)->Arg(1 << 20);
// OpenSSL's HKDF through EVP_KDF, and HKDF as three OpenSSL HMACs.
BENCHMARK(BM_Nip44Encrypt_OpenSSL<openssl_hkdf>)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Nip44Encrypt_OpenSSL<hmac_hkdf>)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Nip44Decrypt_Nostr)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Nip44Decrypt_OpenSSL<openssl_hkdf>)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Nip44Decrypt_OpenSSL<hmac_hkdf>)->Arg(1 << 10)->Arg(1 << 20);

// ---- Conversation key ----

// BIP-340 vector 1's secret key and the x-only key of 2.
constexpr std::array<unsigned char, 32> secret = {
    0xB7, 0xE1, 0x51, 0x62, 0x8A, 0xED, 0x2A, 0x6A, 0xBF, 0x71, 0x58, 0x80, 0x9C, 0xF4, 0xF3, 0xC7,
    0x62, 0xE7, 0x16, 0x0F, 0x38, 0xB4, 0xDA, 0x56, 0xA7, 0x84, 0xD9, 0x04, 0x51, 0x90, 0xCF, 0xEF};
constexpr std::array<unsigned char, 32> peer = {
    0xc6, 0x04, 0x7f, 0x94, 0x41, 0xed, 0x7d, 0x6d, 0x30, 0x45, 0x40, 0x6e, 0x95, 0xc0, 0x7c, 0xd8,
    0x5c, 0x77, 0x8e, 0x4b, 0x8c, 0xef, 0x3c, 0xa7, 0xab, 0xac, 0x09, 0xb9, 0x5c, 0x70, 0x9e, 0xe5};

void BM_Nip44ConversationKey_Nostr(benchmark::State &state) {
    // An error set before the loop makes the loop run no iterations, so no early return is needed.
    if (nostr_init() != NOSTR_SUCCESS) state.SkipWithError("nostr_init failed");
    unsigned char key[32];
    for (auto _ : state) {
        if (nostr_nip44_conversation_key(secret.data(), peer.data(), key) != 0)
            state.SkipWithError("nostr_nip44_conversation_key failed");
        benchmark::DoNotOptimize(key);
    }
    nostr_cleanup();
}
BENCHMARK(BM_Nip44ConversationKey_Nostr);

// Without this, secp256k1_ecdh would return a SHA-256 hash of the shared point, whereas NIP-44
// needs its bare x coordinate. The unnamed arguments are y and the user data; returning 1 reports
// success.
int copy_x(unsigned char *out, const unsigned char *x32, const unsigned char *, void *) {
    std::memcpy(out, x32, 32);
    return 1;
}

// What a caller of libsecp256k1 writes: parse 02 || x, ECDH with an x-copying
// hash function, one HMAC (the HKDF-extract).
void BM_Nip44ConversationKey_Secp256k1(benchmark::State &state) {
    secp256k1_context *ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const std::array<unsigned char, 32> seed{1, 2, 3, 4};
    if (ctx == nullptr || secp256k1_context_randomize(ctx, seed.data()) != 1)
        state.SkipWithError("context");
    // The array has nine bytes with its NUL, so the HMAC call passes 8 explicitly.
    static constexpr unsigned char salt[] = "nip44-v2";
    unsigned char key[32];
    for (auto _ : state) {
        // The prefix 0x02 selects the point with even y, which is how BIP-340 reads an x-only key.
        // Parsing stays in the loop because a caller starts from the 32-byte form.
        unsigned char compressed[33] = {0x02};
        std::memcpy(compressed + 1, peer.data(), 32);
        secp256k1_pubkey pub;
        unsigned char shared[32];
        unsigned int len = 0;
        // The steps run left to right and stop at the first failure, so the HMAC never sees an
        // unset shared value. In HKDF-extract the salt is the HMAC key and the shared x the
        // message.
        if (secp256k1_ec_pubkey_parse(ctx, &pub, compressed, sizeof compressed) != 1 ||
            secp256k1_ecdh(ctx, shared, &pub, secret.data(), copy_x, nullptr) != 1 ||
            HMAC(EVP_sha256(), salt, 8, shared, 32, key, &len) == nullptr)
            state.SkipWithError("ECDH failed");
        benchmark::DoNotOptimize(key);
    }
    secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Nip44ConversationKey_Secp256k1);

} // namespace
