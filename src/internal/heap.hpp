// Heap work space for the library's own buffers.
//
// Every allocation the library makes itself (not cJSON's) goes through
// heap_alloc, so tests can make it fail at a chosen point. Buffers are owned by
// unique_ptr-like holders: running out of memory is a null test, never a throw.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

// malloc, or the hook installed by a test.
void *heap_alloc(std::size_t n) noexcept;

// free, or the hook installed by a test; releases what heap_alloc gave.
void heap_release(void *p) noexcept;

// a + b without wrap-around; false when the sum does not fit in size_t.
inline bool checked_add(std::size_t a, std::size_t b, std::size_t &sum) noexcept {
    return !__builtin_add_overflow(a, b, &sum);
}

// heap_alloc of n zeroed items of size bytes each; null when n * size does
// not fit in size_t or memory runs out.
inline void *heap_calloc(std::size_t n, std::size_t size) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(n, size, &total)) return nullptr;
    void *p = heap_alloc(total == 0 ? 1 : total);
    if (p != nullptr) __builtin_memset(p, 0, total == 0 ? 1 : total);
    return p;
}

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// A heap byte buffer that is wiped before it is released: for work space that
// holds keys, pads or passwords.
class secure_bytes {
  public:
    secure_bytes() noexcept = default;
    explicit secure_bytes(std::size_t n) noexcept
        : p_(static_cast<unsigned char *>(heap_alloc(n == 0 ? 1 : n))), n_(p_ ? n : 0) {}
    secure_bytes(const secure_bytes &) = delete;
    secure_bytes &operator=(const secure_bytes &) = delete;
    ~secure_bytes() {
        secure_wipe(p_, n_);
        heap_release(p_);
    }

    explicit operator bool() const noexcept { return p_ != nullptr; }
    unsigned char *data() noexcept { return p_; }
    const unsigned char *data() const noexcept { return p_; }
    std::size_t size() const noexcept { return n_; }

  private:
    unsigned char *p_ = nullptr;
    std::size_t n_ = 0;
};

// An owner of what heap_alloc gave, released through heap_release: for
// buffers that are handed to a caller (who frees them) only on success.
struct heap_deleter {
    void operator()(void *p) const noexcept { heap_release(p); }
};
template <class T> using heap_ptr = std::unique_ptr<T, heap_deleter>;

} // namespace nostr::detail
