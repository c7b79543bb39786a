// BIP-39 seeds: for any ASCII mnemonic and passphrase (the first line of the
// input and the rest), the seed is PBKDF2-HMAC-SHA512 of the mnemonic with the
// salt "mnemonic" + passphrase, 2048 iterations, as OpenSSL computes it.
// Other texts only have to give a result without touching more than the seed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "openssl_reference.hpp"

namespace {

bool is_ascii(const std::string &text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    // Each input costs 2048 iterations or more; longer texts add nothing.
    if (size > 1024) return 0;
    const fuzz::heap_text text(raw, size);
    const std::string whole = text.c_str();
    const std::size_t newline = whole.find('\n');
    const std::string mnemonic = whole.substr(0, newline);
    const std::string passphrase = newline == std::string::npos ? "" : whole.substr(newline + 1);
    const fuzz::heap_text m(reinterpret_cast<const std::uint8_t *>(mnemonic.data()),
                            mnemonic.size());
    const fuzz::heap_text p(reinterpret_cast<const std::uint8_t *>(passphrase.data()),
                            passphrase.size());

    fuzz::guarded_bytes seed(64, 0xa5);
    const int result = nostr_bip39_mnemonic_to_seed(m.c_str(), p.c_str(), seed.data(), 64);
    FUZZ_REQUIRE(seed.guard_intact());
    if (!is_ascii(mnemonic) || !is_ascii(passphrase)) {
        FUZZ_REQUIRE(result == 0 || result == -1);
        return 0;
    }
    FUZZ_REQUIRE(result == 0);
    const fuzz::bytes password(mnemonic.begin(), mnemonic.end());
    const std::string salt_text = "mnemonic" + passphrase;
    const fuzz::bytes salt(salt_text.begin(), salt_text.end());
    const fuzz::bytes want = fuzz::openssl_pbkdf2_sha512(password, salt, 2048, 64);
    FUZZ_REQUIRE(std::memcmp(seed.data(), want.data(), 64) == 0);
    return 0;
}
