// The escape of every byte, and the step that escapes 64 bytes, shared by the
// escape loops of each instruction set.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "nip001/canonical/canonical_writer.hpp"

namespace nostr::detail {

constexpr bool needs_escape(unsigned char c) noexcept {
    return c < 0x20 || c == '"' || c == '\\';
}

// Each byte's escape, padded to eight bytes so that it is copied in one move.
struct escape_entry {
    char bytes[7];
    std::uint8_t length;
};

constexpr std::array<escape_entry, 256> make_escape_table() {
    std::array<escape_entry, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        if (needs_escape(static_cast<unsigned char>(c)))
            table[c].length = static_cast<std::uint8_t>(
                write_escape_of(static_cast<unsigned char>(c), table[c].bytes));
    return table;
}

// Not inline: each file has its own copy, reached without an indirection.
constexpr std::array<escape_entry, 256> escape_table = make_escape_table();
static_assert(sizeof(escape_entry) == 8);
static_assert(escape_table['\n'].length == 2 && escape_table['\n'].bytes[1] == 'n' &&
              escape_table[0x01].length == 6 && escape_table[0x01].bytes[5] == '1' &&
              escape_table['a'].length == 0);

// Copies 64 bytes; a loop on a wider instruction set passes its own.
struct copy_64_bytes {
    void operator()(char *out, const char *in) const noexcept { std::memcpy(out, in, 64); }
};

// Escapes the 64 bytes at p, where the set bits of mask mark the bytes that
// need an escape, to out; returns the end of what it wrote. The block goes out
// whole, and after each escape the 64 bytes that follow it go out again,
// shifted past the escape: a block costs one branch per escape and none per
// clean run. Reads up to 128 bytes at p and writes up to escape_block_room at
// out.
template <class Copy64 = copy_64_bytes>
inline char *escape_block(const char *p, std::uint64_t mask, char *out,
                          Copy64 copy64 = {}) noexcept {
    copy64(out, p);
    const char *plain = p; // its output starts at out
    while (mask != 0) {
        const char *e = p + std::countr_zero(mask);
        mask &= mask - 1;
        out += e - plain;
        const escape_entry &entry = escape_table[static_cast<unsigned char>(*e)];
        std::memcpy(out, &entry, sizeof entry);
        out += entry.length;
        plain = e + 1;
        copy64(out, plain);
    }
    return out + (p + 64 - plain);
}

} // namespace nostr::detail
