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

constexpr option_spec options[] = {{"jobs", true}};

// A batch is validated when it holds this many lines or bytes, so memory
// stays bounded whatever the size of the input.
constexpr std::size_t batch_lines = 16384;
constexpr std::size_t batch_bytes = std::size_t{32} << 20;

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

class verifier {
  public:
    verifier(unsigned jobs, const std::vector<input> &inputs)
        : jobs_(jobs), inputs_(inputs), show_names_(inputs.size() > 1) {}

    bool full(std::size_t next_line_size) const {
        return lines_.size() >= batch_lines ||
               (!lines_.empty() && text_.size() + next_line_size > batch_bytes);
    }

    void add(std::string_view text, std::size_t input_index, std::uint64_t line) {
        lines_.push_back({text_.size(), text.size(), input_index, line, false});
        text_.append(text);
    }

    void add_too_long(std::size_t input_index, std::uint64_t line) {
        lines_.push_back({text_.size(), 0, input_index, line, true});
    }

    // Validates the lines gathered so far and reports the failures.
    void flush(progress_bar &progress) {
        if (lines_.empty()) return;
        std::vector<const char *> texts(lines_.size());
        std::vector<std::size_t> lengths(lines_.size());
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // Too long lines go in as NULL and are reported on their own.
            texts[i] = lines_[i].too_long ? nullptr : text_.data() + lines_[i].offset;
            lengths[i] = lines_[i].length;
        }
        // Only NULL arrays are refused, and these are not; should it happen
        // all the same, every line reads "Invalid input".
        std::vector<int> results(lines_.size(), NOSTR_ERROR_INVALID_INPUT);
        nostr_validate_events(texts.data(), lengths.data(), lines_.size(), results.data(), jobs_);
        progress.clear();
        for (std::size_t i = 0; i < lines_.size(); ++i)
            report(lines_[i], results[i]);
        std::fflush(stdout);
        lines_.clear();
        text_.clear();
    }

    const counts &totals() const { return counts_; }

  private:
    struct pending_line {
        std::size_t offset;
        std::size_t length;
        std::size_t input_index;
        std::uint64_t line;
        bool too_long;
    };

    void report(const pending_line &line, int code) {
        ++counts_.read;
        if (!line.too_long && code == NOSTR_SUCCESS) {
            ++counts_.valid;
            return;
        }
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

    unsigned jobs_;
    const std::vector<input> &inputs_;
    bool show_names_;
    std::vector<pending_line> lines_;
    std::string text_;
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

// Reads one input into the verifier; false when it could not be read whole.
bool verify_input(verifier &checker, const std::vector<input> &inputs, std::size_t index,
                  progress_bar &progress, std::uint64_t &bytes_before) {
    const input &in = inputs[index];
    input_file file(in.name);
    if (file.fd() < 0) {
        int error = errno;
        checker.flush(progress);
        print_input_error(in, "cannot open", error);
        return false;
    }
    line_reader reader(file.fd());
    std::string_view line;
    for (;;) {
        line_reader::status status = reader.next(line);
        if (status == line_reader::status::end) break;
        if (status == line_reader::status::error) {
            checker.flush(progress);
            print_input_error(in, "cannot read", reader.errno_value());
            bytes_before += reader.bytes_read();
            return false;
        }
        if (status == line_reader::status::line && is_blank(line)) continue;
        std::size_t size = status == line_reader::status::line ? line.size() : 0;
        if (checker.full(size)) {
            checker.flush(progress);
            progress.update(bytes_before + reader.bytes_read(), checker.totals().read);
        }
        if (status == line_reader::status::too_long)
            checker.add_too_long(index, reader.line_number());
        else
            checker.add(line, index, reader.line_number());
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
        inputs.push_back({std::string(name), name == "-" ? "(standard input)" : std::string(name)});
    if (inputs.empty()) inputs.push_back({"-", "(standard input)"});

    verifier checker(jobs, inputs);
    progress_bar progress(total_size(inputs));
    std::uint64_t bytes_done = 0;
    bool inputs_ok = true;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs_ok = verify_input(checker, inputs, i, progress, bytes_done) && inputs_ok;
    checker.flush(progress);
    progress.clear();
    print_summary(checker.totals());
    if (!inputs_ok) return exit_error;
    return checker.totals().valid == checker.totals().read ? exit_ok : exit_invalid;
}

} // namespace nostr_tool
