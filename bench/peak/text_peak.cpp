// Validates the one event text in a file, in a process of its own, and prints
// the result code, the process's peak resident memory (VmHWM) and the text's
// size, all in bytes:  text_peak [--cjson] FILE
// The text is read into one block of exactly its size, as a caller holds it;
// --cjson sends it through the cJSON path instead, for comparison.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nip001/text/event_text.hpp"
#include "nostr/nostr.h"

namespace {

long peak_resident_bytes() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

} // namespace

int main(int argc, char **argv) {
    const bool through_cjson = argc == 3 && std::strcmp(argv[1], "--cjson") == 0;
    if (argc != 2 && !through_cjson) {
        std::fprintf(stderr, "usage: text_peak [--cjson] FILE\n");
        return 2;
    }
    const int fd = open(argv[argc - 1], O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) return 2;
    const auto size = static_cast<std::size_t>(info.st_size);
    std::unique_ptr<char, decltype(&std::free)> text(static_cast<char *>(std::malloc(size)),
                                                     &std::free);
    if (!text) return 2;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = read(fd, text.get() + done, size - done);
        if (n <= 0) return 2;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (nostr_init() != NOSTR_SUCCESS) return 2;
    const int code = through_cjson ? nostr::detail::validate_event_text(
                                         text.get(), size, nostr::detail::text_path::cjson_only)
                                   : nostr_validate_event_text(text.get(), size);
    std::printf("%d %ld %zu\n", code, peak_resident_bytes(), size);
    nostr_cleanup();
    return 0;
}
