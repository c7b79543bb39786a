// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace nostr::detail {

// simdjson's validator, which checks many bytes a step; for long texts.
bool is_utf8_vectorized(std::span<const std::uint8_t> text) noexcept;

// How many bytes at the start of text are ASCII, counted a word at a time.
inline std::size_t ascii_prefix(std::span<const std::uint8_t> text) noexcept {
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (i < n && text[i] < 0x80)
        ++i;
    return i;
}

inline bool is_utf8(std::span<const std::uint8_t> whole) noexcept {
    // A short text, such as the hex members of an event, is often all
    // ASCII, and a word at a time is quicker than the call; a long one goes
    // straight to the vectorized validator. What follows ASCII starts a
    // character.
    const std::size_t ascii = whole.size() <= 256 ? ascii_prefix(whole) : 0;
    const std::span<const std::uint8_t> text = whole.subspan(ascii);
    const std::size_t n = text.size();
    // Below this length the call costs more than the loop.
    if (n >= 64) return is_utf8_vectorized(text);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = text[i];
        if (lead < 0x80) {
            i += ascii_prefix(text.subspan(i));
            continue;
        }
        std::size_t extra = 0;
        // The range of the first continuation byte excludes overlong forms,
        // surrogates and code points past U+10FFFF.
        std::uint8_t low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            extra = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            extra = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            extra = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (n - i - 1 < extra) return false;
        if (text[i + 1] < low || text[i + 1] > high) return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

inline bool is_utf8(std::string_view text) noexcept {
    return is_utf8({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
}

} // namespace nostr::detail
