// The escape of every byte, shared by the escape loops of each instruction set.
#pragma once

#include <array>
#include <cstdint>

#include "nip001/canonical_writer.hpp"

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

inline constexpr std::array<escape_entry, 256> escape_table = make_escape_table();
static_assert(sizeof(escape_entry) == 8);
static_assert(escape_table['\n'].length == 2 && escape_table['\n'].bytes[1] == 'n' &&
              escape_table[0x01].length == 6 && escape_table[0x01].bytes[5] == '1' &&
              escape_table['a'].length == 0);

} // namespace nostr::detail
