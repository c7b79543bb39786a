/*
 * Gets a password from the first source that applies: the file argument, then the file the
 * environment names, then the controlling terminal. All of them read through read_secret_input
 * into the caller's buffer, a file without a prompt and the terminal with one. A file's text is
 * cut to its first line afterwards. A source that fails ends the search with error set; the next
 * one is not tried.
 */
#include "password.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "cli.hpp"

namespace nostr_tool {

namespace {

// The first line of what was read: a password ends at its line end.
void cut_at_line_end(password_text &text) {
    // Wipes what is cut as well as shortening the size. For "abc\r\nxyz" the line end is found at
    // 4, the '\r' before it moves end to 3, and the other 5 bytes are wiped.
    const std::string_view view = text.view();
    std::size_t end = view.find('\n');
    if (end == std::string_view::npos) end = view.size();
    if (end > 0 && view[end - 1] == '\r') --end;
    nostr::secure_wipe(text.bytes.data() + end, text.size - end);
    text.size = end;
}

bool read_file(std::string_view path, password_text &password, std::string &error) {
    const std::string name = shown_argument(path);
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the password file " + name + ": " + std::strerror(errno);
        return false;
    }
    const read_status status = read_secret_input(fd, password, nullptr);
    // Saved before close, which may change errno.
    const int read_errno = errno;
    ::close(fd);
    if (status == read_status::error) {
        error = "cannot read the password file " + name + ": " + std::strerror(read_errno);
        return false;
    }
    if (status == read_status::too_long) {
        error = "the password file " + name + " holds more than a password";
        return false;
    }
    cut_at_line_end(password);
    return true;
}

class terminal {
  public:
    // O_NOCTTY keeps the open from making this the process's controlling terminal.
    terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~terminal() {
        if (fd_ >= 0) ::close(fd_);
    }
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

bool ask(int fd, const char *prompt, password_text &password, std::string &error) {
    // read_secret_input turns echo off only for a terminal, which fd is.
    if (read_secret_input(fd, password, prompt) != read_status::ok) {
        error = "cannot read the password from the terminal";
        return false;
    }
    return true;
}

} // namespace

bool read_password(std::optional<std::string_view> file, const char *prompt, bool confirm,
                   password_text &password, std::string &error) {
    if (file) return read_file(*file, password, error);
    const char *from_env = std::getenv(password_file_variable);
    // A variable set to the empty string counts as unset.
    if (from_env != nullptr && from_env[0] != '\0') return read_file(from_env, password, error);
    const terminal tty;
    if (tty.fd() < 0 || isatty(tty.fd()) != 1) {
        error = std::string("no terminal to ask for the password; give --password-file or set ") +
                password_file_variable;
        return false;
    }
    if (!ask(tty.fd(), prompt, password, error)) return false;
    if (!confirm) return true;
    password_text again;
    if (!ask(tty.fd(), "the same password again: ", again, error)) return false;
    // On a mismatch password still holds the first answer, so callers must heed the false.
    if (again.view() != password.view()) {
        error = "the two passwords differ";
        return false;
    }
    return true;
}

} // namespace nostr_tool
