// nostr verify: checks events given as JSON lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch_checker.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "line_reader.hpp"
#include "nostr/nostr.h"
#include "progress.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr verify [--jobs N] [FILE...]

Checks events given as JSON lines, one event a line, from the files or, with
no FILE or FILE '-', from standard input. Prints every line that is not a
valid event (line number, file name when there are several files, error code
and message), then a summary.

  --jobs N    threads to use; 0 (the default) means one per processor

Empty lines are skipped. Lines longer than 4 MiB are reported and not checked.
Exit status: 0 when every event is valid, 1 when any is not, 2 for a usage
error or input that cannot be read.
)";

constexpr option_def options[] = {{"jobs", true}};

struct input {
    std::string name; // "-" for standard input
    std::string shown_name;
};

struct counts {
    std::uint64_t read = 0;
    std::uint64_t valid = 0;
    std::uint64_t too_long = 0;
    std::map<int, std::uint64_t, std::greater<>> invalid_by_code; // -30 first
};

// Prints the lines that fail and counts them all.
class line_report {
  public:
    line_report(const std::vector<input> &inputs, progress_bar &progress)
        : inputs_(inputs), progress_(progress), show_names_(inputs.size() > 1),
          output_at_terminal_(isatty(STDOUT_FILENO) == 1) {}

    void operator()(const checked_line &line, int code) {
        ++counts_.read;
        progress_.update(line.bytes_in, counts_.read);
        if (!line.too_long && code == NOSTR_SUCCESS) {
            ++counts_.valid;
            return;
        }
        if (output_at_terminal_) progress_.clear(); // the bar may share the terminal
        if (show_names_) std::printf("%s: ", inputs_[line.input_index].shown_name.c_str());
        if (line.too_long) {
            ++counts_.too_long;
            std::printf("line %llu: longer than %zu bytes, not checked\n",
                        static_cast<unsigned long long>(line.line), max_line_bytes);
            return;
        }
        ++counts_.invalid_by_code[code];
        std::printf("line %llu: %d %s\n", static_cast<unsigned long long>(line.line), code,
                    nostr_strerror(code));
    }

    const counts &totals() const { return counts_; }

  private:
    const std::vector<input> &inputs_;
    progress_bar &progress_;
    bool show_names_;
    bool output_at_terminal_;
    counts counts_;
};

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Size of all inputs when every one is a regular file, else 0 (unknown).
std::uint64_t total_size(const std::vector<input> &inputs) {
    std::uint64_t total = 0;
    for (const input &in : inputs) {
        struct stat st {};
        int rc = in.name == "-" ? fstat(STDIN_FILENO, &st) : stat(in.name.c_str(), &st);
        if (rc != 0 || !S_ISREG(st.st_mode)) return 0;
        total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

class input_file {
  public:
    explicit input_file(const std::string &name)
        : fd_(name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC)),
          owned_(name != "-") {}
    ~input_file() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
    bool owned_;
};

void print_input_error(const input &in, const char *what, int errno_value) {
    print_error("verify",
                std::string(what) + " " + in.shown_name + ": " + std::strerror(errno_value));
}

// Reads one input into the checker; false when it could not be read whole.
bool verify_input(batch_checker &checker, const input &in, std::size_t index,
                  std::uint64_t &bytes_before) {
    input_file file(in.name);
    if (file.fd() < 0) {
        int error = errno;
        checker.finish(); // earlier lines are reported first
        print_input_error(in, "cannot open", error);
        return false;
    }
    line_reader reader(file.fd());
    std::string_view line;
    for (;;) {
        line_reader::status status = reader.next(line);
        if (status == line_reader::status::end) break;
        if (status == line_reader::status::error) {
            checker.finish();
            print_input_error(in, "cannot read", reader.errno_value());
            bytes_before += reader.bytes_read();
            return false;
        }
        bool too_long = status == line_reader::status::too_long;
        if (too_long || !is_blank(line))
            checker.add({index, reader.line_number(), too_long, bytes_before + reader.bytes_read()},
                        line);
    }
    bytes_before += reader.bytes_read();
    return true;
}

void print_summary(const counts &totals) {
    std::uint64_t invalid = totals.read - totals.valid;
    std::printf("%llu events read, %llu valid, %llu invalid\n",
                static_cast<unsigned long long>(totals.read),
                static_cast<unsigned long long>(totals.valid),
                static_cast<unsigned long long>(invalid));
    for (const auto &[code, n] : totals.invalid_by_code)
        std::printf("  %d %s: %llu\n", code, nostr_strerror(code),
                    static_cast<unsigned long long>(n));
    if (totals.too_long != 0)
        std::printf("  longer than %zu bytes: %llu\n", max_line_bytes,
                    static_cast<unsigned long long>(totals.too_long));
}

} // namespace

int run_verify(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error("verify", error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    unsigned jobs = 0;
    if (auto text = parsed->value("jobs")) {
        auto n = parse_integer(*text, 0, 4096);
        if (!n) return usage_error("verify", "--jobs needs a number from 0 to 4096");
        jobs = static_cast<unsigned>(*n);
    }

    std::vector<input> inputs;
    for (std::string_view name : parsed->positionals)
        inputs.push_back(
            {std::string(name), name == "-" ? "(standard input)" : shown_argument(name)});
    if (inputs.empty()) inputs.push_back({"-", "(standard input)"});

    progress_bar progress(total_size(inputs));
    line_report report(inputs, progress);
    batch_checker checker(jobs, std::ref(report));
    std::uint64_t bytes_done = 0;
    bool inputs_ok = true;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs_ok = verify_input(checker, inputs[i], i, bytes_done) && inputs_ok;
    checker.finish();
    std::fflush(stdout);
    progress.clear();
    print_summary(report.totals());
    if (!inputs_ok) return exit_error;
    return report.totals().valid == report.totals().read ? exit_ok : exit_invalid;
}

} // namespace nostr_tool
