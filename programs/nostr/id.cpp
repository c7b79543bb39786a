// nostr id: the IDs of events.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "input_lines.hpp"
#include "json_out.hpp"
#include "line_reader.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr id [--json] [FILE...]

Reads events as JSON lines, one event a line, from the files or, with no FILE
or FILE '-', from standard input, and prints the ID of each on its own line:
the SHA-256 of its canonical serialization, as 64 hex characters. A line that
is not an event is reported on standard error with its line number, and the
others are still done. An input whose first line is not a JSON value is read
as one event spread over several lines (a pretty-printed event).
The events are not validated, and their id and sig members are not needed; an
event that repeats a member name or holds \u0000 in a string is not an event.

  --json   one JSON object per line on standard output: {"line":N,"id":ID},
           or {"line":N,"code":C,"message":M} for a line that is not an event
           ("file" is added when there are several files)

Exit status: 0 when every line gave an ID, 2 for a usage error, a line that
is not an event, input that cannot be read or output that cannot be written.
)";

constexpr option_def options[] = {{json_option, false}};

// Shared between event() and failure(), which compares its message with this text to decide
// whether to print the code number.
constexpr char not_json[] = "not one JSON value";

// Turns one event text into one result and keeps in all_ok_ whether some line has failed. The bool
// that event() and failure() return is about standard output, not about the event: a bad event
// still gives true, so reading goes on, while false tells the caller to stop.
class id_printer {
  public:
    // The inputs are kept by reference, so the vector must outlive the printer. Names are shown
    // from two inputs up, where a line number alone would not tell which input is meant.
    id_printer(const std::vector<input> &inputs, bool json)
        : inputs_(inputs), json_(json), show_names_(inputs.size() > 1) {}

    // One event text; false when standard output failed.
    bool event(std::size_t input_index, std::uint64_t line, std::string_view text) {
        // A parsed tree would hold the string cut at the NUL, and so give the
        // ID of another event than the one other readers see.
        if (nostr_check_event_text(text.data(), text.size()) != NOSTR_SUCCESS)
            return failure(input_index, line, NOSTR_ERROR_EVENT_INVALID_STRUCTURE,
                           std::string(nostr_strerror(NOSTR_ERROR_EVENT_INVALID_STRUCTURE)) +
                               " (a string holds \\u0000)");
        nostr::json_ptr value = parse_json_value(text);
        if (!value)
            return failure(input_index, line, NOSTR_ERROR_EVENT_INVALID_STRUCTURE, not_json);
        // Room for 64 hex digits and the terminating NUL; the output below takes the 64 digits
        // without it.
        char id[65];
        int rc = nostr_event_compute_id(value.get(), id);
        if (rc != NOSTR_SUCCESS) {
            std::string message = nostr_strerror(rc);
            // This code covers several faults in the members, so the message names the ones to
            // look at.
            if (rc == NOSTR_ERROR_EVENT_INVALID_STRUCTURE)
                message += " (pubkey, created_at, kind, tags or content missing or repeated)";
            return failure(input_index, line, rc, message);
        }
        if (!json_) return write_out(std::string_view(id, 64)) && write_out("\n");
        json_object object;
        add_file(object, input_index);
        object.unsigned_number("line", line).string("id", std::string_view(id, 64));
        return write_out(object.line());
    }

    // Notes the failure for the exit status before writing, so that a failed write cannot lose it.
    // With --json the failure is an object on standard output, in its place among the IDs;
    // otherwise it is text on standard error.
    bool failure(std::size_t input_index, std::uint64_t line, int code, std::string_view message) {
        all_ok_ = false;
        if (json_) {
            json_object object;
            add_file(object, input_index);
            add_line_failure(object, line, code, message);
            return write_out(object.line());
        }
        std::fflush(stdout); // the IDs of earlier lines come first
        if (output_failed()) return false;
        std::string where = show_names_ ? inputs_[input_index].shown_name + ": " : "";
        where += "line " + std::to_string(line) + ": ";
        // The code number is left out for text that is not JSON, where the message says enough;
        // other failures get it before the message.
        if (code != NOSTR_ERROR_EVENT_INVALID_STRUCTURE || message != not_json)
            where += std::to_string(code) + " ";
        print_error("id", where + std::string(message));
        return true;
    }

    bool all_ok() const { return all_ok_; }

  private:
    void add_file(json_object &object, std::size_t input_index) const {
        if (show_names_) object.string("file", inputs_[input_index].shown_name);
    }

    const std::vector<input> &inputs_;
    bool json_;
    bool show_names_;
    bool all_ok_ = true;
};

// Hands lines to the printer, except in an input whose first line is not a
// JSON value: those lines are held (at most max_line_bytes) and, at the end
// of the input, taken as one event when together they are one JSON value,
// else handed over one by one after all.
class line_splitter {
  public:
    explicit line_splitter(id_printer &printer) : printer_(printer) {}

    // Takes the lines in input order and returns false when the printer could not write. A change
    // of input_index is the sign that the previous input has ended, so its held lines are settled
    // before input_ moves on; they would otherwise be reported under the wrong input.
    bool line(const input_line &line) {
        if (line.input_index != input_ || first_) {
            if (!end_of_input()) return false;
            input_ = line.input_index;
            first_ = false;
            // A first line that is one JSON value by itself means one event a line, so nothing is
            // held. A too-long first line has no text to join and is not held either.
            holding_ = !line.too_long && !parse_json_value(line.text);
        }
        // The 1 is for the '\n' added after the text, so held_ stays within max_line_bytes.
        if (holding_ && held_.size() + line.text.size() + 1 <= max_line_bytes) {
            held_lines_.push_back({line.number, held_.size(), line.text.size()});
            held_.append(line.text).push_back('\n');
            return true;
        }
        // The held lines no longer fit, so they are not one event: they go out first, to keep the
        // order, and replay() ends the holding, so later lines of this input pass straight
        // through.
        if (holding_ && !replay()) return false;
        if (line.too_long)
            return printer_.failure(line.input_index, line.number, NOSTR_ERROR_INVALID_INPUT,
                                    "longer than " + std::to_string(max_line_bytes) + " bytes");
        return printer_.event(line.input_index, line.number, line.text);
    }

    // Ends the held lines of the input before the next one, or of the last.
    bool end_of_input() {
        // Nothing is held before the first line or after clear(), so extra calls do no harm;
        // run_id() relies on this.
        if (!holding_) return true;
        if (parse_json_value(held_)) {
            // An event spread over several lines is reported under the number of its first held
            // line.
            std::uint64_t first_line = held_lines_.front().number;
            // event() reads a view of held_, so the buffer is cleared after the call, and the
            // result is kept across it.
            bool ok = printer_.event(input_, first_line, held_);
            clear();
            return ok;
        }
        return replay();
    }

  private:
    struct held_line {
        std::uint64_t number;
        std::size_t offset;
        std::size_t length;
    };

    // Hands over the held lines with their own numbers. The buffer is cleared on failure too, so
    // that the last end_of_input() in run_id() does not print them again.
    bool replay() {
        for (const held_line &held : held_lines_)
            if (!printer_.event(input_, held.number,
                                std::string_view(held_).substr(held.offset, held.length))) {
                clear();
                return false;
            }
        clear();
        return true;
    }

    void clear() {
        holding_ = false;
        held_.clear();
        held_lines_.clear();
    }

    id_printer &printer_;
    std::size_t input_ = 0;
    // input_ starts at 0, which is also the index of the first input, so the change of index
    // cannot show the very first line.
    bool first_ = true;
    bool holding_ = false;
    std::string held_;
    std::vector<held_line> held_lines_;
};

} // namespace

int run_id(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error("id", error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    std::vector<input> inputs = inputs_from(parsed->positionals);
    id_printer printer(inputs, parsed->has(json_option));
    line_splitter splitter(printer);
    line_handlers handlers{[&](const input_line &line) { return splitter.line(line); },
                           [&] {
                               // Held lines belong before the error message: they are settled and
                               // flushed to standard output first.
                               splitter.end_of_input();
                               std::fflush(stdout);
                           }};
    bool inputs_ok = for_each_line("id", inputs, handlers);
    // No further line announces the end of the last input, so it is ended here, before all_ok() is
    // read, since this call may still find a bad line.
    splitter.end_of_input();
    return inputs_ok && printer.all_ok() ? exit_ok : exit_error;
}

} // namespace nostr_tool
