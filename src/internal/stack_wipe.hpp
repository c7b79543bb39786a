// Wiping the dead stack below a call, for copies of secrets left in frames
// that no wipe of this library reaches.
#pragma once

#include <cstddef>

namespace nostr::detail {

// How far below the caller wipe_dead_stack reaches: deeper than the frames
// of a libsecp256k1 signing, or of a SHA-2 compression.
inline constexpr std::size_t curve_stack_bytes = 16384;
inline constexpr std::size_t hash_stack_bytes = 2048;

// Overwrites the stack just below the caller, where the calls it made have
// left their frames: libsecp256k1's locals (some of its wipes are dead stores
// a compiler may drop) and the SHA-2 compressions' working variables, which
// hold midstates and messages. Bytes is one of the two sizes above.
template <std::size_t Bytes = curve_stack_bytes> void wipe_dead_stack() noexcept;

// The result of call(), with the dead stack it leaves wiped.
template <class Call> auto wiping_dead_stack(Call call) noexcept {
    const auto result = call();
    wipe_dead_stack();
    return result;
}

} // namespace nostr::detail
