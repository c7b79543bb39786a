// nostr wrap, nostr unwrap: gift wraps (NIP-59) of any event, made and opened
// locally, without relays.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "key_args.hpp"
#include "nostr/nostr.hpp"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

constexpr char wrap_help[] =
    R"(Usage: nostr wrap --to PUBKEY... [--kind K] [--content TEXT] [--sec-file PATH]

Makes a rumor (an unsigned event, kind K, default 1) of the secret key's
public key with the content from --content or else standard input, seals it
with that key and gift-wraps it (NIP-59) for each --to key (hex or npub),
each under a fresh one-time key: one kind-1059 event a line.
The secret key comes from --sec-file or NOSTR_SECRET_KEY, or from standard
input when --content is given.
Exit status: 0 on success, 2 for a usage error or an unusable key.
)";

constexpr char unwrap_help[] =
    R"(Usage: nostr unwrap [--sec-file PATH] < WRAPS

Opens each gift wrap (NIP-59) of standard input (JSON lines) with the secret
key and prints {"sender":HEX,"rumor":EVENT} for each: the key that sealed it,
which is the rumor's author. A wrap that does not open gives a line on
standard error naming the layer that failed (wrap, seal, rumor, or a seal
signed by someone else than the rumor's author).
The secret key comes from --sec-file or NOSTR_SECRET_KEY.
Exit status: 0 when every wrap opened, 1 when some did not, 2 for a usage
error or an unusable key.
)";

// --to may be repeated, and run_wrap reads its values as a list.
constexpr option_def wrap_options[] = {
    {"to", true}, {"kind", true}, {"content", true}, {"sec-file", true}};
constexpr option_def unwrap_options[] = {{"sec-file", true}};

} // namespace

int run_wrap(std::span<char *const> args) {
    const std::string_view command = "wrap";
    std::string error;
    const auto parsed = parse_args(args, wrap_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(wrap_help);
        return exit_ok;
    }
    if (!parsed->positionals.empty()) return usage_error(command, "unexpected argument");
    std::vector<bytes32> recipients;
    // Parses every recipient before the key is loaded or anything is printed, so a mistyped key
    // late in the list leaves no partial output. A key given twice is kept twice and gets two
    // wraps.
    for (const std::string_view v : parsed->values("to")) {
        const auto key = parse_public_key(v);
        if (!key) return usage_error(command, "--to needs 64 hex characters or an npub");
        recipients.push_back(*key);
    }
    if (recipients.empty()) return usage_error(command, "--to PUBKEY is needed");
    int kind = 1;
    if (const auto v = parsed->value("kind")) {
        const auto k = parse_integer(*v, 0, 65535);
        if (!k) return usage_error(command, "--kind needs a number from 0 to 65535");
        kind = static_cast<int>(*k);
    }
    const auto content_option = parsed->value("content");
    const auto file = parsed->value("sec-file");
    // Standard input can hold the content or the key, not both. Without this check the key would
    // be read from the stream that carries the content.
    if (!content_option && !file && !secret_key_in_environment())
        return usage_error(command, "the content is on standard input: give the key with "
                                    "--sec-file or NOSTR_SECRET_KEY");
    secret_key key;
    if (!load_secret_key(file, key, error)) {
        print_error(command, error);
        return exit_error;
    }
    // The stream buffer iterators skip no white space, so the content is taken byte for byte: the
    // output of "echo hi" gives three characters, the newline included. An empty --content ""
    // counts as given and does not read standard input.
    std::string content(content_option.value_or(""));
    if (!content_option) content.assign(std::istreambuf_iterator<char>(std::cin), {});
    // The rumor is unsigned and needs just the public key; the secret key comes in when the rumor
    // is sealed.
    const auto author = nostr::public_key(nostr::span32(key.bytes));
    if (!author) {
        print_error(command, "the secret key cannot be used");
        return exit_error;
    }
    // Made once, so all recipients get the same rumor; only the seal and the wrap around it are
    // made anew for each of them.
    const auto rumor = nostr::nip59::rumor(*author, kind, content);
    if (!rumor) {
        print_error(command, std::string("the rumor cannot be made: ") + rumor.status().message());
        return exit_error;
    }
    for (const bytes32 &to : recipients) {
        const auto wrap = nostr::nip59::gift_wrap(*rumor, nostr::span32(key.bytes), to);
        // Wraps are printed as they are made. If the third of five fails, two lines are already
        // out and the exit status is the error.
        if (!wrap) {
            print_error(command, std::string("cannot wrap: ") + wrap.status().message());
            return exit_error;
        }
        const nostr::json_text text = wrap->print_unformatted();
        if (!text || !print_out("%s\n", text.c_str())) return exit_error;
    }
    return exit_ok;
}

int run_unwrap(std::span<char *const> args) {
    const std::string_view command = "unwrap";
    std::string error;
    const auto parsed = parse_args(args, unwrap_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(unwrap_help);
        return exit_ok;
    }
    if (!parsed->positionals.empty())
        return usage_error(command, "reads the wraps on standard input");
    const auto file = parsed->value("sec-file");
    // The key must not come from standard input here, because reading it would use up the wraps.
    if (!file && !secret_key_in_environment())
        return usage_error(command, "the wraps are on standard input: give the key with "
                                    "--sec-file or NOSTR_SECRET_KEY");
    secret_key key;
    if (!load_secret_key(file, key, error)) {
        print_error(command, error);
        return exit_error;
    }
    int status = exit_ok;
    std::string line;
    std::uint64_t number = 0;
    while (std::getline(std::cin, line)) {
        // Counts blank lines as well, so the number in a message is the line's place in the input.
        ++number;
        // getline removes the newline but not a carriage return, so an empty line of a CRLF file
        // arrives as "\r" and is skipped as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const nostr::json_ptr wrap(cJSON_ParseWithLength(line.data(), line.size()));
        const auto opened = nostr::nip59::unwrap(wrap.get(), nostr::span32(key.bytes));
        if (!opened) {
            print_error(command,
                        "line " + std::to_string(number) + ": " + opened.status().message());
            // One wrap that does not open does not stop the others. The status is not set back by
            // later successes, so the exit code tells of the failure after the whole input has
            // been read.
            status = exit_invalid;
            continue;
        }
        const nostr::json_text rumor = opened->rumor.print_unformatted();
        if (!rumor) return exit_error;
        json_object object;
        object.string("sender", nostr::to_hex(opened->sender));
        // The rumor is JSON text already, so it goes in raw; added as a string it would come out
        // quoted and escaped.
        object.raw("rumor", rumor.c_str());
        // Written inside the loop, so each result is output before the next line is read. A failed
        // write ends the command at once, unlike a failed wrap.
        if (!write_out(object.line())) return exit_error;
    }
    return status;
}

} // namespace nostr_tool
