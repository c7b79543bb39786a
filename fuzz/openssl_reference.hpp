// OpenSSL's libcrypto as the reference of the differential fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "fuzz_support.hpp"

namespace fuzz {

using bytes = std::vector<unsigned char>;

// The input read front to back: lengths and flags first, then the rest.
class reader {
  public:
    reader(const std::uint8_t *data, std::size_t size) : p_(data), left_(size) {}
    std::uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    // Up to n bytes, fewer at the end of the input.
    bytes take(std::size_t n) {
        if (n > left_) n = left_;
        bytes out(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return out;
    }
    bytes rest() { return take(left_); }

  private:
    const std::uint8_t *p_;
    std::size_t left_;
};

// A valid pointer even for no bytes: the library refuses null pointers.
inline const unsigned char *ptr(const bytes &b) {
    static const unsigned char none[1] = {0};
    return b.empty() ? none : b.data();
}

inline bytes openssl_digest(const EVP_MD *md, const bytes &data) {
    bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int len = 0;
    FUZZ_REQUIRE(EVP_Digest(ptr(data), data.size(), out.data(), &len, md, nullptr) == 1);
    return out;
}

inline bytes openssl_hmac(const EVP_MD *md, const bytes &key, const bytes &data) {
    bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int len = 0;
    FUZZ_REQUIRE(HMAC(md, ptr(key), static_cast<int>(key.size()), ptr(data), data.size(),
                      out.data(), &len) != nullptr);
    return out;
}

inline bytes openssl_pbkdf2_sha512(const bytes &password, const bytes &salt, int iterations,
                                   std::size_t out_len) {
    bytes out(out_len);
    FUZZ_REQUIRE(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(ptr(password)),
                                   static_cast<int>(password.size()), ptr(salt),
                                   static_cast<int>(salt.size()), iterations, EVP_sha512(),
                                   static_cast<int>(out_len), out.data()) == 1);
    return out;
}

} // namespace fuzz
