// NIP-49 decryption of arbitrary texts under the password "pw". Input
// starting with '!': the rest is the 91 bytes (or any number) of a payload,
// encoded here with a valid checksum so that the checks behind bech32 are
// reached. Any other input is the text itself. Always: one of the documented
// codes, the key untouched on refusal, and what decrypts encrypts back under
// the same salt and nonce to the same text. scrypt costs above 2^8 are
// refused before scrypt runs or skipped, so that an input stays fast.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "nip019/bech32.hpp"
#include "nip049/nip049.hpp"

namespace {

namespace nip49 = nostr::detail::nip49;
namespace bech32 = nostr::detail::bech32;

constexpr unsigned max_fuzzed_log_n = 8;

void check_text(const char *text) {
    // The cost the text asks for, when it is an ncryptsec at all.
    bech32::hrp_text hrp;
    std::array<std::uint8_t, 200> data{};
    std::size_t size = 0;
    if (bech32::decode(std::string_view(text), 200, hrp, data, size) && size > 1 &&
        data[1] > max_fuzzed_log_n && data[1] <= NOSTR_NIP49_MAX_LOG_N)
        return;
    unsigned char key[32];
    std::memset(key, 0xa5, sizeof key);
    int security = 77;
    unsigned log_n = 77;
    const int rc = nostr_nip49_decrypt(text, "pw", 2, key, &security, &log_n);
    FUZZ_REQUIRE(rc == 0 || rc == NOSTR_ERROR_NIP49_INVALID_FORMAT ||
                 rc == NOSTR_ERROR_NIP49_UNKNOWN_VERSION ||
                 rc == NOSTR_ERROR_NIP49_WRONG_PASSWORD || rc == NOSTR_ERROR_NIP49_COST_TOO_HIGH);
    if (rc != 0) {
        for (unsigned char b : key)
            FUZZ_REQUIRE(b == 0xa5);
        FUZZ_REQUIRE(security == 77 && log_n == 77);
        return;
    }
    FUZZ_REQUIRE(size == nip49::payload_size && security >= 0 && security <= 2);
    std::array<char, NOSTR_NIP49_TEXT_SIZE> again{};
    FUZZ_REQUIRE(nip49::encrypt(key, "pw", log_n, static_cast<unsigned char>(security),
                                nostr::detail::bytes_in<16>(data.data() + 2, 16),
                                nostr::detail::bytes_in<24>(data.data() + 18, 24), again) == 0);
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    FUZZ_REQUIRE(lower == again.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    if (size != 0 && data[0] == '!') {
        if (size - 1 > 120) return 0;
        std::vector<char> text(400);
        FUZZ_REQUIRE(bech32::encode("ncryptsec", {data + 1, size - 1}, text));
        check_text(text.data());
    } else {
        const fuzz::heap_text text(data, size);
        check_text(text.c_str());
    }
    return 0;
}
