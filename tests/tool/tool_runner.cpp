/*
 * Runs the tool to its end as a child process and hands back its exit status and what it wrote.
 * Each run gets its own scratch directory, where standard input, standard output and standard
 * error are plain files unless the options redirect them. The argument and environment texts are
 * built first, then turned into the pointer arrays that posix_spawn takes. The files are read
 * after the child has been waited for and before the directory is removed on return. Failing to
 * set up or start a run throws, while a failing tool is an ordinary result.
 */
#include "tool_runner.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace tool_test {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> child_environment(const run_options &options) {
    std::vector<std::string> env;
    // A variable given replaces the test's own: getenv finds the first.
    auto replaced = [&options](const char *entry) {
        // The '=' check makes the whole name match: an option named HOME replaces "HOME=/x" but
        // leaves "HOMEDIR=/x" alone.
        for (const auto &[name, value] : options.env)
            if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
                return true;
        return false;
    };
    // The key is dropped even when no option replaces it, so a key set in the developer's shell
    // cannot change a result. The 17 characters include the '='.
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "NOSTR_SECRET_KEY=", 17) != 0 && !replaced(*entry))
            env.emplace_back(*entry);
    for (const auto &[name, value] : options.env)
        env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the given strings, so the vector must outlive the result and must not be
// changed after this call. The closing null marks the end of the array for the spawn functions.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    for (std::string &text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "nostr_tool_XXXXXX");
    // mkdtemp overwrites the six X's in place, which is why it gets the string's own buffer and
    // the name is stored afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // The overload with an error code is used because a destructor must not throw; a failed
    // removal is ignored.
    std::filesystem::remove_all(dir_, ignored);
}

std::string scratch_dir::write(const std::string &name, const std::string &content) const {
    std::string file = path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing before the check flushes the buffer, so a full disk shows up here as well.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    return file;
}

run_result run_tool(const std::vector<std::string> &args, const run_options &options) {
    scratch_dir io;
    // Input from a file needs nobody to feed it while the tool runs, so a large input and a large
    // output cannot block each other as two pipes could.
    std::string in_path =
        options.input_path.empty() ? io.write("stdin", options.input) : options.input_path;
    std::string out_path = io.path("stdout");
    std::string err_path = io.path("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    int pipe_fds[2] = {-1, -1};
    if (options.stdout_broken_pipe) {
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        ::close(pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else if (!options.stdout_path.empty()) {
        // Without O_CREAT the path must already exist.
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // scripts/valgrind runs these tests with the tool under memcheck; its
    // report goes to a file, so that the tool's own streams stay as they are.
    const bool under_valgrind = std::getenv("NOSTR_TOOL_VALGRIND") != nullptr;
    const std::string valgrind_log = io.path("valgrind.log");
    std::vector<std::string> argv_texts;
    const bool limited = options.address_space_kib != 0;
    // The word "sh" becomes $0, so "$@" holds the tool's path and its arguments unchanged. With
    // exec the tool takes the shell's place, and the status waited for is its own.
    if (limited)
        argv_texts = {"/bin/sh", "-c",
                      "ulimit -v " + std::to_string(options.address_space_kib) + " && exec \"$@\"",
                      "sh"};
    else if (under_valgrind)
        argv_texts = {"valgrind",
                      "--quiet",
                      "--error-exitcode=99",
                      "--leak-check=full",
                      "--errors-for-leak-kinds=definite,indirect,possible",
                      "--log-file=" + valgrind_log};
    argv_texts.push_back(NOSTR_TOOL_PATH);
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = child_environment(options);
    // Taken once both vectors are complete, since a later push_back could move the strings and
    // leave these pointers dangling.
    std::vector<char *> argv = pointers(argv_texts);
    std::vector<char *> envp = pointers(env_texts);

    pid_t pid = 0;
    int rc = limited ? posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data())
             : under_valgrind
                 ? posix_spawnp(&pid, "valgrind", &actions, nullptr, argv.data(), envp.data())
                 : posix_spawn(&pid, NOSTR_TOOL_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of the writing end by now.
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start " NOSTR_TOOL_PATH);
    int wait_status = 0;
    // A signal arriving in the test process can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");

    run_result result;
    result.signaled = WIFSIGNALED(wait_status);
    // As in a shell, death by signal 9 gives 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (!options.stdout_broken_pipe && options.stdout_path.empty())
        result.out = read_file(out_path);
    result.err = read_file(err_path);
    if (under_valgrind && !limited) {
        // Any report fails the test: as an exit status of 99, and shown here.
        const std::string report = read_file(valgrind_log);
        if (!report.empty()) ADD_FAILURE() << "valgrind on the tool:\n" << report;
    }
    return result;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final '\n' does not start another line: "a\n" gives one line, "a\n\nb" gives three, and an
    // empty text gives none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace tool_test
