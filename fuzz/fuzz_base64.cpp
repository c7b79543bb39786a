// Base64 decoding of arbitrary text: the result and the bytes match a plain
// reference decoder with the same lenient rules, and nothing is written past
// 3 * ceil(n / 4) bytes; the sized decoder gives the same in a buffer of the
// bound its header names and refuses one a byte short without writing; what
// the strict decoder takes, the reference decodes to the same bytes.
// Encoding arbitrary bytes round-trips and refuses a buffer one byte short
// without writing.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "crypto/base64_strict.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(unsigned char c) {
    const char *p = c != 0 ? std::strchr(alphabet, c) : nullptr;
    return p != nullptr ? static_cast<int>(p - alphabet) : -1;
}

// Groups of four from the start, the last one possibly short; the first two
// characters must be in the alphabet, a third or fourth that is present
// (inside the text and not "=") too. Empty on refusal.
std::vector<unsigned char> reference_decode(const char *text, std::size_t n) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < n; i += 4) {
        int c[4] = {0, 0, 0, 0};
        bool present[4] = {true, true, false, false};
        for (std::size_t k = 0; k < 4; ++k) {
            if (k >= 2) present[k] = i + k < n && text[i + k] != '=';
            if (!present[k]) continue;
            c[k] = i + k < n ? value_of(static_cast<unsigned char>(text[i + k])) : -1;
            if (c[k] < 0) return {};
        }
        const std::uint32_t group =
            static_cast<std::uint32_t>(c[0] << 18 | c[1] << 12 | c[2] << 6 | c[3]);
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (present[2]) out.push_back(static_cast<unsigned char>(group >> 8));
        if (present[3]) out.push_back(static_cast<unsigned char>(group));
    }
    return out;
}

std::vector<unsigned char> reference_decode(const char *text) {
    return reference_decode(text, std::strlen(text));
}

// The room nostr_base64_decode_sized asks for, as its header says it.
std::size_t sized_bound(const char *text, std::size_t n) {
    std::size_t s = n;
    while (s > 0 && text[s - 1] == '=')
        --s;
    return s / 4 * 3 + (s % 4 >= 2 ? s % 4 - 1 : 0);
}

void check_sized_and_strict(const char *text, std::size_t n) {
    const std::vector<unsigned char> expected = reference_decode(text, n);
    const std::size_t bound = sized_bound(text, n);
    FUZZ_REQUIRE(expected.size() <= bound);
    FUZZ_REQUIRE(bound <= NOSTR_BASE64_DECODED_MAX(n));
    for (unsigned char fill : fuzz::fills) {
        fuzz::guarded_bytes out(bound, fill);
        const std::size_t written = nostr_base64_decode_sized(text, n, out.data(), bound);
        FUZZ_REQUIRE(out.guard_intact());
        FUZZ_REQUIRE(written == expected.size());
        FUZZ_REQUIRE(written == 0 || std::memcmp(out.data(), expected.data(), written) == 0);
    }
    if (bound > 0) {
        fuzz::guarded_bytes short_of_one(bound - 1, 0xa5);
        FUZZ_REQUIRE(nostr_base64_decode_sized(text, n, short_of_one.data(), bound - 1) == 0);
        FUZZ_REQUIRE(short_of_one.untouched_from(0));
    }
    const std::string_view view(text, n);
    if (const auto size = nostr::detail::base64_strict_decoded_size(view)) {
        fuzz::guarded_bytes strict(*size, 0xa5);
        if (nostr::detail::base64_strict_decode(view, {strict.data(), *size})) {
            FUZZ_REQUIRE(strict.guard_intact());
            FUZZ_REQUIRE(expected.size() == *size);
            FUZZ_REQUIRE(*size == 0 || std::memcmp(strict.data(), expected.data(), *size) == 0);
        }
    }
}

void check_decoding(const char *text) {
    const std::size_t n = std::strlen(text);
    const std::size_t room = 3 * ((n + 3) / 4);
    const std::vector<unsigned char> expected = reference_decode(text);
    for (unsigned char fill : fuzz::fills) {
        fuzz::guarded_bytes out(room, fill);
        const std::size_t written = base64_decode(text, out.data());
        FUZZ_REQUIRE(written <= room);
        FUZZ_REQUIRE(out.guard_intact());
        FUZZ_REQUIRE(written == expected.size());
        FUZZ_REQUIRE(written == 0 || std::memcmp(out.data(), expected.data(), written) == 0);
    }
}

void check_encoding(const std::uint8_t *data, std::size_t size) {
    const std::size_t needed = (size + 2) / 3 * 4 + 1;
    fuzz::guarded_bytes text(needed, 0xa5);
    const std::size_t written = base64_encode(data, size, text.chars(), needed);
    FUZZ_REQUIRE(written == needed - 1);
    FUZZ_REQUIRE(text.chars()[written] == '\0');
    FUZZ_REQUIRE(text.guard_intact());
    for (std::size_t i = 0; i < written; ++i)
        FUZZ_REQUIRE(value_of(static_cast<unsigned char>(text.chars()[i])) >= 0 ||
                     (text.chars()[i] == '=' && i >= written - 2));

    fuzz::guarded_bytes back(3 * (written / 4), 0xa5);
    FUZZ_REQUIRE(base64_decode(text.chars(), back.data()) == size);
    FUZZ_REQUIRE(size == 0 || std::memcmp(back.data(), data, size) == 0);
    FUZZ_REQUIRE(back.untouched_from(size));

    fuzz::guarded_bytes short_of_one(needed - 1, 0xa5);
    FUZZ_REQUIRE(base64_encode(data, size, short_of_one.chars(), needed - 1) == 0);
    FUZZ_REQUIRE(short_of_one.untouched_from(0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::heap_text text(data, size);
    check_decoding(text.c_str());
    check_sized_and_strict(reinterpret_cast<const char *>(data), size);
    check_encoding(data, size);
    return 0;
}
