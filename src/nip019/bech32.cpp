#include "nip019/bech32.hpp"

#include "internal/declassify.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::bech32 {
namespace {

constexpr char alphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
static_assert(sizeof alphabet == 33);

constexpr std::uint32_t generators[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
static_assert(std::size(generators) == 5);

// All ones when a == b, else zero.
constexpr std::uint32_t equal_mask(std::uint32_t a, std::uint32_t b) noexcept {
    const std::uint32_t x = a ^ b;
    return ((x | (0u - x)) >> 31) - 1u;
}

// All ones when lo <= c <= hi, else zero.
constexpr std::uint32_t range_mask(std::uint32_t c, std::uint32_t lo, std::uint32_t hi) noexcept {
    return (((c - lo) | (hi - c)) >> 31) - 1u;
}

// The alphabet as four 64-bit words of eight characters, first character in
// the lowest byte.
constexpr std::uint64_t alphabet_word(std::size_t k) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i)
        word |= std::uint64_t{static_cast<unsigned char>(alphabet[8 * k + i])} << (8 * i);
    return word;
}
constexpr std::uint64_t alphabet_words[] = {alphabet_word(0), alphabet_word(1), alphabet_word(2),
                                            alphabet_word(3)};

// The alphabet character of a 5-bit value: every word is read, the one that
// holds it kept by a mask, and the byte shifted out.
constexpr char char_of(std::uint32_t value) noexcept {
    std::uint64_t word = 0;
    for (std::uint32_t k = 0; k < 4; ++k)
        word |= alphabet_words[k] & (0 - std::uint64_t{equal_mask(k, value >> 3) & 1u});
    return static_cast<char>(word >> (8 * (value & 7u)));
}

// The value of a lowercase character in 0..31, or 0xffffffff outside the
// alphabet: each word is compared with the character in all eight bytes at
// once, and the place of the one matching byte is read out with masks.
constexpr std::uint32_t value_of(std::uint32_t c) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    constexpr std::uint64_t places = 0x0706050403020100u; // byte i holds i
    std::uint64_t value = 0, found = 0;
    for (std::uint64_t k = 0; k < 4; ++k) {
        const std::uint64_t x = alphabet_words[k] ^ (c * ones);
        // 0x80 in exactly the bytes of x that are zero.
        const std::uint64_t zero = ~(((x & low7) + low7) | x) & ~low7;
        const std::uint64_t place = ((places & ((zero >> 7) * 0xff)) * ones) >> 56;
        const std::uint64_t hit = 0 - ((zero | (0 - zero)) >> 63);
        value |= (8 * k + place) & hit;
        found |= hit;
    }
    return static_cast<std::uint32_t>(value | ~found);
}

constexpr bool alphabet_round_trips() {
    for (std::uint32_t v = 0; v < 32; ++v)
        if (value_of(static_cast<unsigned char>(char_of(v))) != v) return false;
    int members = 0;
    for (std::uint32_t c = 0; c < 256; ++c)
        if (value_of(c) != 0xffffffffu) ++members;
    return members == 32 && value_of('1') == 0xffffffffu && value_of('b') == 0xffffffffu &&
           value_of('Q') == 0xffffffffu;
}
static_assert(alphabet_round_trips());

constexpr std::uint32_t polymod_step(std::uint32_t check, std::uint32_t value) noexcept {
    const std::uint32_t top = check >> 25;
    check = (check & 0x1ffffff) << 5 ^ value;
    for (std::uint32_t i = 0; i < 5; ++i)
        check ^= (0u - ((top >> i) & 1u)) & generators[i];
    return check;
}

// The checksum state after the expanded human-readable part.
constexpr std::uint32_t hrp_check(std::string_view hrp) noexcept {
    std::uint32_t check = 1;
    for (char c : hrp)
        check = polymod_step(check, static_cast<unsigned char>(c) >> 5);
    check = polymod_step(check, 0);
    for (char c : hrp)
        check = polymod_step(check, static_cast<unsigned char>(c) & 31u);
    return check;
}

bool valid_hrp(std::string_view hrp) noexcept {
    if (hrp.empty() || hrp.size() > max_hrp_length) return false;
    for (char ch : hrp) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 33 || c > 126 || (c >= 'A' && c <= 'Z')) return false;
    }
    return true;
}

} // namespace

bool encode(std::string_view hrp, std::span<const std::uint8_t> data,
            std::span<char> out) noexcept {
    if (!valid_hrp(hrp)) return false;
    const std::size_t length = text_length(hrp.size(), data.size());
    if (out.size() < length + 1) return false;

    std::uint32_t check = hrp_check(hrp);
    char *p = out.data();
    for (char c : hrp)
        *p++ = c;
    *p++ = '1';
    // The pending bits are secret when the data is a key.
    std::uint32_t bits = 0;
    unsigned count = 0;
    wipe_guard wipe_bits(bits);
    for (std::uint8_t byte : data) {
        bits = (bits << 8 | byte) & 0xfff;
        count += 8;
        while (count >= 5) {
            count -= 5;
            const std::uint32_t value = (bits >> count) & 31u;
            check = polymod_step(check, value);
            *p++ = char_of(value);
        }
    }
    if (count > 0) {
        const std::uint32_t value = (bits << (5 - count)) & 31u;
        check = polymod_step(check, value);
        *p++ = char_of(value);
    }
    for (std::size_t i = 0; i < checksum_length; ++i)
        check = polymod_step(check, 0);
    check ^= 1;
    for (std::size_t i = 0; i < checksum_length; ++i)
        *p++ = char_of((check >> (5 * (checksum_length - 1 - i))) & 31u);
    *p = '\0';
    return true;
}

bool decode(std::string_view text, std::size_t max_text, hrp_text &hrp,
            std::span<std::uint8_t> data, std::size_t &data_size) noexcept {
    const std::size_t n = text.size();
    if (n > max_text) return false;

    // Every character is looked at, whatever it is: the separator's place and
    // the case are found with masks.
    std::size_t separator = n;
    std::uint32_t bad = 0, upper = 0, lower = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = static_cast<unsigned char>(text[i]);
        bad |= ~range_mask(c, 33, 126);
        upper |= range_mask(c, 'A', 'Z');
        lower |= range_mask(c, 'a', 'z');
        const std::size_t one = std::size_t{0} - (equal_mask(c, '1') & 1u);
        separator = (separator & ~one) | (i & one);
    }
    // Whether the text is well formed, and where its data part starts, are
    // public: the caller is told the first, and the second is the length of
    // the prefix.
    std::uint32_t refused = bad | (upper & lower);
    declassify(&refused, sizeof refused);
    declassify(&separator, sizeof separator);
    if (refused != 0) return false;
    if (separator == n || separator == 0 || separator > max_hrp_length) return false;
    if (n - separator - 1 < checksum_length) return false;

    hrp.size = separator;
    for (std::size_t i = 0; i < separator; ++i) {
        const std::uint32_t c = static_cast<unsigned char>(text[i]);
        hrp.chars[i] = static_cast<char>(c | (range_mask(c, 'A', 'Z') & 0x20));
    }

    const std::size_t groups = n - separator - 1 - checksum_length;
    const std::size_t bytes = groups * 5 / 8;
    const std::size_t padding = groups * 5 % 8;
    if (padding >= 5 || bytes > data.size()) return false;

    // One pass: each character's value goes into the checksum and, before
    // the checksum characters, into the bytes.
    std::uint32_t check = hrp_check(hrp.view());
    std::uint32_t invalid = 0;
    std::uint32_t bits = 0;
    unsigned count = 0;
    wipe_guard wipe_bits(bits);
    std::size_t written = 0;
    for (std::size_t i = 0; i < n - separator - 1; ++i) {
        const std::uint32_t c = static_cast<unsigned char>(text[separator + 1 + i]);
        const std::uint32_t value = value_of(c | (range_mask(c, 'A', 'Z') & 0x20));
        invalid |= value >> 5;
        check = polymod_step(check, value & 31u);
        if (i >= groups) continue;
        bits = (bits << 5 | (value & 31u)) & 0x1fff;
        count += 5;
        if (count >= 8) {
            count -= 8;
            data[written++] = static_cast<std::uint8_t>(bits >> count);
        }
    }
    // Valid or not is the one public outcome.
    std::uint32_t valid =
        equal_mask(invalid, 0) & equal_mask(check, 1) & equal_mask(bits & ((1u << count) - 1), 0);
    declassify(&valid, sizeof valid);
    if (valid == 0) return false;
    data_size = bytes;
    return true;
}

} // namespace nostr::detail::bech32
