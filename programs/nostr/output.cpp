#include "output.hpp"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace nostr_tool {

bool write_stdout_unbuffered(std::string_view text) {
    if (std::fflush(stdout) != 0) return false; // keep earlier output first
    while (!text.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace nostr_tool
