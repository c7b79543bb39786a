// Bytes placed so that the first byte past them is on a page that cannot be
// read or written: a read or write past the end faults at once, in a plain
// build as under the sanitizers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace test_support {

class guarded_page {
  public:
    // Room for up to capacity bytes before the guard.
    explicit guarded_page(std::size_t capacity) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + page - 1) / page * page;
        size_ = usable_ + page;
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<char *>(p);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0) {
            munmap(base_, size_);
            throw std::runtime_error("mprotect failed");
        }
    }
    guarded_page(const guarded_page &) = delete;
    guarded_page &operator=(const guarded_page &) = delete;
    ~guarded_page() { munmap(base_, size_); }

    // A copy of text that ends where the guard begins.
    const char *place(std::string_view text) {
        if (text.size() > usable_) throw std::length_error("text longer than the guarded room");
        char *at = base_ + usable_ - text.size();
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        return at;
    }
    // n writable bytes that end where the guard begins.
    char *room(std::size_t n) {
        if (n > usable_) throw std::length_error("room larger than the guarded room");
        return base_ + usable_ - n;
    }

  private:
    char *base_ = nullptr;
    std::size_t usable_ = 0;
    std::size_t size_ = 0;
};

} // namespace test_support
