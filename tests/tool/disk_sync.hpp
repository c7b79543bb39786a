// Counts the syncs the test process asks of the kernel, and makes them fail
// on demand: fdatasync and fsync are replaced for the whole test program
// (the store's LMDB calls them from its shared library), each counting and
// then calling the system's own unless failing is set.
#pragma once

#include <atomic>
#include <cstdint>

namespace tool_test::disk_sync {

// Syncs asked for since the program started.
std::uint64_t count() noexcept;

// While set, every sync fails with EIO without reaching the disk.
void set_failing(bool failing) noexcept;

// Sets failing for one scope.
class failing_scope {
  public:
    failing_scope() noexcept { set_failing(true); }
    ~failing_scope() { set_failing(false); }
    failing_scope(const failing_scope &) = delete;
    failing_scope &operator=(const failing_scope &) = delete;
};

} // namespace tool_test::disk_sync
