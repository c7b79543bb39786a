// HMAC-SHA256 and HMAC-SHA512 with any key and message equal OpenSSL's; the
// output may alias the key or the message.
#include <cstdint>
#include <cstring>

#include "openssl_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    fuzz::reader in(raw, size);
    // Two length bytes: keys of up to 511 bytes, past both block sizes.
    const std::size_t key_len = std::size_t{in.byte()} << 1 | (in.byte() & 1);
    const fuzz::bytes key = in.take(key_len);
    const fuzz::bytes data = in.rest();

    for (const bool sha512 : {false, true}) {
        const EVP_MD *md = sha512 ? EVP_sha512() : EVP_sha256();
        auto *mac = sha512 ? &nostr_hmac_sha512 : &nostr_hmac_sha256;
        const std::size_t len = sha512 ? 64 : 32;
        const fuzz::bytes want = fuzz::openssl_hmac(md, key, data);

        fuzz::guarded_bytes out(len, 0xa5);
        FUZZ_REQUIRE(mac(fuzz::ptr(key), key.size(), fuzz::ptr(data), data.size(), out.data()) ==
                     0);
        FUZZ_REQUIRE(out.guard_intact());
        FUZZ_REQUIRE(std::memcmp(out.data(), want.data(), len) == 0);

        // In place over the message (a message at least as long as the MAC).
        if (data.size() >= len) {
            fuzz::bytes in_place = data;
            FUZZ_REQUIRE(mac(fuzz::ptr(key), key.size(), in_place.data(), in_place.size(),
                             in_place.data()) == 0);
            FUZZ_REQUIRE(std::memcmp(in_place.data(), want.data(), len) == 0);
        }
    }
    return 0;
}
