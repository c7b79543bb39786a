#include "trace_scan.hpp"

#include <alloca.h>
#include <cJSON.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <pthread.h>
#include <sys/mman.h>

#include "internal/heap.hpp"
#include "internal/test_seams.hpp"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TRACE_SCAN_DEFINED(p, n) (void)VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define TRACE_SCAN_DEFINED(p, n) (void)(p), (void)(n)
#endif

namespace wipe_test {

namespace {

constexpr std::size_t window = 16;
constexpr std::size_t stack_size = std::size_t{1} << 20;
constexpr unsigned char stack_fill = 0x5a;

// The stack and the released blocks are read as raw memory: the stack of an
// ended thread may still carry AddressSanitizer's poison for its frames.
__attribute__((no_sanitize("address"))) bool contains(const unsigned char *p, std::size_t n,
                                                      const unsigned char *what, std::size_t len,
                                                      std::size_t &at) {
    if (len == 0 || n < len) return false;
    for (std::size_t i = 0; i + len <= n; ++i) {
        std::size_t j = 0;
        while (j < len && p[i + j] == what[j])
            ++j;
        if (j == len) {
            at = i;
            return true;
        }
    }
    return false;
}

__attribute__((no_sanitize("address"))) void fill(unsigned char *p, std::size_t n) {
    volatile unsigned char *v = p;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = stack_fill;
}

__attribute__((no_sanitize("address"))) std::size_t first_written(const unsigned char *p,
                                                                  std::size_t n) {
    std::size_t i = 0;
    while (i < n && p[i] == stack_fill)
        ++i;
    return i;
}

// Scanning state shared with the hooks, which are plain functions.
const std::vector<needle> *g_needles = nullptr;
std::vector<std::string> *g_findings = nullptr;

// Every block carries its size in front, so that the release hook knows how
// much to scan.
constexpr std::size_t header = 16;

void *hooked_alloc(std::size_t n) {
    auto *block = static_cast<unsigned char *>(std::malloc(n + header));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &n, sizeof n);
    return block + header;
}

void hooked_release(void *p) {
    if (p == nullptr) return;
    unsigned char *block = static_cast<unsigned char *>(p) - header;
    std::size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    // Bytes the library never wrote are memcheck's undefined; they are read all the same.
    TRACE_SCAN_DEFINED(block + header, n);
    for (const needle &what : *g_needles) {
        std::string where = find_needle(block + header, n, what);
        if (!where.empty())
            g_findings->push_back("heap block of " + std::to_string(n) + " bytes: " + what.name +
                                  " " + where);
    }
    std::free(block);
}

void *hooked_cjson_alloc(std::size_t n) {
    return hooked_alloc(n);
}

// Installs the hooks for its lifetime.
class heap_hooks {
  public:
    heap_hooks(const std::vector<needle> &needles, std::vector<std::string> &findings) {
        g_needles = &needles;
        g_findings = &findings;
        previous_alloc_ = nostr::detail::set_heap_alloc_hook(&hooked_alloc);
        previous_release_ = nostr::detail::set_heap_release_hook(&hooked_release);
        cJSON_Hooks hooks{&hooked_cjson_alloc, &hooked_release};
        cJSON_InitHooks(&hooks);
    }
    ~heap_hooks() {
        cJSON_InitHooks(nullptr);
        nostr::detail::set_heap_release_hook(previous_release_);
        nostr::detail::set_heap_alloc_hook(previous_alloc_);
        g_needles = nullptr;
        g_findings = nullptr;
    }
    heap_hooks(const heap_hooks &) = delete;
    heap_hooks &operator=(const heap_hooks &) = delete;

  private:
    nostr::detail::alloc_hook previous_alloc_;
    nostr::detail::release_hook previous_release_;
};

// One stack for every run, never unmapped, so that no other mapping can take
// its addresses between the end of a thread and the scan.
unsigned char *owned_stack() {
    static unsigned char *stack = [] {
        void *p =
            mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap of the owned stack failed");
        return static_cast<unsigned char *>(p);
    }();
    return stack;
}

// The call runs this far below the thread's entry, so that the code that ends
// the thread (on the shallower stack) cannot overwrite what the call left.
constexpr std::size_t entry_gap = std::size_t{64} << 10;

// The lowest address of the gap in the last run. Everything above it belongs
// to the thread's own start and end, which the call never reaches. That part is
// not scanned: a new thread starts with its creator's vector registers (the
// test's own copies of the needles among them), and the sanitizer runtime's
// start-up code saves them there while it binds its imports.
unsigned char *g_gap_start = nullptr;

void *trampoline(void *arg) {
    void *gap = alloca(entry_gap);
    g_gap_start = static_cast<unsigned char *>(gap);
    asm volatile("" : : "r"(gap) : "memory");
    (*static_cast<const std::function<void()> *>(arg))();
    asm volatile("" : : "r"(gap) : "memory");
    return nullptr;
}

void run_on_owned_stack(const std::function<void()> &call) {
    unsigned char *stack = owned_stack();
    fill(stack, stack_size);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init");
    if (pthread_attr_setstack(&attr, stack, stack_size) != 0)
        throw std::runtime_error("pthread_attr_setstack");
    pthread_t thread;
    const int rc =
        pthread_create(&thread, &attr, &trampoline, const_cast<std::function<void()> *>(&call));
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("pthread_create");
    pthread_join(thread, nullptr);
    // memcheck marks the stack below the stack pointer undefined; its bytes
    // are still the ones written.
    TRACE_SCAN_DEFINED(stack, stack_size);
}

} // namespace

std::string find_needle(const unsigned char *p, std::size_t n, const needle &what) {
    const std::size_t len = what.bytes.size() < window ? what.bytes.size() : window;
    for (std::size_t start = 0; start + len <= what.bytes.size(); ++start) {
        std::size_t at = 0;
        if (contains(p, n, what.bytes.data() + start, len, at))
            return "(bytes " + std::to_string(start) + ".." + std::to_string(start + len) +
                   " at offset " + std::to_string(at) + ")";
    }
    return {};
}

void trace_scan::add(std::string name, const void *p, std::size_t n) {
    const auto *bytes = static_cast<const unsigned char *>(p);
    needles_.push_back({std::move(name), std::vector<unsigned char>(bytes, bytes + n)});
}

std::vector<std::string> trace_scan::run(const std::function<void()> &call,
                                         const std::function<void()> &release) {
    std::vector<std::string> findings;
    {
        heap_hooks hooks(needles_, findings);
        run_on_owned_stack(call);
        // On this thread's stack, not the owned one.
        if (release) release();
    }
    // Only the part the thread wrote: from the first byte that lost the fill.
    const unsigned char *stack = owned_stack();
    const std::size_t used_from = first_written(stack, stack_size);
    const std::size_t call_end = static_cast<std::size_t>(g_gap_start - stack);
    for (const needle &what : needles_) {
        std::string where =
            used_from < call_end ? find_needle(stack + used_from, call_end - used_from, what) : "";
        if (!where.empty()) findings.push_back("stack: " + what.name + " " + where);
    }
    return findings;
}

} // namespace wipe_test
