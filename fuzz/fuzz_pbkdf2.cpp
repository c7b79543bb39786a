// PBKDF2-HMAC-SHA512 with any password and salt, one to four iterations and
// one to three output blocks equals OpenSSL's; other output lengths are
// refused with the output untouched.
#include <cstdint>
#include <cstring>

#include "openssl_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    fuzz::reader in(raw, size);
    const std::uint8_t shape = in.byte();
    const int iterations = (shape & 3) + 1;
    // Whole blocks, or (bit 4) a length that is not a multiple of 64.
    std::size_t out_len = 64 * (shape >> 2 & 3);
    if ((shape & 0x10) != 0) out_len += (shape >> 5) + 1;
    const std::size_t password_len = in.byte();
    const fuzz::bytes password = in.take(password_len);
    const fuzz::bytes salt = in.rest();

    fuzz::guarded_bytes out(out_len, 0xa5);
    const int result =
        nostr_pbkdf2_hmac_sha512(fuzz::ptr(password), password.size(), fuzz::ptr(salt), salt.size(),
                                 iterations, out.data(), out_len);
    if (out_len == 0 || out_len % 64 != 0) {
        FUZZ_REQUIRE(result == -1);
        FUZZ_REQUIRE(out.untouched_from(0));
        return 0;
    }
    FUZZ_REQUIRE(result == 0);
    FUZZ_REQUIRE(out.guard_intact());
    const fuzz::bytes want = fuzz::openssl_pbkdf2_sha512(password, salt, iterations, out_len);
    FUZZ_REQUIRE(std::memcmp(out.data(), want.data(), out_len) == 0);
    return 0;
}
