// nostr relay-list make|read: NIP-65 relay lists (kind 10002).
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "input_lines.hpp"
#include "json_out.hpp"
#include "nostr/nostr.hpp"
#include "output.hpp"
#include "secret.hpp"
#include "time_arg.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] =
    R"(Usage: nostr relay-list make [--write URL]... [--read URL]... [--both URL]...
                             [--created-at SECONDS] [--sec-file PATH]
       nostr relay-list read [FILE...]

make signs a relay list (NIP-65, kind 10002) naming where you publish
(--write), where others should send what is meant for you (--read), or both
(--both), and prints it as one JSON line; publish it with 'nostr publish'.
The key comes from --sec-file, NOSTR_SECRET_KEY or standard input.

read prints, for each kind-10002 event line of the files or standard input,
  {"pubkey":PK,"relays":[{"url":URL,"read":BOOL,"write":BOOL}...]}
passing over tags that are not ws:// or wss:// relays.
Exit status: 0 on success, 2 for a usage error or a line that is not a list.
)";

constexpr option_def make_options[] = {
    {"write", true}, {"read", true}, {"both", true}, {"created-at", true}, {"sec-file", true}};

int run_make(std::span<char *const> args) {
    const std::string_view command = "relay-list make";
    std::string error;
    const auto parsed = parse_args(args, make_options, error);
    if (!parsed) return usage_error(command, error);
    if (!parsed->positionals.empty()) return usage_error(command, "unexpected argument");
    std::vector<nostr::nip65::relay> relays;
    // Each --write, --read or --both adds one entry, in the order given, and the other options are
    // skipped. The two flags come from what the name is not: --write gives read false and write
    // true, --read gives read true and write false, and --both, being neither name, gives true for
    // both. The same URL given twice is kept as two entries here.
    for (const auto &[name, value] : parsed->options) {
        if (name != "write" && name != "read" && name != "both") continue;
        relays.push_back({std::string(value), name != "write", name != "read"});
    }
    if (relays.empty()) return usage_error(command, "name at least one relay");
    // Zero stands for "no time given". parse_time is asked for at least 1, so a time from the
    // command line cannot be mistaken for it.
    std::time_t created_at = 0;
    if (const auto v = parsed->value("created-at")) {
        const auto n = parse_time(*v, std::time(nullptr), 1, max_time_argument);
        if (!n) return usage_error(command, std::string("--created-at needs ") + time_forms);
        created_at = static_cast<std::time_t>(*n);
    }
    // The tags built here are thrown away; the call only tests the URLs. Doing it before the key
    // is loaded makes a bad URL a usage error, without first reading a key from standard input.
    if (!nostr::nip65::tags(relays))
        return usage_error(command, "relays need ws:// or wss:// URLs");
    secret_key key;
    if (!load_secret_key(parsed->value("sec-file"), key, error)) {
        print_error(command, error);
        return exit_error;
    }
    const auto signer = nostr::signer::from(nostr::span32(key.bytes));
    // Without a signer the result is made a failure by hand, so the one test of text below covers
    // a key that gives no signer, a list that could not be created and an event that could not be
    // printed.
    auto event = signer ? nostr::nip65::create(*signer, relays, created_at)
                        : nostr::result<nostr::event>(nostr::status{NOSTR_ERROR_INVALID_INPUT});
    const nostr::json_text text = event ? event->print_unformatted() : nostr::json_text{};
    if (!text) {
        print_error(command, "the list could not be signed");
        return exit_error;
    }
    write_out(text.view());
    write_out("\n");
    return exit_ok;
}

int run_read(std::span<char *const> args) {
    const std::string_view command = "relay-list read";
    std::string error;
    const auto parsed = parse_args(args, {}, error);
    if (!parsed) return usage_error(command, error);
    // Cleared by the first bad line and never set again, so one bad line among many good ones
    // still decides the exit status.
    bool all = true;
    line_handlers handlers;
    // A line that is not a list is reported and returns true, as a good line does, so the lines
    // after it are still read. False comes back only when writing the output failed.
    handlers.on_line = [&](const input_line &line) {
        nostr::json_ptr tree = parse_json_value(line.text);
        // release hands the parsed tree over to the event, so it has one owner and is not freed
        // twice.
        const nostr::event e{nostr::json{tree.release()}};
        // A line that was too long never reaches the parser; it gets a failed result, so it is
        // reported in the same way as a line that is not a list.
        const auto relays = line.too_long ? nostr::result<std::vector<nostr::nip65::relay>>(
                                                nostr::status{NOSTR_ERROR_INVALID_INPUT})
                                          : nostr::nip65::parse(e);
        if (!relays) {
            print_error(command, "line " + std::to_string(line.number) + ": not a relay list");
            all = false;
            return true;
        }
        // The array is put together as text, with a comma before each relay but the first: two
        // relays give [{...},{...}] and none give []. It then goes in through raw, since string
        // would turn it into a quoted JSON string.
        std::string list = "[";
        for (std::size_t i = 0; i < relays->size(); ++i) {
            if (i != 0) list.push_back(',');
            json_object r;
            r.string("url", (*relays)[i].url)
                .boolean("read", (*relays)[i].read)
                .boolean("write", (*relays)[i].write);
            list.append(r.text());
        }
        list.push_back(']');
        json_object o;
        o.string("pubkey", e.pubkey()).raw("relays", list);
        return write_out(o.line());
    };
    const bool read = for_each_line(command, inputs_from(parsed->positionals), handlers);
    if (output_failed()) return exit_error;
    return read && all ? exit_ok : exit_error;
}

} // namespace

int run_relay_list(std::span<char *const> args) {
    const std::string_view sub = args.empty() ? "" : std::string_view(args[0]);
    if (sub == "make") return run_make(args.subspan(1));
    if (sub == "read") return run_read(args.subspan(1));
    if (sub == "--help" || sub == "-h") {
        write_out(help);
        return exit_ok;
    }
    return usage_error("relay-list", "the subcommand is make or read");
}

} // namespace nostr_tool
