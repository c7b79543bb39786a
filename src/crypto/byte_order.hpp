// Big-endian loads and stores for the hash code; memcpy keeps them free of
// alignment and aliasing assumptions and compiles to a move plus bswap.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace nostr::detail {

inline std::uint32_t load_be32(const unsigned char *p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

inline std::uint64_t load_be64(const unsigned char *p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

inline void store_be32(unsigned char *p, std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

inline void store_be64(unsigned char *p, std::uint64_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

} // namespace nostr::detail
