// Wiping secrets so that the compiler cannot drop the stores.
#pragma once

#include <cstddef>
#include <string.h>

namespace nostr::detail {

inline void secure_wipe(void *p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

// How far below the caller wipe_dead_stack reaches: deeper than the frames
// of a libsecp256k1 signing or a SHA-2 compression.
inline constexpr std::size_t dead_stack_bytes = 16384;

// Overwrites the stack just below the caller, where the calls it made have
// left their frames. For code this library cannot wipe itself: libsecp256k1's
// locals (some of its wipes are dead stores a compiler may drop) and the
// SHA-2 compressions' working variables, which hold midstates and messages.
void wipe_dead_stack() noexcept;

// Wipes one object (a key array, a state struct) when the scope ends, on every path.
template <class T> class wipe_guard {
  public:
    explicit wipe_guard(T &obj) noexcept : obj_(obj) {}
    wipe_guard(const wipe_guard &) = delete;
    wipe_guard &operator=(const wipe_guard &) = delete;
    ~wipe_guard() { secure_wipe(&obj_, sizeof(T)); }

  private:
    T &obj_;
};

// Wipes a byte range when the scope ends.
class wipe_range_guard {
  public:
    wipe_range_guard(void *p, std::size_t n) noexcept : p_(p), n_(n) {}
    wipe_range_guard(const wipe_range_guard &) = delete;
    wipe_range_guard &operator=(const wipe_range_guard &) = delete;
    ~wipe_range_guard() { secure_wipe(p_, n_); }

  private:
    void *p_;
    std::size_t n_;
};

} // namespace nostr::detail
