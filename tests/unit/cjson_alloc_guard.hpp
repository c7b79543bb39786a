// cJSON's allocator replaced for one scope: lets a chosen number of
// allocations succeed, fails the rest, and counts the blocks still live, so a
// test can walk every allocation failure of a call and see that nothing leaks.
// Only blocks allocated inside the scope may be released inside it.
// A negative allowance means no limit.
#pragma once

#include <cstddef>
#include <cstdlib>

#include <cjson/cJSON.h>

namespace test_support {

class cjson_alloc_guard {
  public:
    explicit cjson_alloc_guard(long allowed) {
        allowed_ = allowed;
        live_ = 0;
        refused_ = 0;
        cJSON_Hooks hooks{&allocate, &release};
        cJSON_InitHooks(&hooks);
    }
    cjson_alloc_guard(const cjson_alloc_guard &) = delete;
    cjson_alloc_guard &operator=(const cjson_alloc_guard &) = delete;
    ~cjson_alloc_guard() { cJSON_InitHooks(nullptr); }

    // From here on every allocation succeeds (still counted).
    void allow_all() { allowed_ = -1; }

    long live() const { return live_; }
    bool refused_any() const { return refused_ != 0; }

  private:
    static void *allocate(std::size_t n) {
        if (allowed_ == 0) {
            ++refused_;
            return nullptr;
        }
        if (allowed_ > 0) --allowed_;
        void *p = std::malloc(n);
        if (p != nullptr) ++live_;
        return p;
    }
    static void release(void *p) {
        if (p == nullptr) return;
        --live_;
        std::free(p);
    }

    static inline long allowed_ = 0;
    static inline long live_ = 0;
    static inline long refused_ = 0;
};

} // namespace test_support
