// Hex decoding of arbitrary text into a buffer of any length, and encoding of
// arbitrary bytes. Decoding a text and encoding the bytes gives the text back
// in lowercase; a length failure writes nothing, a bad digit writes only the
// pairs before it; nothing is ever written past the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/hex.hpp"
#include "fuzz_support.hpp"

namespace {

// Independent of the library's tables.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
}

void check_decoding(const char *text, std::size_t len) {
    const std::size_t n = std::strlen(text);
    for (unsigned char fill : fuzz::fills) {
        fuzz::guarded_bytes out(len, fill);
        const int result = nostr_hex_to_bytes(text, out.data(), len);
        FUZZ_REQUIRE(result == 0 || result == -1);
        if (n != 2 * len) {
            FUZZ_REQUIRE(result == -1);
            FUZZ_REQUIRE(out.untouched_from(0));
            continue;
        }
        std::size_t good = 0; // pairs before the first bad digit
        while (good < len && digit_value(text[2 * good]) >= 0 &&
               digit_value(text[2 * good + 1]) >= 0)
            ++good;
        for (std::size_t i = 0; i < good; ++i)
            FUZZ_REQUIRE(out.data()[i] ==
                         (digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1])));
        FUZZ_REQUIRE(out.untouched_from(good));
        FUZZ_REQUIRE(result == (good == len ? 0 : -1));
        // The decoder for public members, sixteen digits a step, agrees.
        fuzz::guarded_bytes public_out(len, fill);
        FUZZ_REQUIRE(nostr::detail::from_public_hex({text, n}, {public_out.data(), len}) ==
                     (result == 0));
        FUZZ_REQUIRE(public_out.guard_intact());
        FUZZ_REQUIRE(result != 0 || len == 0 ||
                     std::memcmp(public_out.data(), out.data(), len) == 0);
        if (result != 0) continue;

        fuzz::guarded_bytes back(2 * len + 1, fill);
        nostr_bytes_to_hex(out.data(), len, back.chars());
        for (std::size_t i = 0; i < n; ++i)
            FUZZ_REQUIRE(back.chars()[i] == lower(text[i]));
        FUZZ_REQUIRE(back.chars()[n] == '\0');
        FUZZ_REQUIRE(back.guard_intact());
    }
}

void check_encoding(const std::uint8_t *data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    fuzz::guarded_bytes text(2 * size + 1, 0xa5);
    nostr_bytes_to_hex(data, size, text.chars());
    for (std::size_t i = 0; i < size; ++i) {
        FUZZ_REQUIRE(text.chars()[2 * i] == digits[data[i] >> 4]);
        FUZZ_REQUIRE(text.chars()[2 * i + 1] == digits[data[i] & 15]);
    }
    FUZZ_REQUIRE(text.chars()[2 * size] == '\0');
    FUZZ_REQUIRE(text.guard_intact());

    fuzz::guarded_bytes back(size, 0xa5);
    FUZZ_REQUIRE(nostr_hex_to_bytes(text.chars(), back.data(), size) == 0);
    FUZZ_REQUIRE(size == 0 || std::memcmp(back.data(), data, size) == 0);
    FUZZ_REQUIRE(back.guard_intact());
}

} // namespace

// The first byte picks the expected length: half the text's length (the
// length test passes, the digits are judged), or any length from 0 to 127.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const fuzz::heap_text text(data + 1, size - 1);
    std::size_t lower_digits = 0;
    while (lower_digits < size - 1 &&
           ((data[1 + lower_digits] >= '0' && data[1 + lower_digits] <= '9') ||
            (data[1 + lower_digits] >= 'a' && data[1 + lower_digits] <= 'f')))
        ++lower_digits;
    FUZZ_REQUIRE(nostr::detail::lower_hex_prefix(
                     {reinterpret_cast<const char *>(data + 1), size - 1}) == lower_digits);
    const std::size_t len = (data[0] & 1) != 0 ? text.length() / 2 : data[0] >> 1;
    check_decoding(text.c_str(), len);
    check_encoding(data + 1, size - 1);
    return 0;
}
