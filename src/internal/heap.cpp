/*
 * Routes allocation and release through two independent hook pointers, falling back to malloc and
 * free while they are null.
 */
#include "internal/heap.hpp"

#include "internal/test_seams.hpp"

namespace nostr::detail {

namespace {
alloc_hook g_alloc_hook = nullptr;
release_hook g_release_hook = nullptr;
} // namespace

void *heap_alloc(std::size_t n) noexcept {
    return g_alloc_hook != nullptr ? g_alloc_hook(n) : std::malloc(n);
}

alloc_hook set_heap_alloc_hook(alloc_hook hook) noexcept {
    alloc_hook previous = g_alloc_hook;
    g_alloc_hook = hook;
    return previous;
}

// The hook installed now decides, not the one in force when p was allocated, so swapping hooks
// while blocks are live mixes allocators.
void heap_release(void *p) noexcept {
    if (g_release_hook != nullptr)
        g_release_hook(p);
    else
        std::free(p);
}

release_hook set_heap_release_hook(release_hook hook) noexcept {
    release_hook previous = g_release_hook;
    g_release_hook = hook;
    return previous;
}

} // namespace nostr::detail
