// SHA-256 and SHA-512 of any input equal OpenSSL's: through the public
// one-call functions and through the midstate interface split at a block
// boundary, with the code picked for the CPU, SHA-512's AVX2 variant or the
// portable code.
#include <cstdint>

#include "crypto/sha2_internal.hpp"
#include "internal/test_seams.hpp"
#include "openssl_reference.hpp"

namespace {

using fuzz::bytes;

// Runs the first blocks through the block function, then hands finish the remaining bytes with the
// count already absorbed, which the length in the SHA-2 padding must include.
template <class State, class Init, class Blocks, class Finish>
bytes split_digest(const bytes &data, std::size_t block, std::size_t digest_len,
                   std::size_t split_blocks, Init init, Blocks blocks, Finish finish) {
    State s{};
    init(s);
    // Capped at the whole blocks present: 200 bytes with 64-byte blocks and a split of 5 give n =
    // 3, so finish gets 8 bytes and a prefix of 192. With a split of 1 it gets 136 bytes, so the
    // tail can itself hold whole blocks; n may also be 0.
    const std::size_t n = std::min(split_blocks, data.size() / block);
    blocks(s, fuzz::ptr(data), n);
    bytes out(digest_len);
    finish(s, fuzz::ptr(data) + n * block, data.size() - n * block, n * block, out.data());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    using namespace nostr::detail;
    fuzz::reader in(raw, size);
    const std::uint8_t flags = in.byte();
    const bytes data = in.rest();
    // Bit 0 asks for the portable code, else bit 7 for SHA-512's AVX2 variant; the
    // bits between say after how many blocks the midstate is resumed.
    sha2_force_path((flags & 1) != 0      ? sha2_path::portable
                    : (flags & 0x80) != 0 ? sha2_path::avx2
                                          : sha2_path::detected);
    const std::size_t split = (flags >> 1) & 0x3f;

    const bytes want256 = fuzz::openssl_digest(EVP_sha256(), data);
    bytes got(32);
    FUZZ_REQUIRE(nostr_sha256(fuzz::ptr(data), data.size(), got.data()) == 0);
    FUZZ_REQUIRE(got == want256);
    FUZZ_REQUIRE(
        split_digest<sha256_state>(
            data, 64, 32, split, [](sha256_state &s) { sha256_init(s); },
            [](sha256_state &s, const unsigned char *p, std::size_t n) { sha256_blocks(s, p, n); },
            [](sha256_state &s, const unsigned char *p, std::size_t n, std::uint64_t pre,
               unsigned char *out) { sha256_finish(s, p, n, pre, out); }) == want256);

    const bytes want512 = fuzz::openssl_digest(EVP_sha512(), data);
    got.assign(64, 0);
    FUZZ_REQUIRE(nostr_sha512(fuzz::ptr(data), data.size(), got.data()) == 0);
    FUZZ_REQUIRE(got == want512);
    FUZZ_REQUIRE(
        split_digest<sha512_state>(
            data, 128, 64, split, [](sha512_state &s) { sha512_init(s); },
            [](sha512_state &s, const unsigned char *p, std::size_t n) { sha512_blocks(s, p, n); },
            [](sha512_state &s, const unsigned char *p, std::size_t n, std::uint64_t pre,
               unsigned char *out) { sha512_finish(s, p, n, pre, out); }) == want512);
    sha2_force_path(sha2_path::detected);
    return 0;
}
