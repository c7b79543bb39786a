/*
 * Installs a malloc wrapper in cJSON that counts failed allocations in an atomic, so a caller can
 * compare the count before and after a parse on any thread.
 */
#include "memory.hpp"

#include <atomic>
#include <cstdlib>

#include <cJSON.h>

namespace nostr_tool {

namespace {

std::atomic<std::uint64_t> g_failures{0};

void *counting_malloc(std::size_t size) {
    void *p = std::malloc(size);
    if (p == nullptr) g_failures.fetch_add(1, std::memory_order_relaxed);
    return p;
}

} // namespace

void count_json_allocation_failures() {
    // cJSON uses realloc only with the standard malloc and free, so with this hook growing buffers
    // are counted too.
    cJSON_Hooks hooks{counting_malloc, std::free};
    cJSON_InitHooks(&hooks);
}

std::uint64_t json_allocation_failures() {
    return g_failures.load(std::memory_order_relaxed);
}

} // namespace nostr_tool
