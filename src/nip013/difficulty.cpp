/*
 * Measures proof of work as the number of leading zero bits in an event id and checks it against a
 * wanted minimum. The check first reads the id from the event and counts its bits, then looks at
 * the target committed in the nonce tag. The exported functions validate their arguments and hand
 * over to the internal ones, which the miner also calls directly.
 */
#include <cstdint>
#include <cstring>

#include "crypto/hex.hpp"
#include "nip001_filter/filter.hpp"
#include "nip013/pow.hpp"
#include "nostr/nip013.h"
#include "nostr/nostr_common.h"

namespace nostr::detail {
namespace {

constexpr int max_difficulty = 256;

// The committed target: a decimal number of at most three digits (more than
// 256 is as good as 256 to the caller); -1 for any other text.
int parse_target(const char *text) noexcept {
    if (text == nullptr || *text == '\0') return -1;
    int value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        // Clamping after each digit keeps the value from overflowing however long the text is:
        // "9999" goes 9, 99, 257, 257.
        if (value > max_difficulty) value = max_difficulty + 1;
    }
    return value;
}

// The third element of the first tag named "nonce", or null.
const cJSON *committed_target(const cJSON *event) noexcept {
    const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event, "tags");
    if (!cJSON_IsArray(tags)) return nullptr;
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
        if (!cJSON_IsArray(tag)) continue;
        const cJSON *name = tag->child;
        if (!cJSON_IsString(name) || name->valuestring == nullptr ||
            std::strcmp(name->valuestring, "nonce") != 0)
            continue;
        const cJSON *nonce = name->next;
        // The first nonce tag decides even when it is too short to hold a target; later ones are
        // not looked at.
        return nonce != nullptr ? nonce->next : nullptr;
    }
    return nullptr;
}

} // namespace

int leading_zero_bits(const unsigned char *hash32) noexcept {
    int bits = 0;
    for (int i = 0; i < 32; ++i) {
        // The builtin counts in a 32-bit value, where a byte has 24 extra zeros on top: 0x1f gives
        // 27 - 24 = 3. It is undefined for zero, so the test must come first. A hash starting 00
        // 00 1f has 16 + 3 = 19 bits.
        if (hash32[i] != 0) return bits + __builtin_clz(hash32[i]) - 24;
        bits += 8;
    }
    return bits;
}

int check_pow(const cJSON *event, int min_difficulty, unsigned flags) noexcept {
    // A minimum of zero or less passes before the id is even read.
    if (min_difficulty <= 0) return NOSTR_SUCCESS;
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(event, "id");
    const auto hash = cJSON_IsString(id) ? decode_lower_hex64(id->valuestring) : std::nullopt;
    if (!hash) return NOSTR_ERROR_EVENT_INVALID_ID;
    if (leading_zero_bits(hash->data()) < min_difficulty) return NOSTR_ERROR_POW_TOO_LOW;
    const cJSON *target = committed_target(event);
    // Without a commitment the event fails only if the caller's flag demands one.
    if (target == nullptr)
        return (flags & NOSTR_POW_REQUIRE_COMMITMENT) != 0 ? NOSTR_ERROR_POW_TARGET_TOO_LOW
                                                           : NOSTR_SUCCESS;
    const int committed = cJSON_IsString(target) ? parse_target(target->valuestring) : -1;
    // The commitment must reach the minimum by itself: with a minimum of 20, an id of 25 bits and
    // a target of "16" is refused. Text that is not a number gives -1, which is below any minimum
    // that gets here.
    return committed >= min_difficulty ? NOSTR_SUCCESS : NOSTR_ERROR_POW_TARGET_TOO_LOW;
}

} // namespace nostr::detail

extern "C" int nostr_pow_difficulty(const unsigned char *id32) {
    if (id32 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::leading_zero_bits(id32);
}

extern "C" int nostr_pow_difficulty_hex(const char *id_hex) {
    if (id_hex == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    nostr::detail::byte_array<NOSTR_EVENT_ID_BYTES> id;
    // The length is capped at one more than an id's, so an overlong string shows as too long
    // without being read to its end.
    if (!nostr::detail::from_hex({id_hex, strnlen(id_hex, NOSTR_EVENT_ID_HEX_LEN + 1)}, id))
        return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::leading_zero_bits(id.data());
}

extern "C" int nostr_pow_check(const cJSON *event, int min_difficulty, unsigned flags) {
    // Unknown flag bits are refused rather than ignored.
    if (event == nullptr || (flags & ~NOSTR_POW_REQUIRE_COMMITMENT) != 0)
        return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::check_pow(event, min_difficulty, flags);
}
