// nostr id: the ID of an event.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "internal/json.hpp"
#include "line_reader.hpp"
#include "nostr/nostr.h"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr id

Reads one event as JSON (on any number of lines) on standard input and prints
its ID: the SHA-256 of its canonical serialization, as 64 hex characters.
The event is not validated, and its id and sig members are not needed; an
event that repeats one of its member names, or holds \u0000 in a string, is
refused.
Exit status: 0 on success, 2 for a usage error or input that is not an event.
)";

enum class read_status { ok, too_long, error };

read_status read_all(int fd, std::string &text) {
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read_status::error;
        if (got == 0) return read_status::ok;
        if (text.size() + static_cast<std::size_t>(got) > max_line_bytes)
            return read_status::too_long;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// The one JSON value of text, whitespace around it allowed.
nostr::detail::json_ptr parse_one_value(const std::string &text) {
    const char *end = nullptr;
    nostr::detail::json_ptr value(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
    if (!value || end == nullptr) return nullptr;
    std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) return nullptr;
    return value;
}

} // namespace

int run_id(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, {}, error);
    if (!parsed) return usage_error("id", error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    if (!parsed->positionals.empty())
        return usage_error("id", "reads the event on standard input, not as an argument");

    std::string text;
    read_status status = read_all(STDIN_FILENO, text);
    if (status == read_status::error) {
        print_error("id", std::string("cannot read standard input: ") + std::strerror(errno));
        return exit_error;
    }
    if (status == read_status::too_long) {
        print_error("id", "the event is longer than " + std::to_string(max_line_bytes) + " bytes");
        return exit_error;
    }
    // A parsed tree would hold the string cut at the NUL, and so the ID of
    // another event than the one other readers see.
    if (nostr_check_event_text(text.data(), text.size()) != NOSTR_SUCCESS) {
        print_error("id", "the event holds a NUL character (\\u0000) in a string");
        return exit_error;
    }
    nostr::detail::json_ptr event = parse_one_value(text);
    if (!event) {
        print_error("id", "standard input is not one JSON value");
        return exit_error;
    }
    char id[65];
    int rc = nostr_event_compute_id(event.get(), id);
    if (rc != NOSTR_SUCCESS) {
        print_error("id",
                    std::to_string(rc) + " " + nostr_strerror(rc) +
                        (rc == NOSTR_ERROR_EVENT_INVALID_STRUCTURE
                             ? " (pubkey, created_at, kind, tags or content missing or repeated)"
                             : ""));
        return exit_error;
    }
    std::printf("%s\n", id);
    return std::fflush(stdout) == 0 ? exit_ok : exit_error;
}

} // namespace nostr_tool
