// Standard containers whose memory comes from heap_alloc, so that tests can
// make the index run out of memory at a chosen allocation. A refused
// allocation throws std::bad_alloc, which the C shims turn into
// NOSTR_ERROR_MEMORY_FAILED.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/heap.hpp"

namespace nostr::detail {

template <class T> struct heap_allocator {
    using value_type = T;
    heap_allocator() noexcept = default;
    template <class U> heap_allocator(const heap_allocator<U> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void *p = heap_alloc(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) noexcept { heap_release(p); }

    friend bool operator==(const heap_allocator &, const heap_allocator &) noexcept { return true; }
};

template <class T> using heap_vector = std::vector<T, heap_allocator<T>>;
using heap_string = std::basic_string<char, std::char_traits<char>, heap_allocator<char>>;
template <class K, class V, class Hash, class Equal = std::equal_to<K>>
using heap_map = std::unordered_map<K, V, Hash, Equal, heap_allocator<std::pair<const K, V>>>;

} // namespace nostr::detail
