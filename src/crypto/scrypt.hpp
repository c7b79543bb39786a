// scrypt (RFC 7914) from OpenSSL's libcrypto, through its EVP_KDF interface.
#pragma once

#include <cstddef>

#include "internal/types.hpp"

namespace nostr::detail {

// Results of scrypt beside success.
enum class scrypt_status { ok, out_of_memory, failed };

// scrypt(password, salt, N = 2^log_n, r, p) into out. Needs about
// 128 * r * 2^log_n bytes of memory, which OpenSSL allocates and wipes when
// it releases it. log_n must be 1 to 40.
scrypt_status scrypt(byte_view password, byte_view salt, unsigned log_n, unsigned r, unsigned p,
                     byte_buffer out) noexcept;

} // namespace nostr::detail
