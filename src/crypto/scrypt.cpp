/*
 * Derives bytes from a password with scrypt by handing the work to OpenSSL. The cost settings are
 * checked, the algorithm and its context are held by owning pointers, the inputs go into one
 * parameter array, and a single derive call fills the output. If that call fails, the error queue
 * tells a lack of memory from other causes.
 */
#include "crypto/scrypt.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace nostr::detail {

namespace {

struct kdf_deleter {
    void operator()(EVP_KDF *kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct kdf_ctx_deleter {
    void operator()(EVP_KDF_CTX *ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

// OpenSSL's own figure for what it allocates: the B blocks and V, plus room.
std::uint64_t memory_bound(unsigned log_n, unsigned r, unsigned p) noexcept {
    const std::uint64_t block = std::uint64_t{128} * r;
    // For log_n 16, r 8 and p 1 a block is 1024 bytes, so this gives 1024 * 65538 + 1024 + 1048576
    // = 68160512.
    return block * ((std::uint64_t{1} << log_n) + 2) + block * p + (std::uint64_t{1} << 20);
}

} // namespace

scrypt_status scrypt(byte_view password, byte_view salt, unsigned log_n, unsigned r, unsigned p,
                     byte_buffer out) noexcept {
    // The upper limit on log_n also keeps the 64-bit shifts here and in memory_bound defined.
    if (log_n < 1 || log_n > 40 || r == 0 || p == 0 || out.empty()) return scrypt_status::failed;
    const std::unique_ptr<EVP_KDF, kdf_deleter> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr));
    if (!kdf) return scrypt_status::failed;
    const std::unique_ptr<EVP_KDF_CTX, kdf_ctx_deleter> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return scrypt_status::out_of_memory;

    // The parameter array stores pointers to these locals, so they must live until the derive call
    // returns.
    std::uint64_t n = std::uint64_t{1} << log_n;
    std::uint32_t r32 = r;
    std::uint32_t p32 = p;
    // OpenSSL refuses more than 32 MiB unless told otherwise.
    std::uint64_t max_memory = memory_bound(log_n, r, p);
    // An empty view may hold a null pointer, so this byte's address is passed with length 0
    // instead.
    static constexpr unsigned char none = 0;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_PASSWORD,
            const_cast<unsigned char *>(password.empty() ? &none : password.data()),
            password.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<unsigned char *>(salt.empty() ? &none : salt.data()),
            salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r32),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p32),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
        OSSL_PARAM_construct_end(),
    };
    // ERR_get_error returns the oldest entry, so errors left on this thread by earlier calls must
    // go first or they would be taken for the cause.
    ERR_clear_error();
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1) return scrypt_status::ok;
    // OpenSSL files a failed allocation as ERR_R_MALLOC_FAILURE.
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE ? scrypt_status::out_of_memory
                                                         : scrypt_status::failed;
}

} // namespace nostr::detail
