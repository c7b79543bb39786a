// nostr http-auth make|check: NIP-98 Authorization headers.
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "output.hpp"
#include "secret.hpp"
#include "time_arg.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr http-auth make --url URL --method METHOD [--body-file FILE]
                        [--created-at SECONDS] [--sec-file PATH]
       nostr http-auth check --url URL --method METHOD [--body-file FILE]
                        [--window SECONDS] [--now SECONDS] [HEADER]

make signs a NIP-98 authorization event (kind 27235) for a request of METHOD
on URL, with the SHA-256 of FILE's bytes in a payload tag when --body-file is
given, and prints the value of the Authorization header: "Nostr <base64>".
The key comes from --sec-file, NOSTR_SECRET_KEY or standard input.

check reads an Authorization value (HEADER, or one line of standard input)
and checks it against the request: the event (ID, signature), its kind, its
created_at within --window seconds of now (default 60), the URL exactly, the
method exactly and, with --body-file, the payload hash. It prints the
signer's public key (hex) when every check passes.
Exit status: 0 on success; 1 when a check failed (the reason on standard
error); 2 for a usage error or a file that cannot be read.
)";

constexpr option_def make_options[] = {
    {"url", true}, {"method", true}, {"body-file", true}, {"created-at", true}, {"sec-file", true}};
// The same request options as make, but --window and --now in place of --created-at and
// --sec-file: a check needs no key.
constexpr option_def check_options[] = {
    {"url", true}, {"method", true}, {"body-file", true}, {"window", true}, {"now", true}};

bool read_file(std::string_view path, std::string &out) {
    // Binary mode keeps the bytes as they are on disk. The payload hash is taken over them, so a
    // translated line ending would change it.
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// --url, --method and --body-file, shared by both subcommands.
struct request_args {
    std::string url, method;
    // Empty when no --body-file was given. An empty file gives a body of length 0, which is not
    // the same thing.
    std::optional<std::string> body;
};

// Returns exit_ok with out filled, or the exit status after it has printed the reason, so that the
// callers can return the code as it stands.
int request_of(std::string_view command, const parsed_args &args, request_args &out) {
    const auto url = args.value("url");
    const auto method = args.value("method");
    // An empty value is refused like a missing one.
    if (!url || !method || url->empty() || method->empty())
        return usage_error(command, "--url and --method are needed");
    out.url = *url;
    out.method = *method;
    if (const auto file = args.value("body-file")) {
        // Creates the string before the read, so that read_file has something to fill and an empty
        // file still counts as a body.
        out.body.emplace();
        if (!read_file(*file, *out.body)) {
            print_error(command, "cannot read the body file");
            return exit_error;
        }
    }
    return exit_ok;
}

int run_make(std::span<char *const> args) {
    const std::string_view command = "http-auth make";
    std::string error;
    const auto parsed = parse_args(args, make_options, error);
    if (!parsed) return usage_error(command, error);
    if (!parsed->positionals.empty()) return usage_error(command, "unexpected argument");
    request_args r;
    if (const int rc = request_of(command, *parsed, r); rc != exit_ok) return rc;
    // Stays 0 when --created-at is not given. The option accepts times from 1, so a user cannot
    // give this value.
    std::time_t created_at = 0;
    if (const auto v = parsed->value("created-at")) {
        const auto n = parse_time(*v, std::time(nullptr), 1, max_time_argument);
        if (!n) return usage_error(command, std::string("--created-at needs ") + time_forms);
        created_at = static_cast<std::time_t>(*n);
    }
    secret_key key;
    // The arguments and the body file have been dealt with by now, so a mistake in them is
    // reported before a key is asked for.
    if (!load_secret_key(parsed->value("sec-file"), key, error)) {
        print_error(command, error);
        return exit_error;
    }
    const auto signer = nostr::signer::from(nostr::span32(key.bytes));
    if (!signer) {
        print_error(command, "the secret key cannot be used");
        return exit_error;
    }
    auto event = nostr::nip98::create(
        *signer, r.url, r.method, r.body ? std::optional<std::string_view>(*r.body) : std::nullopt,
        created_at);
    // Carries the status of a failed create over into the result of header, so the one check below
    // covers both steps and prints the message of the step that failed.
    auto header = event ? nostr::nip98::header(*event) : nostr::result<std::string>(event.status());
    if (!header) {
        print_error(command, header.status().message());
        return exit_error;
    }
    write_out(*header);
    write_out("\n");
    return exit_ok;
}

int run_check(std::span<char *const> args) {
    const std::string_view command = "http-auth check";
    std::string error;
    const auto parsed = parse_args(args, check_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->positionals.size() > 1) return usage_error(command, "takes one HEADER at most");
    request_args r;
    if (const int rc = request_of(command, *parsed, r); rc != exit_ok) return rc;
    nostr::nip98::request req;
    req.url = r.url;
    req.method = r.method;
    if (r.body) req.body = *r.body;
    if (const auto v = parsed->value("window")) {
        // The upper limit is 365 days, 31536000 seconds, which fits a long even where that has 32
        // bits. 0 is allowed.
        const auto n = parse_integer(*v, 0, 86400 * 365);
        if (!n) return usage_error(command, "--window needs seconds from 0");
        req.window = static_cast<long>(*n);
    }
    if (const auto v = parsed->value("now")) {
        // When --now is absent, req.now keeps the default of the request type, as req.window does
        // without --window.
        const auto n = parse_integer(*v, 1, 999'999'999'999'999);
        if (!n) return usage_error(command, "--now needs seconds since 1970, from 1");
        req.now = static_cast<std::time_t>(*n);
    }
    std::string value;
    if (!parsed->positionals.empty()) {
        value = parsed->positionals[0];
    } else if (!std::getline(std::cin, value)) {
        return usage_error(command, "no header given");
    }
    // A line pasted or piped with a CRLF ending keeps its carriage return after getline; it is not
    // part of the header value.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    // A whole header line is taken too.
    if (value.size() > 14 && (value.compare(0, 14, "Authorization:") == 0 ||
                              value.compare(0, 14, "authorization:") == 0))
        value.erase(0, value.find_first_not_of(' ', 14));
    auto event = nostr::nip98::check_header(value, req);
    if (!event) {
        // The number in brackets is the library's error code, so a script can tell the failed
        // checks apart without reading the text.
        print_error(command, std::string(event.status().message()) + " (" +
                                 std::to_string(event.code()) + ")");
        return exit_invalid;
    }
    write_out(event->pubkey());
    write_out("\n");
    return exit_ok;
}

} // namespace

int run_http_auth(std::span<char *const> args) {
    // An empty argument list gives an empty name, which matches no subcommand and ends in the
    // usage error.
    const std::string_view sub = args.empty() ? "" : std::string_view(args[0]);
    // The subcommand's own name is cut off, so its parser sees just options and positionals.
    if (sub == "make") return run_make(args.subspan(1));
    if (sub == "check") return run_check(args.subspan(1));
    if (sub == "--help" || sub == "-h") {
        write_out(help);
        return exit_ok;
    }
    return usage_error("http-auth", "the subcommand is make or check");
}

} // namespace nostr_tool
