/*
 * Forwards the address and length of a value to the installed hook, and does nothing while the
 * hook pointer is null.
 */
#include "internal/declassify.hpp"

#include "internal/test_seams.hpp"

namespace nostr::detail {

namespace {
declassify_hook g_declassify_hook = nullptr;
}

void declassify(const void *p, std::size_t n) noexcept {
    if (g_declassify_hook != nullptr) g_declassify_hook(p, n);
}

declassify_hook set_declassify_hook(declassify_hook hook) noexcept {
    declassify_hook previous = g_declassify_hook;
    g_declassify_hook = hook;
    return previous;
}

} // namespace nostr::detail
