// RFC 6979 nonces (section 3.2, HMAC-SHA256, qlen = hlen = 256) for any key and
// hash equal a reference written here from the RFC's steps over OpenSSL's
// HMAC. The library's documented departures are the reference's too: the hash
// enters unreduced (bits2octets without the reduction mod q) and the key is
// not range-checked.
#include <array>
#include <cstdint>
#include <cstring>

#include "openssl_reference.hpp"

namespace {

using fuzz::bytes;
using octets = std::array<unsigned char, 32>;

constexpr octets q = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                      0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                      0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

// Big-endian comparison, as numbers.
bool less(const octets &a, const octets &b) {
    return std::memcmp(a.data(), b.data(), 32) < 0;
}
bool is_zero(const octets &a) {
    return a == octets{};
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes hmac(const bytes &key, const bytes &data) {
    return fuzz::openssl_hmac(EVP_sha256(), key, data);
}

// Steps a to h; h1 is the hash as given (step a is the caller's).
octets reference_nonce(const octets &x, const octets &h1) {
    const bytes x_octets(x.begin(), x.end());          // int2octets(x)
    const bytes h_octets(h1.begin(), h1.end());        // bits2octets(h1), unreduced
    bytes V(32, 0x01);                                 // b
    bytes K(32, 0x00);                                 // c
    K = hmac(K, cat({V, {0x00}, x_octets, h_octets})); // d
    V = hmac(K, V);                                    // e
    K = hmac(K, cat({V, {0x01}, x_octets, h_octets})); // f
    V = hmac(K, V);                                    // g
    for (;;) {                                         // h
        V = hmac(K, V); // T = V: one HMAC output already has qlen bits
        octets k;
        std::memcpy(k.data(), V.data(), 32); // bits2int(T)
        if (!is_zero(k) && less(k, q)) return k;
        K = hmac(K, cat({V, {0x00}}));
        V = hmac(K, V);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    fuzz::reader in(raw, size);
    octets x{};
    octets h{};
    const bytes x_in = in.take(32);
    const bytes h_in = in.take(32);
    std::memcpy(x.data(), fuzz::ptr(x_in), x_in.size());
    std::memcpy(h.data(), fuzz::ptr(h_in), h_in.size());

    fuzz::guarded_bytes k(32, 0xa5);
    FUZZ_REQUIRE(nostr_rfc6979_generate_k(x.data(), h.data(), k.data()) == 0);
    FUZZ_REQUIRE(k.guard_intact());
    const octets want = reference_nonce(x, h);
    FUZZ_REQUIRE(std::memcmp(k.data(), want.data(), 32) == 0);
    return 0;
}
