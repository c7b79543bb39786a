// nostr key public: the x-only public key of a secret key.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/nostr.h"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr key public [--sec-file PATH] [--npub] [--json]

Reads a secret key (64 hex characters or an nsec) from the file PATH or else on standard
input and prints its x-only public key as 64 hex characters.

  --sec-file PATH   file holding the secret key (nostr key generate --out)
  --npub            prints the public key as an npub (NIP-19) instead
  --json            prints {"public_key":HEX}, with "npub":NPUB for --npub

Exit status: 0 on success, 2 for a usage error, an unusable key or output
that cannot be written.
)";

// The flag in each entry says whether the option takes a value: --sec-file is followed by a path,
// the other two stand alone.
constexpr option_def options[] = {{"sec-file", true}, {"npub", false}, {json_option, false}};

} // namespace

int run_key_public(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error("key public", error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    // A key typed as an argument would show in process listings and shell history, so any
    // positional is refused, and the message does not repeat it.
    if (!parsed->positionals.empty())
        return usage_error("key public", "reads the key on standard input, not as an argument");

    // Filled from exactly one source: the file when --sec-file is given, otherwise standard input.
    // Both loaders report failure through error, and no output is written before the key is
    // complete.
    secret_key key;
    if (auto path = parsed->value("sec-file")) {
        if (!load_secret_key_file(*path, key, error)) {
            print_error("key public", error);
            return exit_error;
        }
    } else if (!read_secret_key_stdin(key, error)) {
        print_error("key public", error);
        return exit_error;
    }
    unsigned char public_key[32];
    char hex[65];
    // Not every 32-byte value is a valid secp256k1 secret key (zero is not, for one), so a key
    // that was read without trouble can still fail here.
    if (nostr_ec_public_key_from_private_key(key.bytes.data(), public_key) != 0) {
        print_error("key public", "the public key could not be derived");
        return exit_error;
    }
    nostr_bytes_to_hex(public_key, sizeof public_key, hex);
    // The extra byte leaves room for the newline that is added at the end.
    char npub[NOSTR_NIP19_KEY_TEXT_SIZE + 1];
    const bool as_npub = parsed->has("npub");
    // Encoding comes before any output, so a failure here leaves standard output empty.
    if (as_npub && nostr_nip19_encode_key("npub", public_key, npub, sizeof npub) != 0) {
        print_error("key public", "the public key could not be encoded");
        return exit_error;
    }
    if (parsed->has(json_option)) {
        json_object object;
        object.string("public_key", std::string_view(hex, 64));
        if (as_npub) object.string("npub", npub);
        write_out(object.line());
        return exit_ok;
    }
    char *line = as_npub ? npub : hex;
    const std::size_t length = std::strlen(line);
    // The newline replaces the terminating NUL, so line is no C string from here on and the length
    // has to be passed along. For hex, length is 64, the newline lands in hex[64], and 65 bytes
    // are written.
    line[length] = '\n';
    write_out(std::string_view(line, length + 1));
    return exit_ok;
}

} // namespace nostr_tool
