#include "output.hpp"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "cli.hpp"

namespace nostr_tool {

namespace {

// errno of the first failed write; 0 while every write succeeded.
int first_error = 0;

bool note_failure(int error) {
    if (first_error == 0) first_error = error != 0 ? error : EIO;
    return false;
}

// stdio may have failed a write without our knowing the reason (a plain
// printf from a command): a pipe whose reader is gone shows POLLERR.
bool reader_gone() {
    pollfd fd{STDOUT_FILENO, 0, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLERR) != 0;
}

} // namespace

void ignore_sigpipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool write_out(std::string_view text) {
    if (first_error != 0) return false;
    if (text.empty()) return true;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return note_failure(errno);
    return true;
}

bool print_out(const char *format, ...) {
    if (first_error != 0) return false;
    std::va_list args;
    va_start(args, format);
    errno = 0;
    int written = std::vfprintf(stdout, format, args);
    int error = errno;
    va_end(args);
    return written >= 0 || note_failure(error);
}

bool write_stdout_unbuffered(std::string_view text) {
    if (first_error != 0) return false;
    errno = 0;
    if (std::fflush(stdout) != 0) return note_failure(errno); // keep earlier output first
    while (!text.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return note_failure(written < 0 ? errno : EIO);
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool output_failed() {
    return first_error != 0 || std::ferror(stdout) != 0;
}

int finish_output(std::string_view command, int status) {
    errno = 0;
    bool failed_before = output_failed();
    if (std::fflush(stdout) != 0) note_failure(errno);
    if (failed_before && first_error == 0) note_failure(reader_gone() ? EPIPE : EIO);
    errno = 0;
    // EBADF: there was no standard output, and nothing was written to it.
    if (std::fclose(stdout) != 0 && errno != EBADF) note_failure(errno);
    if (first_error == 0) return status;
    if (first_error == EPIPE) return exit_broken_pipe;
    print_error(command,
                std::string("cannot write standard output: ") + std::strerror(first_error));
    return exit_error;
}

} // namespace nostr_tool
