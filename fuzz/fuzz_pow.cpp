// NIP-13 difficulty and the committed target against references: the input's
// first byte picks the minimum difficulty, the flags and how the target is
// written (a text, a number, absent); the next 64 bytes are the ID text and
// the rest is the target's text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

// Both cases give the same value, so a caller that must refuse uppercase has to check for it
// separately, as is_lower_hex does.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading zero bits of 64 hex digits of either case; -1 for any other text.
int reference_difficulty(std::string_view hex) {
    if (hex.size() != 64) return -1;
    int bits = 0;
    bool counting = true;
    for (const char c : hex) {
        const int v = hex_value(c);
        if (v < 0) return -1;
        // The scan goes on after the first set bit, so that a bad character late in the text still
        // gives -1.
        if (!counting) continue;
        if (v == 0) {
            bits += 4;
        } else {
            // v is 1 to 15 here, so 28 of the 32 bits counted lie above the digit: 1 gives 31 - 28
            // = 3, 8 gives 0. Zero must not get here, as __builtin_clz(0) is undefined.
            bits += __builtin_clz(static_cast<unsigned>(v)) - 28;
            counting = false;
        }
    }
    return bits;
}

bool is_lower_hex(std::string_view hex) {
    for (const char c : hex)
        if (hex_value(c) < 0 || (c >= 'A' && c <= 'F')) return false;
    return hex.size() == 64;
}

// Whether a target text is a decimal number of at least min.
bool target_reaches(std::string_view text, int min) {
    if (text.empty()) return false;
    std::size_t i = 0;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // The last digit stays even when it is zero: "000" becomes "0", never an empty text that
    // std::stoi would throw on.
    while (i + 1 < text.size() && text[i] == '0')
        ++i;
    const std::string_view digits = text.substr(i);
    // Four digits or more without leading zeros are at least 1000, above the largest min of 35,
    // and skipping std::stoi for them avoids its out-of-range exception.
    return digits.size() > 3 || std::stoi(std::string(digits)) >= min;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned pick = data[0];
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string id(rest.substr(0, 64));
    // substr throws when its start is past the end, so a short input starts at its own end and
    // gives an empty target.
    const std::string target(rest.substr(std::min<std::size_t>(64, rest.size())));
    if (id.find('\0') != std::string::npos || target.find('\0') != std::string::npos) return 0;

    const int difficulty = nostr_pow_difficulty_hex(id.c_str());
    const int expected = reference_difficulty(id);
    FUZZ_REQUIRE(difficulty == (expected < 0 ? NOSTR_ERROR_INVALID_INPUT : expected));
    if (expected >= 0) {
        unsigned char bytes[32];
        for (std::size_t i = 0; i < 32; ++i)
            bytes[i] =
                static_cast<unsigned char>(hex_value(id[2 * i]) * 16 + hex_value(id[2 * i + 1]));
        FUZZ_REQUIRE(nostr_pow_difficulty(bytes) == expected);
    }

    // From -4 to 35, so that minimums of zero and below are tried too.
    const int min = static_cast<int>(pick % 40) - 4;
    const unsigned flags = (pick & 0x40) != 0 ? NOSTR_POW_REQUIRE_COMMITMENT : 0;
    // Bit 7 becomes bit 0 and bit 5 becomes bit 1: 0xE0 gives 1 | 2 = 3, with min 20 and the flag
    // set.
    const unsigned form = (pick >> 7) | ((pick & 0x20) >> 4); // 0..3
    nostr::detail::json_ptr event(cJSON_CreateObject());
    cJSON_AddStringToObject(event.get(), "id", id.c_str());
    cJSON *tags = cJSON_AddArrayToObject(event.get(), "tags");
    cJSON *nonce = cJSON_CreateArray();
    cJSON_AddItemToArray(tags, nonce);
    cJSON_AddItemToArray(nonce, cJSON_CreateString("nonce"));
    cJSON_AddItemToArray(nonce, cJSON_CreateString("1"));
    // Form 3 adds nothing, leaving a nonce tag of two elements.
    if (form == 0) cJSON_AddItemToArray(nonce, cJSON_CreateString(target.c_str()));
    if (form == 1) cJSON_AddItemToArray(nonce, cJSON_CreateNumber(30));
    if (form == 2) cJSON_AddItemToArray(nonce, cJSON_CreateNull());

    // The order of the tests decides which code is expected when several things are wrong: ID,
    // difficulty, then target. The flag matters only for an absent target; a number or null is
    // refused either way. With min at zero or below, even a malformed ID is expected to pass.
    int want = NOSTR_SUCCESS;
    if (min > 0) {
        if (!is_lower_hex(id))
            want = NOSTR_ERROR_EVENT_INVALID_ID;
        else if (expected < min)
            want = NOSTR_ERROR_POW_TOO_LOW;
        else if (form == 3)
            want = flags != 0 ? NOSTR_ERROR_POW_TARGET_TOO_LOW : NOSTR_SUCCESS;
        else if (form != 0 || !target_reaches(target, min))
            want = NOSTR_ERROR_POW_TARGET_TOO_LOW;
    }
    FUZZ_REQUIRE(nostr_pow_check(event.get(), min, flags) == want);
    return 0;
}
