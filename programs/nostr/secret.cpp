/*
 * Takes a secret key from a file, the environment or standard input and turns its text into 32
 * bytes. load_secret_key picks the source; file and standard input pass through read_secret_input
 * before parse_secret_key, while the environment's text goes to the parser directly. An ncryptsec
 * leaves the parser for decrypt_secret_key, which needs a password as well. During a prompt,
 * echo_off shares the terminal settings with the signal handler through globals, so only one
 * echo_off may be alive at a time. The key may be used only when the loader returned true.
 */
#include "secret.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cli.hpp"
#include "nostr/nostr.h"
#include "password.hpp"

namespace nostr_tool {

namespace {

constexpr char secret_key_variable[] = "NOSTR_SECRET_KEY";
// Room for a key with generous whitespace around it.
constexpr std::size_t key_text_capacity = 1024;

// The signals whose default action ends the tool, while echo is off.
constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                  SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// The terminal settings to put back when a signal ends the tool at the prompt.
int g_echo_fd = -1;
termios g_echo_saved{};

// A handler receives only the signal number, hence the globals. The signal stays blocked while its
// handler runs, so the raised one arrives on return and meets the default action: the process then
// ends by that signal, as its parent expects to see.
extern "C" void restore_echo_and_die(int signal_number) {
    tcsetattr(g_echo_fd, TCSAFLUSH, &g_echo_saved);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Turns terminal echo off for its lifetime; a signal that ends the tool
// meanwhile turns it back on first.
class echo_off {
  public:
    explicit echo_off(int fd) : fd_(fd) {
        // Without terminal settings nothing is changed; g_echo_fd stays -1, which tells the
        // destructor that there is nothing to undo.
        if (tcgetattr(fd_, &saved_) != 0) return;
        // The globals are filled before the handlers are installed, since a signal may arrive
        // right after that and the handler reads them.
        g_echo_fd = fd_;
        g_echo_saved = saved_;
        struct sigaction action {};
        action.sa_handler = restore_echo_and_die;
        sigemptyset(&action.sa_mask);
        // The handlers come before echo goes off; the other way round, a signal in between would
        // leave the user's shell without echo.
        for (std::size_t i = 0; i < std::size(ending_signals); ++i)
            sigaction(ending_signals[i], &action, &previous_[i]);
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt
        // do not become part of the secret.
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~echo_off() {
        if (g_echo_fd < 0) return;
        if (active_) {
            tcsetattr(fd_, TCSAFLUSH, &saved_);
            std::fputc('\n', stderr); // the Enter key was not echoed
        }
        // The earlier handlers return only after echo is back, so a signal during the restore
        // still finds restore_echo_and_die in place.
        for (std::size_t i = 0; i < std::size(ending_signals); ++i)
            sigaction(ending_signals[i], &previous_[i], nullptr);
        g_echo_fd = -1;
    }
    echo_off(const echo_off &) = delete;
    echo_off &operator=(const echo_off &) = delete;

  private:
    int fd_;
    termios saved_{};
    struct sigaction previous_[std::size(ending_signals)]{};
    // True only when echo was really switched off; otherwise the destructor neither resets the
    // terminal nor prints the newline.
    bool active_ = false;
};

// Fills buf and counts in size, without a terminating NUL. End of input is a success with whatever
// came before it, even nothing; telling an empty secret from a real one is left to the caller.
read_status read_until(int fd, char *buf, std::size_t cap, std::size_t &size, bool one_line) {
    size = 0;
    for (;;) {
        char byte = 0;
        // At a terminal, byte by byte so that nothing after the line is taken.
        std::size_t want = one_line ? 1 : cap - size;
        // The buffer is full, so one more read tells an exact fit from an excess: with cap 1024,
        // an input of 1024 bytes is ok and one of 1025 is too_long.
        if (want == 0) {
            ssize_t extra = ::read(fd, &byte, 1);
            nostr::secure_wipe(&byte, 1);
            return extra == 0 ? read_status::ok : read_status::too_long;
        }
        ssize_t got = ::read(fd, one_line ? &byte : buf + size, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read_status::error;
        if (got == 0) return read_status::ok;
        if (one_line) {
            // The newline is tested before the capacity and is not stored, so a line of exactly
            // cap characters still passes.
            if (byte == '\n') return read_status::ok;
            if (size == cap) return read_status::too_long;
            buf[size] = byte;
            nostr::secure_wipe(&byte, 1);
            got = 1;
        }
        size += static_cast<std::size_t>(got);
    }
}

// Returns a view into the same buffer, so no further copy of the secret is made. For " ab\n" first
// is 1 and the last character is at 2, giving a length of 2.
std::string_view trim(std::string_view text) {
    constexpr char space[] = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// As ssh does for its keys: a key that others can read is not secret any more.
void warn_if_readable_by_others(int fd, const std::string &name) {
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the answer concerns the very file
    // that is read. Pipes and devices are passed over.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Mode 0640 has the group read bit and warns; 0600 does not. Loading goes on either way.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
    std::fprintf(stderr,
                 "nostr: warning: the secret key file %s can be read by group or others "
                 "(chmod 600 it)\n",
                 name.c_str());
}

// An ncryptsec (NIP-49) where a key was expected: its password comes from
// NOSTR_PASSWORD_FILE or the terminal.
bool decrypt_secret_key(std::string_view text, const std::string &source, secret_key &key,
                        std::string &error) {
    // Zero-filled, and the text must be shorter than the array, so the copy below always ends in a
    // NUL.
    char copy[NOSTR_NIP49_TEXT_SIZE] = {};
    if (text.size() >= sizeof copy) {
        error = source + " is not a valid ncryptsec";
        return false;
    }
    text.copy(copy, text.size());
    password_text password;
    const std::string prompt = "password for " + source + ": ";
    if (!read_password(std::nullopt, prompt.c_str(), false, password, error)) return false;
    const int rc = nostr_nip49_decrypt(copy, password.bytes.data(), password.size, key.bytes.data(),
                                       nullptr, nullptr);
    if (rc == NOSTR_SUCCESS) return true;
    // A wrong password and damaged text give the same code, so the message has to name both.
    error = rc == NOSTR_ERROR_NIP49_WRONG_PASSWORD
                ? "wrong password for " + source + " (or a damaged ncryptsec)"
                : source + ": " + nostr_strerror(rc);
    return false;
}

} // namespace

bool load_secret_key_file(std::string_view path, secret_key &key, std::string &error) {
    std::string name = shown_argument(path);
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    warn_if_readable_by_others(fd, name);
    secret_text<key_text_capacity> text;
    // The null prompt makes this read to the end of the file, with no echo handling, whatever the
    // path names.
    read_status status = read_secret_input(fd, text, nullptr);
    // Saved at once because close may change errno before the message is built.
    int read_errno = errno;
    ::close(fd);
    if (status == read_status::error) {
        error = "cannot read " + name + ": " + std::strerror(read_errno);
        return false;
    }
    if (status == read_status::too_long) {
        error = "the secret key file " + name + " holds more than a key";
        return false;
    }
    return parse_secret_key(text.view(), "the secret key file " + name, key, error);
}

void keep_secrets_out_of_dumps() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

read_status read_secret_input(int fd, char *buf, std::size_t cap, std::size_t &size,
                              const char *prompt) {
    // Done before the first byte is read, so the secret is not in memory while the process can
    // still be dumped.
    keep_secrets_out_of_dumps();
    // Both a prompt and a terminal are needed for the one-line read; piped input is read to its
    // end, and its trailing newline is left for parse_secret_key to trim.
    if (prompt != nullptr && isatty(fd) == 1) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        // Lives until the return, so echo comes back on success, on an overlong line and on a read
        // error alike.
        echo_off quiet(fd);
        return read_until(fd, buf, cap, size, true);
    }
    return read_until(fd, buf, cap, size, false);
}

bool parse_secret_key(std::string_view text, const std::string &source, secret_key &key,
                      std::string &error) {
    std::string_view trimmed = trim(text);
    // Encrypted keys are sorted out first because they need a password. Only all-lower and
    // all-upper prefixes match, as bech32 does not allow mixed case.
    if (trimmed.size() > 10 &&
        (trimmed.substr(0, 10) == "ncryptsec1" || trimmed.substr(0, 10) == "NCRYPTSEC1"))
        return decrypt_secret_key(trimmed, source, key, error);
    // The library reads NUL-terminated texts: copy into a wiped buffer.
    secret_text<NOSTR_NIP19_KEY_TEXT_SIZE + 1> copy;
    bool is_nsec =
        trimmed.size() > 5 && (trimmed.substr(0, 5) == "nsec1" || trimmed.substr(0, 5) == "NSEC1");
    // A NUL would end the copy early, so the key would be read from a prefix.
    if ((trimmed.size() != 64 && !is_nsec) || trimmed.size() >= copy.bytes.size() ||
        trimmed.find('\0') != std::string_view::npos) {
        error = source + " is neither 64 hex characters nor an nsec";
        return false;
    }
    // The size check above leaves room for the NUL.
    std::memcpy(copy.bytes.data(), trimmed.data(), trimmed.size());
    copy.bytes[trimmed.size()] = '\0';
    if (is_nsec) {
        if (nostr_nip19_decode_key(copy.bytes.data(), "nsec", key.bytes.data()) != 0) {
            error = source + " is not a valid nsec";
            return false;
        }
    } else if (nostr_hex_to_bytes(copy.bytes.data(), key.bytes.data(), key.bytes.size()) != 0) {
        // A text of 64 characters passes the length test whatever it holds, so a non-hex character
        // such as 'g' is noticed only here.
        error = source + " is neither 64 hex characters nor an nsec";
        return false;
    }
    // Well-formed text can still encode an impossible key, such as zero or a number not below the
    // curve's order. The rejected bytes are already in key at this point.
    if (nostr_ec_private_key_verify(key.bytes.data()) != 0) {
        error = source + " is not a valid secp256k1 secret key";
        return false;
    }
    return true;
}

bool secret_key_in_environment() {
    const char *value = std::getenv(secret_key_variable);
    return value != nullptr && value[0] != '\0';
}

bool load_secret_key(std::optional<std::string_view> sec_file, secret_key &key,
                     std::string &error) {
    // A given file is final: if it fails, neither the environment nor standard input is tried.
    if (sec_file) return load_secret_key_file(*sec_file, key, error);
    // An empty variable counts as unset.
    char *from_env = std::getenv(secret_key_variable);
    if (from_env != nullptr && from_env[0] != '\0') {
        // This path does not go through read_secret_input, so it has to make the call itself.
        keep_secrets_out_of_dumps();
        const bool ok = parse_secret_key(
            from_env, std::string("the variable ") + secret_key_variable, key, error);
        // Neither a child process nor /proc/PID/environ sees the key any more.
        nostr::secure_wipe(from_env, std::strlen(from_env));
        // The wipe must come after parsing, which reads the variable in place, and before this
        // call, which removes the entry without clearing its bytes.
        unsetenv(secret_key_variable);
        return ok;
    }
    return read_secret_key_stdin(key, error);
}

bool read_secret_key_stdin(secret_key &key, std::string &error) {
    secret_text<key_text_capacity> text;
    read_status status = read_secret_input(STDIN_FILENO, text, "secret key (hex or nsec): ");
    if (status == read_status::error) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
    }
    if (status == read_status::too_long) {
        error = "standard input holds more than a secret key";
        return false;
    }
    return parse_secret_key(text.view(), "the secret key on standard input", key, error);
}

} // namespace nostr_tool
