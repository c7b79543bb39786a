// The tool run with its standard error on a pseudo-terminal, for what it
// shows only at a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tool_test {

// Runs the tool with standard error on a new pseudo-terminal (and
// NOSTR_SECRET_KEY set to key, when given); what it wrote there, or
// "<exit status N>" when it failed.
inline std::string stderr_at_a_terminal(const std::vector<std::string> &args,
                                        const std::string &key = "") {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "<no pty>";
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        if (!key.empty()) ::setenv("NOSTR_SECRET_KEY", key.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(NOSTR_TOOL_PATH)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(NOSTR_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    // The parent keeps the slave open: Linux drops what is buffered once the
    // last slave closes. The child's exit ends the reading.
    std::string out;
    char buffer[4096];
    int status = 0;
    bool exited = false;
    for (int waited = 0; waited < 600;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (exited) break;
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) ++waited;
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(slave);
    ::close(master);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? out
               : "<exit status " + std::to_string(status) + ">";
}

} // namespace tool_test
