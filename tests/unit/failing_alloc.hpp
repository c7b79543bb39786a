// Scoped control over the library's own heap allocations, for out-of-memory
// paths: lets a given number of allocations through, fails every later one,
// and counts the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/heap.hpp"

namespace test_support {

class failing_alloc {
  public:
    // successes = SIZE_MAX only counts.
    explicit failing_alloc(std::size_t successes) noexcept {
        left_ = successes;
        requests_ = 0;
        previous_ = nostr::detail::set_heap_alloc_hook(&hook);
    }
    failing_alloc(const failing_alloc &) = delete;
    failing_alloc &operator=(const failing_alloc &) = delete;
    ~failing_alloc() { nostr::detail::set_heap_alloc_hook(previous_); }

    static failing_alloc counting() noexcept { return failing_alloc(SIZE_MAX); }
    std::size_t requests() const noexcept { return requests_; }

  private:
    static void *hook(std::size_t n) {
        ++requests_;
        if (left_ == 0) return nullptr;
        --left_;
        return std::malloc(n);
    }

    static inline std::size_t left_ = 0;
    static inline std::size_t requests_ = 0;
    nostr::detail::alloc_hook previous_ = nullptr;
};

} // namespace test_support
