/*
 * Puts fdatasync and fsync in the place of the C library's and passes both through counted(),
 * whose state is atomic so threads may sync while a test changes it.
 */
#include "disk_sync.hpp"

#include <dlfcn.h>

#include <cerrno>

namespace {

std::atomic<std::uint64_t> syncs{0};
std::atomic<bool> fail{false};

using sync_function = int (*)(int);

int counted(int fd, const char *name) {
    syncs.fetch_add(1);
    if (fail.load()) {
        errno = EIO;
        return -1;
    }
    // RTLD_NEXT searches after this program's own definition; finding that one again would
    // recurse.
    auto *real = reinterpret_cast<sync_function>(dlsym(RTLD_NEXT, name));
    return real != nullptr ? real(fd) : -1;
}

} // namespace

extern "C" int fdatasync(int fd) {
    return counted(fd, "fdatasync");
}

extern "C" int fsync(int fd) {
    return counted(fd, "fsync");
}

namespace tool_test::disk_sync {

std::uint64_t count() noexcept {
    return syncs.load();
}

void set_failing(bool failing) noexcept {
    fail.store(failing);
}

} // namespace tool_test::disk_sync
