// HKDF-SHA256 (RFC 5869) with any salt, key material, info and output length
// equals OpenSSL's HKDF, and the steps built from OpenSSL's HMAC; extract then
// expand gives the same; lengths past 255 blocks are refused untouched.
#include <cstdint>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include "openssl_reference.hpp"

namespace {

using fuzz::bytes;

// The block counter of HKDF is a single byte starting at 1, so at most 255 blocks of 32 bytes,
// 8160 in all, can be made.
constexpr std::size_t max_okm = 255 * 32;

// RFC 5869 section 2 step by step; no salt is HashLen zeros.
bytes reference_hkdf(const bytes &salt, const bytes &ikm, const bytes &info, std::size_t len) {
    const bytes prk = fuzz::openssl_hmac(EVP_sha256(), salt.empty() ? bytes(32, 0) : salt, ikm);
    bytes okm;
    bytes t;
    // Each block is the HMAC of the previous block, the info and the counter; t is empty in the
    // first round. A len of 40 takes two rounds, giving 64 bytes that are then cut to 40. The
    // caller has already refused lengths over max_okm, so i stays within 255 and the cast to a
    // byte loses nothing.
    for (unsigned i = 1; okm.size() < len; ++i) {
        bytes message = t;
        message.insert(message.end(), info.begin(), info.end());
        message.push_back(static_cast<unsigned char>(i));
        t = fuzz::openssl_hmac(EVP_sha256(), prk, message);
        okm.insert(okm.end(), t.begin(), t.end());
    }
    okm.resize(len);
    return okm;
}

// OpenSSL's own HKDF, which wants key material.
bytes openssl_hkdf(const bytes &salt, const bytes &ikm, const bytes &info, std::size_t len) {
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    FUZZ_REQUIRE(kdf != nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so this one can be dropped before the
    // derivation.
    EVP_KDF_free(kdf);
    FUZZ_REQUIRE(ctx != nullptr);
    char digest[] = "SHA256";
    // Room for the fullest case: digest, key, info, salt and the end marker. Empty info or salt is
    // left out of the list, so p, not a fixed index, marks where the end marker goes.
    OSSL_PARAM params[5];
    OSSL_PARAM *p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                             const_cast<unsigned char *>(ikm.data()), ikm.size());
    if (!info.empty())
        *p++ = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<unsigned char *>(info.data()), info.size());
    if (!salt.empty())
        *p++ = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<unsigned char *>(salt.data()), salt.size());
    *p = OSSL_PARAM_construct_end();
    bytes out(len);
    FUZZ_REQUIRE(EVP_KDF_derive(ctx, out.data(), len, params) == 1);
    EVP_KDF_CTX_free(ctx);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    fuzz::reader in(raw, size);
    // These are the lengths asked for. The calls below pass the sizes of the vectors actually
    // taken, so library and references see the same input.
    const std::size_t salt_len = in.byte();
    const std::size_t info_len = in.byte();
    // 0 .. 8191: every block count, and lengths past the limit of 8160.
    const std::size_t len = (std::size_t{in.byte()} << 8 | in.byte()) & 0x1fff;
    const bytes salt = in.take(salt_len);
    const bytes info = in.take(info_len);
    const bytes ikm = in.rest();

    fuzz::guarded_bytes out(len, 0xa5);
    const int result = nostr_hkdf(salt.empty() ? nullptr : salt.data(), salt.size(), fuzz::ptr(ikm),
                                  ikm.size(), fuzz::ptr(info), info.size(), out.data(), len);
    // Length 0 is refused just like one over 8160. Past this block len is 1 to 8160, which
    // reference_hkdf relies on for its counter.
    if (len == 0 || len > max_okm) {
        FUZZ_REQUIRE(result == -1);
        FUZZ_REQUIRE(out.untouched_from(0));
        return 0;
    }
    FUZZ_REQUIRE(result == 0);
    FUZZ_REQUIRE(out.guard_intact());
    const bytes want = reference_hkdf(salt, ikm, info, len);
    FUZZ_REQUIRE(std::memcmp(out.data(), want.data(), len) == 0);
    // Empty key material is left to the step-by-step reference above, since openssl_hkdf needs a
    // key.
    if (!ikm.empty()) FUZZ_REQUIRE(openssl_hkdf(salt, ikm, info, len) == want);

    unsigned char prk[32];
    // The two public steps are run separately with the same inputs. As want already equals the
    // one-call result, matching it here ties all three functions together.
    FUZZ_REQUIRE(
        nostr_hkdf_extract(fuzz::ptr(salt), salt.size(), fuzz::ptr(ikm), ikm.size(), prk) == 0);
    bytes expanded(len);
    FUZZ_REQUIRE(nostr_hkdf_expand(prk, sizeof prk, fuzz::ptr(info), info.size(), expanded.data(),
                                   len) == 0);
    FUZZ_REQUIRE(expanded == want);
    return 0;
}
