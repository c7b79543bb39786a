// Wiping secrets so that the compiler cannot drop the stores.
#pragma once

#include <cstddef>
#include <string.h>

namespace nostr::detail {

inline void secure_wipe(void *p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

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
