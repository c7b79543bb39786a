// Runs the built nostr tool as a child process, for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tool_test {

struct run_result {
    int status = -1;       // exit status, or 128 + signal
    bool signaled = false; // ended by a signal
    std::string out;
    std::string err;
};

struct run_options {
    std::string input;                                      // standard input
    std::vector<std::pair<std::string, std::string>> env{}; // added to the environment
    std::string input_path{}; // when set, standard input is this file instead
    // Standard output goes to this file (such as /dev/full) instead of being
    // captured; run_result::out stays empty.
    std::string stdout_path{};
    // Standard output is a pipe whose reading end is already closed.
    bool stdout_broken_pipe = false;
    // When set, the tool runs under `ulimit -v` of this many KiB (through
    // /bin/sh); not with valgrind.
    unsigned long address_space_kib = 0;
};

// A fresh directory under the test temp dir, removed with its files.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    // Writes a file, readable by its owner only as a key file should be, and
    // returns its path.
    std::string write(const std::string &name, const std::string &content) const;
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

  private:
    std::filesystem::path dir_;
};

// Runs NOSTR_TOOL_PATH with args. The child's environment is the test's own
// without NOSTR_SECRET_KEY, with options.env added (each replacing the test's own).
run_result run_tool(const std::vector<std::string> &args, const run_options &options = {});

// The lines of a text, without their '\n'.
std::vector<std::string> lines_of(const std::string &text);

} // namespace tool_test
