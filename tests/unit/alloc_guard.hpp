// The allocators replaced for one scope, for out-of-memory paths: the
// library's own heap work space (its heap seam), cJSON's allocator
// (cJSON_InitHooks), or both on one countdown. The first `successes`
// requests succeed; after them every request fails (from_point) or only the
// next one does (only_point). Counts the requests, the refusals and the
// blocks still live, so that a test can walk every allocation failure of a
// call and see that nothing leaks (only blocks allocated inside the scope may
// then be released inside it). Restores the previous hooks when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <cjson/cJSON.h>

#include "internal/test_seams.hpp"

namespace test_support {

enum class alloc_seams { heap, cjson, both };

enum class failure_mode {
    from_point, // the first refused request and every later one fail
    only_point, // only that one fails; later ones succeed again
};

class alloc_guard {
  public:
    static constexpr std::size_t unlimited = SIZE_MAX;

    alloc_guard(alloc_seams seams, std::size_t successes,
                failure_mode mode = failure_mode::from_point) noexcept
        : seams_(seams) {
        successes_ = successes;
        mode_ = mode;
        requests_ = 0;
        refused_ = 0;
        live_ = 0;
        if (seams_ != alloc_seams::heap) {
            cJSON_Hooks hooks{&allocate, &release};
            cJSON_InitHooks(&hooks);
        }
        if (seams_ != alloc_seams::cjson) {
            previous_alloc_ = nostr::detail::set_heap_alloc_hook(&allocate);
            previous_release_ = nostr::detail::set_heap_release_hook(&release);
        }
    }
    alloc_guard(const alloc_guard &) = delete;
    alloc_guard &operator=(const alloc_guard &) = delete;
    ~alloc_guard() {
        if (seams_ != alloc_seams::heap) cJSON_InitHooks(nullptr);
        if (seams_ != alloc_seams::cjson) {
            nostr::detail::set_heap_alloc_hook(previous_alloc_);
            nostr::detail::set_heap_release_hook(previous_release_);
        }
    }

    // Only counts.
    static alloc_guard counting(alloc_seams seams) noexcept { return {seams, unlimited}; }

    // Every later request succeeds (still counted), to inspect a result.
    void allow_all() noexcept { successes_ = unlimited; }

    std::size_t requests() const noexcept { return requests_; }
    bool refused_any() const noexcept { return refused_ != 0; }
    long live() const noexcept { return live_; }

  private:
    static void *allocate(std::size_t n) {
        ++requests_;
        const bool refuse = successes_ != unlimited &&
                            (mode_ == failure_mode::from_point ? requests_ > successes_
                                                               : requests_ == successes_ + 1);
        if (refuse) {
            ++refused_;
            return nullptr;
        }
        void *p = std::malloc(n);
        if (p != nullptr) ++live_;
        return p;
    }
    static void release(void *p) {
        if (p == nullptr) return;
        --live_;
        std::free(p);
    }

    static inline std::size_t successes_ = 0;
    static inline failure_mode mode_ = failure_mode::from_point;
    static inline std::size_t requests_ = 0;
    static inline std::size_t refused_ = 0;
    static inline long live_ = 0;
    alloc_seams seams_;
    nostr::detail::alloc_hook previous_alloc_ = nullptr;
    nostr::detail::release_hook previous_release_ = nullptr;
};

} // namespace test_support
