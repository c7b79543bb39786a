// nostr filter: the events of JSON lines that match NIP-01 filters.
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch_checker.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "input_lines.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr filter [--verify [--jobs N]] [--count] FILTER [FILE...]

Reads events as JSON lines, one event a line, from the files or, with no FILE
or FILE '-', from standard input, and prints the lines whose events match
FILTER, unchanged and in their order. FILTER is one NIP-01 filter object, or
an array of them of which any may match, for example
  '{"kinds":[1],"authors":["<64 hex>"],"#t":["nostr"],"since":1700000000}'
Members other than ids, authors, kinds, #x (one letter), since, until and
limit are ignored. Lines that are not a JSON object, or whose strings hold
\u0000, match nothing.

  --verify   print only events that are also valid (ID and signature)
  --jobs N   threads that verify; 0 (the default) means one per processor
  --count    print only the number of matching lines

Exit status: 0 when some line matched, 1 when none did, 2 for a usage error,
input that cannot be read or output that cannot be written.
)";

// The flag says whether the option takes a value: --jobs does, the other two are switches.
constexpr option_def options[] = {{"verify", false}, {"jobs", true}, {"count", false}};

// The matcher is a subscription index holding the one filter list: its
// filters are checked and decoded once, not for every line.
class matcher {
  public:
    explicit matcher(const cJSON *filters) : index_(nostr_subscriptions_create()) {
        if (index_ != nullptr)
            status_ = nostr_subscriptions_add(index_, "filter", filters, nullptr);
    }
    ~matcher() { nostr_subscriptions_destroy(index_); }
    // The object owns index_, and a copy would destroy the same index a second time.
    matcher(const matcher &) = delete;
    matcher &operator=(const matcher &) = delete;

    // A failed create shows as a memory error. Otherwise this is the result of adding the filters,
    // which run_filter has to check before it calls matches.
    int status() const { return index_ == nullptr ? NOSTR_ERROR_MEMORY_FAILED : status_; }

    bool matches(std::string_view line) const {
        if (nostr_check_event_text(line.data(), line.size()) != NOSTR_SUCCESS) return false;
        nostr::json_ptr event = parse_json_value(line);
        if (!event) return false;
        return nostr_subscriptions_match(index_, event.get(), stop_at_first, nullptr) == 1;
    }

  private:
    // The index holds a single subscription, so one hit settles the answer and there is nothing to
    // collect.
    static int stop_at_first(void *, const char *, void *) { return 1; }

    nostr_subscriptions *index_;
    int status_ = NOSTR_ERROR_INVALID_INPUT;
};

// One filter object becomes a list of one.
nostr::json_ptr filter_list(std::string_view text) {
    nostr::json_ptr value = parse_json_value(text);
    if (!value || !cJSON_IsObject(value.get())) return value;
    nostr::json_ptr list(cJSON_CreateArray());
    if (!list || !nostr::append_item(list.get(), std::move(value))) return nullptr;
    return list;
}

// Counts or prints the matching lines that reach it, in order.
class output {
  public:
    explicit output(bool count_only) : count_only_(count_only) {}

    bool line(std::string_view text) {
        // Counts the line before trying to write it. With --count nothing is written here, so the
        // result is true.
        ++matched_;
        return count_only_ || (write_out(text) && write_out("\n"));
    }
    bool finish() {
        return !count_only_ || print_out("%llu\n", static_cast<unsigned long long>(matched_));
    }
    std::uint64_t matched() const { return matched_; }

  private:
    bool count_only_;
    std::uint64_t matched_ = 0;
};

} // namespace

int run_filter(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error("filter", error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    if (parsed->positionals.empty()) return usage_error("filter", "needs a FILTER");
    const bool verify = parsed->has("verify");
    // Used only with --verify; 0 then means one thread per processor. Giving --jobs without
    // --verify is a usage error, so the option is not silently ignored.
    unsigned jobs = 0;
    if (auto text = parsed->value("jobs")) {
        auto n = parse_integer(*text, 0, 4096);
        if (!n) return usage_error("filter", "--jobs needs a number from 0 to 4096");
        if (!verify) return usage_error("filter", "--jobs goes with --verify");
        jobs = static_cast<unsigned>(*n);
    }
    nostr::json_ptr filters = filter_list(parsed->positionals[0]);
    if (!filters || !cJSON_IsArray(filters.get()))
        return usage_error("filter", "FILTER must be a JSON object or an array of objects");
    matcher match(filters.get());
    if (match.status() == NOSTR_ERROR_MEMORY_FAILED) {
        print_error("filter", nostr_strerror(NOSTR_ERROR_MEMORY_FAILED));
        return exit_error;
    }
    if (match.status() != NOSTR_SUCCESS)
        return usage_error("filter", "FILTER is not a valid NIP-01 filter or list of filters");

    const std::vector<input> inputs =
        inputs_from(std::span<const std::string_view>(parsed->positionals).subspan(1));
    output out(parsed->has("count"));

    // With --verify the matching lines wait for their batch to be validated;
    // they come back in the order they went in.
    std::deque<std::string> waiting;
    // Turns false at the first failed write and stays so. Later results still take their line off
    // the queue but print nothing, and on_line returns false with --verify.
    bool writing = true;
    // The callback refers to out, waiting and writing, so they are declared before the checker and
    // outlive it. Results arrive in the order of the lines, so the front of the queue is the line
    // a code belongs to. It must be popped for an invalid event too, or the following codes would
    // be paired with the wrong lines: for codes bad, good the first line is dropped and the second
    // printed.
    batch_checker checker(verify ? jobs : 1, [&](const checked_line &, int code) {
        if (code == NOSTR_SUCCESS && writing) writing = out.line(waiting.front());
        waiting.pop_front();
    });

    line_handlers handlers;
    handlers.on_line = [&](const input_line &line) {
        // The filter goes first, so signatures are checked just for lines that match. A line that
        // is too long is passed over like one that does not match.
        if (line.too_long || !match.matches(line.text)) return true;
        if (!verify) return out.line(line.text);
        // Queued before add, because the callback takes the front of the queue. The text is
        // copied, as the line has to wait for its batch.
        waiting.emplace_back(line.text);
        checker.add({line.input_index, line.number, false, line.bytes_read}, line.text);
        return writing;
    };
    handlers.before_error = [&] {
        checker.finish(); // earlier lines go first
        std::fflush(stdout);
    };
    const bool inputs_ok = for_each_line("filter", inputs, handlers);
    // Lets the last, partly filled batch report before the count is printed or the number of
    // matches is read.
    checker.finish();
    // The count is printed even when an input could not be read; the exit status then still tells
    // of the error.
    if (!out.finish() || output_failed()) return exit_error;
    if (!inputs_ok) return exit_error;
    return out.matched() != 0 ? exit_ok : exit_invalid;
}

} // namespace nostr_tool
