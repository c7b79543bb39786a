/*
 * Opens the named inputs one after another and hands their non-blank lines to the caller's on_line
 * handler, with the index of the input, the line number and the bytes read so far. An input that
 * fails is reported after the before_error handler has run, and the next one is then tried, unless
 * standard output has failed. The text given to a handler is a view that lasts for that call, so a
 * handler that needs it later must copy it.
 */
#include "input_lines.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "cli.hpp"
#include "line_reader.hpp"
#include "output.hpp"

namespace nostr_tool {

namespace {

// Owns the descriptor of a named file and closes it at the end of the scope, but leaves standard
// input open, since it did not open it. A failed open leaves fd() negative, which the caller must
// check.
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

// False when, the earlier lines' results written, nobody reads the output any
// more: then nothing more is reported or read.
bool report(std::string_view command, const line_handlers &handlers, const input &in,
            const char *what, int errno_value) {
    if (handlers.before_error) handlers.before_error();
    if (output_failed()) return false;
    print_error(command,
                std::string(what) + " " + in.shown_name + ": " + std::strerror(errno_value));
    return true;
}

} // namespace

std::vector<input> inputs_from(std::span<const std::string_view> names) {
    std::vector<input> inputs;
    for (std::string_view name : names)
        inputs.push_back(
            {std::string(name), name == "-" ? "(standard input)" : shown_argument(name)});
    if (inputs.empty()) inputs.push_back({"-", "(standard input)"});
    return inputs;
}

bool is_blank(std::string_view line) {
    // An empty line gives npos too and so counts as blank, as does the lone '\r' that a CRLF file
    // leaves.
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool for_each_line(std::string_view command, const std::vector<input> &inputs,
                   const line_handlers &handlers) {
    bool all_read = true;
    std::uint64_t bytes_before = 0;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const input &in = inputs[index];
        input_file file(in.name);
        if (file.fd() < 0) {
            all_read = false;
            // errno is passed by value, so what before_error does cannot change the reason that is
            // printed.
            if (!report(command, handlers, in, "cannot open", errno)) return false;
            continue;
        }
        line_reader reader(file.fd());
        std::string_view text;
        for (;;) {
            line_reader::status status = reader.next(text);
            if (status == line_reader::status::end) break;
            if (status == line_reader::status::error) {
                all_read = false;
                if (!report(command, handlers, in, "cannot read", reader.errno_value()))
                    return false;
                break;
            }
            bool too_long = status == line_reader::status::too_long;
            // Tested before is_blank(), because the emptied text would look blank and the line
            // would be skipped without a report.
            if (too_long)
                text = {};
            else if (is_blank(text))
                continue;
            if (!handlers.on_line({index, reader.line_number(), too_long, text,
                                   bytes_before + reader.bytes_read()}))
                return all_read;
        }
        // Reached after a read error as well, so the part that was read counts. After a first
        // input of 1000 bytes, 200 bytes into the second are passed on as 1200.
        bytes_before += reader.bytes_read();
    }
    return all_read;
}

} // namespace nostr_tool
