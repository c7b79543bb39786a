// The fixed-size byte types of the library's typed core. Modules call one
// another through functions over these; the C API's raw pointers become views
// only after the C shim has checked them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nostr/nostr_sizes.h"

namespace nostr::detail {

template <std::size_t N> using byte_array = std::array<std::uint8_t, N>;
template <std::size_t N> using bytes_in = std::span<const std::uint8_t, N>;
template <std::size_t N> using bytes_out = std::span<std::uint8_t, N>;
// Any length.
using byte_view = std::span<const std::uint8_t>;
using byte_buffer = std::span<std::uint8_t>;

using private_key_in = bytes_in<NOSTR_PRIVATE_KEY_BYTES>;
using public_key_in = bytes_in<NOSTR_PUBLIC_KEY_BYTES>; // x-only
using public_key_out = bytes_out<NOSTR_PUBLIC_KEY_BYTES>;
using compressed_key_out = bytes_out<NOSTR_COMPRESSED_PUBLIC_KEY_BYTES>;
using hash_in = bytes_in<NOSTR_SHA256_BYTES>; // what is signed: a SHA-256 or an event ID
using sha256_out = bytes_out<NOSTR_SHA256_BYTES>;
using sha512_out = bytes_out<NOSTR_SHA512_BYTES>;
using signature_in = bytes_in<NOSTR_SIGNATURE_BYTES>;
using signature_out = bytes_out<NOSTR_SIGNATURE_BYTES>;
using secret_out = bytes_out<NOSTR_SHARED_SECRET_BYTES>;

// Views of a checked C pointer: N bytes, or n bytes. A null pointer is only
// taken with n == 0 (the C functions refuse it before that).
template <std::size_t N> bytes_in<N> view_of(const unsigned char *p) noexcept {
    return bytes_in<N>(p, N);
}
template <std::size_t N> bytes_out<N> buffer_of(unsigned char *p) noexcept {
    return bytes_out<N>(p, N);
}
inline byte_view view_of(const unsigned char *p, std::size_t n) noexcept {
    return n == 0 ? byte_view{} : byte_view(p, n);
}
inline byte_buffer buffer_of(unsigned char *p, std::size_t n) noexcept {
    return n == 0 ? byte_buffer{} : byte_buffer(p, n);
}

// A valid pointer even for an empty view, whose data() may be null, for code
// that hands it to memcpy and the like.
inline const std::uint8_t *non_null_data(byte_view v) noexcept {
    static constexpr std::uint8_t none = 0;
    return v.empty() ? &none : v.data();
}

} // namespace nostr::detail
