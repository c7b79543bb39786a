// Strict UTF-8: the well-formed byte sequences of Unicode, so no overlong
// forms, no surrogate code points (U+D800 to U+DFFF) and nothing past
// U+10FFFF. JSON text is UTF-8, and peers refuse strings that are not.
#pragma once

#include <cstddef>
#include <string_view>

namespace nostr::detail {

inline bool is_continuation(unsigned char byte) noexcept {
    return (byte & 0xc0) == 0x80;
}

inline bool is_valid_utf8(std::string_view text) noexcept {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t need;
        // The second byte's range is narrower after some leads: that is what
        // keeps out overlong forms, surrogates and values past U+10FFFF.
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            need = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            need = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            need = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false; // 0x80-0xc1 and 0xf5-0xff never start a character
        }
        if (static_cast<std::size_t>(end - p) <= need) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= need; ++i)
            if (!is_continuation(p[i])) return false;
        p += need + 1;
    }
    return true;
}

} // namespace nostr::detail
