// Every test seam of the library, in one place: switches that make a module
// with code for particular CPUs use its portable code, so that each variant
// is tested on a CPU that would pick another, and hooks that stand in for the
// allocator, a source of randomness, thread starts and the constant-time
// check's declassification. Tests, benchmarks and fuzz targets only; none of
// the hooks is thread-safe.
#pragma once

#include <cstddef>

namespace nostr::detail {

// ---- The portable code ----

// on: the module runs its portable code whatever the CPU offers; off: its
// run-time choice again.
void escape_use_portable(bool on) noexcept; // JSON string escaping: SSE2, not AVX2
void filter_use_portable(bool on) noexcept; // filter checks: any x86-64, not AVX-512
void sha2_use_portable(bool on) noexcept;   // SHA-256 and SHA-512: the plain C++ rounds

// Which compression SHA-256 and SHA-512 use, finer than sha2_use_portable:
// detected is the run-time choice; portable the plain C++ rounds everywhere;
// avx2 SHA-512's AVX2 variant where the CPU has AVX2 (else the portable code)
// and SHA-256's run-time choice.
enum class sha2_path { detected, portable, avx2 };
void sha2_force_path(sha2_path path) noexcept;

// ---- Hooks ----
// Each set_* installs its hook (nullptr restores the library's own call) and
// returns the previous one.

// The library's heap work space (heap_alloc, heap_release): a replacement for
// malloc, and one for free so that a test's allocator can count the blocks
// still live.
using alloc_hook = void *(*)(std::size_t);
using release_hook = void (*)(void *);
alloc_hook set_heap_alloc_hook(alloc_hook hook) noexcept;
release_hook set_heap_release_hook(release_hook hook) noexcept;

// The source of the secp256k1 context's seed (else /dev/urandom).
using random_source = int (*)(unsigned char *buf, std::size_t len);
random_source set_random_source(random_source source) noexcept;

// Called before each helper thread of a batch is started (worker 1, 2, ...);
// false makes that start fail as if the system refused a thread.
using thread_start_hook = bool (*)(unsigned worker);
thread_start_hook set_thread_start_hook(thread_start_hook hook) noexcept;

// Told of every value declassify() marks public (the constant-time check).
using declassify_hook = void (*)(const void *p, std::size_t n);
declassify_hook set_declassify_hook(declassify_hook hook) noexcept;

} // namespace nostr::detail
