#include "internal/heap.hpp"

namespace nostr::detail {

namespace {
alloc_hook g_alloc_hook = nullptr;
}

void *heap_alloc(std::size_t n) noexcept {
    return g_alloc_hook != nullptr ? g_alloc_hook(n) : std::malloc(n);
}

alloc_hook set_heap_alloc_hook(alloc_hook hook) noexcept {
    alloc_hook previous = g_alloc_hook;
    g_alloc_hook = hook;
    return previous;
}

} // namespace nostr::detail
