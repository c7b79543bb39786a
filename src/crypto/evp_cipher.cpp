#include "crypto/evp_cipher.hpp"

#include <array>
#include <climits>
#include <cstring>

#include <openssl/evp.h>

#include "internal/stack_wipe.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

namespace {

using ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, evp_cipher_ctx_deleter>;

// EVP takes int lengths: longer inputs go through in pieces.
constexpr std::size_t max_piece = std::size_t{1} << 30;
static_assert(max_piece <= INT_MAX);

bool update(EVP_CIPHER_CTX *ctx, const unsigned char *in, unsigned char *out, std::size_t n,
            bool encrypt) {
    while (n != 0) {
        const std::size_t piece = n < max_piece ? n : max_piece;
        int written = 0;
        // OpenSSL's portable code (what it runs without vector units, as
        // under valgrind) keeps the cipher state in its stack frames.
        const int ok = wiping_dead_stack([&] {
            return encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, static_cast<int>(piece))
                           : EVP_DecryptUpdate(ctx, out, &written, in, static_cast<int>(piece));
        });
        if (ok != 1 || written < 0) return false;
        in += piece;
        out += written;
        n -= piece;
    }
    return true;
}

} // namespace

void evp_cipher_ctx_deleter::operator()(evp_cipher_ctx_st *ctx) const noexcept {
    EVP_CIPHER_CTX_free(ctx);
}

bool chacha20_stream::start(bytes_in<32> key, bytes_in<12> nonce) noexcept {
    if (!ctx_) ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) return false;
    // OpenSSL's IV is the 32-bit block counter, little-endian, then the nonce.
    std::array<unsigned char, 16> iv{};
    wipe_guard wipe_iv(iv);
    std::memcpy(iv.data() + 4, nonce.data(), nonce.size());
    return wiping_dead_stack([&] {
               return EVP_EncryptInit_ex(ctx_.get(), EVP_chacha20(), nullptr, key.data(),
                                         iv.data());
           }) == 1;
}

bool chacha20_stream::apply(const unsigned char *in, unsigned char *out, std::size_t n) noexcept {
    // A stream cipher writes exactly what it reads.
    return ctx_ && update(ctx_.get(), in, out, n, true);
}

bool aes256_cbc_encrypt(bytes_in<32> key, bytes_in<16> iv, byte_view in, byte_buffer out) noexcept {
    constexpr std::size_t block = 16;
    const std::size_t full = in.size() / block * block;
    if (out.size() != full + block) return false;
    ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
        return false;
    // Whole blocks come out of update; the held-back tail and the padding come out of final.
    if (!update(ctx.get(), in.data(), out.data(), in.size(), true)) return false;
    int last = 0;
    return wiping_dead_stack(
               [&] { return EVP_EncryptFinal_ex(ctx.get(), out.data() + full, &last); }) == 1 &&
           last == block;
}

bool aes256_cbc_decrypt_blocks(bytes_in<32> key, bytes_in<16> iv, byte_view in,
                               byte_buffer out) noexcept {
    if (in.empty() || in.size() % 16 != 0 || out.size() != in.size()) return false;
    ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
        return false;
    // The padding is judged by the caller, in constant time: EVP's own check branches on it.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (!update(ctx.get(), in.data(), out.data(), in.size(), false)) return false;
    int last = 0;
    return wiping_dead_stack([&] {
               return EVP_DecryptFinal_ex(ctx.get(), out.data() + in.size(), &last);
           }) == 1 &&
           last == 0;
}

} // namespace nostr::detail
