// nostr verify: checks events given as JSON lines.
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "batch_checker.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "input_lines.hpp"
#include "json_out.hpp"
#include "line_reader.hpp"
#include "nostr/nostr.h"
#include "output.hpp"
#include "progress.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr verify [--jobs N] [--json] [FILE...]

Checks events given as JSON lines, one event a line, from the files or, with
no FILE or FILE '-', from standard input. Prints every line that is not a
valid event (line number, file name when there are several files, error code
and message), then a summary.

  --jobs N    threads to use; 0 (the default) means one per processor
  --json      one JSON object per failing line, {"line":N,"code":C,"message":M}
              (with "file" when there are several files), then one summary
              object {"read":N,"valid":N,"invalid":N,"too_long":N,"codes":[...]}

Empty lines are skipped. Lines longer than 4 MiB are reported (code -1 in
JSON) and not checked.
Exit status: 0 when every event is valid, 1 when any is not, 2 for a usage
error, input that cannot be read, output that cannot be written, or when
memory runs out (the events checked until then are reported; none is counted
invalid for want of memory).
)";

constexpr option_def options[] = {{"jobs", true}, {json_option, false}};

// Each line read lands in exactly one of valid, too_long or a code's count, so read is the sum of
// them all.
struct counts {
    std::uint64_t read = 0;
    std::uint64_t valid = 0;
    std::uint64_t too_long = 0;
    std::map<int, std::uint64_t, std::greater<>> invalid_by_code; // -30 first
};

std::string too_long_message() {
    return "longer than " + std::to_string(max_line_bytes) + " bytes, not checked";
}

// Prints the lines that fail and counts them all.
class line_report {
  public:
    // Keeps references to inputs and progress, so both must outlive the report. File names are
    // shown only when there are at least two inputs.
    line_report(const std::vector<input> &inputs, progress_bar &progress, bool json)
        : inputs_(inputs), progress_(progress), show_names_(inputs.size() > 1), json_(json),
          output_at_terminal_(isatty(STDOUT_FILENO) == 1) {}

    // Receives one result per line and takes no lock, so calls must not overlap. Valid lines only
    // move the counts and the progress bar; the others are also printed.
    void operator()(const checked_line &line, int code) {
        ++counts_.read;
        progress_.update(line.bytes_in, counts_.read);
        if (!line.too_long && code == NOSTR_SUCCESS) {
            ++counts_.valid;
            return;
        }
        // Length is tested before the code, which means nothing for a line that was not checked.
        // Such a line stays out of invalid_by_code, although its JSON object carries
        // NOSTR_ERROR_INVALID_INPUT.
        if (line.too_long)
            ++counts_.too_long;
        else
            ++counts_.invalid_by_code[code];
        if (output_failed()) return;                // the counts still make the exit status
        if (output_at_terminal_) progress_.clear(); // the bar may share the terminal
        const std::string &name = inputs_[line.input_index].shown_name;
        if (json_) {
            json_object object;
            if (show_names_) object.string("file", name);
            if (line.too_long)
                add_line_failure(object, line.line, NOSTR_ERROR_INVALID_INPUT, too_long_message());
            else
                add_line_failure(object, line.line, code);
            write_out(object.line());
            return;
        }
        if (show_names_) print_out("%s: ", name.c_str());
        if (line.too_long)
            print_out("line %llu: %s\n", static_cast<unsigned long long>(line.line),
                      too_long_message().c_str());
        else
            print_out("line %llu: %d %s\n", static_cast<unsigned long long>(line.line), code,
                      nostr_strerror(code));
    }

    const counts &totals() const { return counts_; }

  private:
    const std::vector<input> &inputs_;
    progress_bar &progress_;
    bool show_names_;
    bool json_;
    bool output_at_terminal_;
    counts counts_;
};

// Size of all inputs when every one is a regular file, else 0 (unknown).
std::uint64_t total_size(const std::vector<input> &inputs) {
    // A single pipe, terminal or failed stat makes the whole total unknown, since a partial sum
    // would mislead the progress bar. Standard input redirected from a regular file still has a
    // size.
    std::uint64_t total = 0;
    for (const input &in : inputs) {
        struct stat st {};
        int rc = in.name == "-" ? fstat(STDIN_FILENO, &st) : stat(in.name.c_str(), &st);
        if (rc != 0 || !S_ISREG(st.st_mode)) return 0;
        total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

void print_summary(const counts &totals, bool json) {
    // Lines that were too long count as invalid here. With 10 read, 7 valid and 1 too long, this
    // gives 3, while the counts by code add up to 2.
    std::uint64_t invalid = totals.read - totals.valid;
    if (json) {
        std::string codes = "[";
        for (const auto &[code, n] : totals.invalid_by_code) {
            json_object entry;
            entry.number("code", code).string("message", nostr_strerror(code));
            entry.unsigned_number("count", n);
            // The opening bracket makes the size 1, so the first entry gets no comma and each
            // later one does. With no failures the result is "[]".
            if (codes.size() > 1) codes.push_back(',');
            codes.append(entry.text());
        }
        codes.push_back(']');
        json_object summary;
        summary.unsigned_number("read", totals.read).unsigned_number("valid", totals.valid);
        summary.unsigned_number("invalid", invalid).unsigned_number("too_long", totals.too_long);
        summary.raw("codes", codes);
        write_out(summary.line());
        return;
    }
    print_out("%llu events read, %llu valid, %llu invalid\n",
              static_cast<unsigned long long>(totals.read),
              static_cast<unsigned long long>(totals.valid),
              static_cast<unsigned long long>(invalid));
    for (const auto &[code, n] : totals.invalid_by_code)
        print_out("  %d %s: %llu\n", code, nostr_strerror(code),
                  static_cast<unsigned long long>(n));
    // Shown apart from the codes, because these lines have none; without this line the listed
    // counts would not add up to the invalid total.
    if (totals.too_long != 0)
        print_out("  longer than %zu bytes: %llu\n", max_line_bytes,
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
        // Text that is not a number from 0 to 4096 gives no value and ends in a usage error, so
        // the cast to unsigned cannot lose anything.
        auto n = parse_integer(*text, 0, 4096);
        if (!n) return usage_error("verify", "--jobs needs a number from 0 to 4096");
        jobs = static_cast<unsigned>(*n);
    }

    bool json = parsed->has(json_option);

    std::vector<input> inputs = inputs_from(parsed->positionals);
    progress_bar progress(total_size(inputs));
    line_report report(inputs, progress, json);
    // std::ref makes the checker call this very report. A copy would gather the counts out of
    // reach, and the totals read below would stay at zero.
    batch_checker checker(jobs, std::ref(report));
    // The first handler passes a line on and returns false to stop the reading once output has
    // failed. The second brings out the results still pending and flushes them, so that they
    // appear ahead of what follows.
    line_handlers handlers{
        [&](const input_line &line) {
            checker.add({line.input_index, line.number, line.too_long, line.bytes_read}, line.text);
            // Nobody reads the report any more: stop, and let the exit say why.
            return !output_failed();
        },
        [&] {
            checker.finish(); // earlier lines are reported first
            std::fflush(stdout);
        }};
    // Stays apart from the counts: an input that cannot be read does not stop the summary, but it
    // decides the exit status afterwards.
    bool inputs_ok = true;
    try {
        inputs_ok = for_each_line("verify", inputs, handlers);
        // Results may still be pending when the last line has been read, so this must come before
        // the totals are used.
        checker.finish();
    } catch (const std::bad_alloc &) {
        // What was checked stands; nothing after it is counted at all.
        std::fflush(stdout);
        // The bar is cleared before the summary is printed, as both may share the terminal. The
        // summary covers just the lines already reported, and the exit status is an error even if
        // all of those were valid.
        progress.clear();
        print_summary(report.totals(), json);
        print_error("verify", "out of memory: the events above were checked, the rest were not");
        return exit_error;
    }
    // Tested first, since a summary could not be written either and the status must not claim
    // success.
    if (output_failed()) return exit_error;
    std::fflush(stdout);
    progress.clear();
    print_summary(report.totals(), json);
    if (!inputs_ok) return exit_error;
    // The error for unreadable input outranks invalid events. Empty input has 0 valid of 0 read
    // and so counts as success, while one line that is too long is enough for exit_invalid.
    return report.totals().valid == report.totals().read ? exit_ok : exit_invalid;
}

} // namespace nostr_tool
