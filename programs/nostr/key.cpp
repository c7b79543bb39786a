// nostr key: the key subcommands.
#include <cstdio>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"

namespace nostr_tool {

namespace {

// Shown for -h or --help in place of a subcommand; the subcommands take their own --help.
constexpr char help[] =
    R"(Usage: nostr key generate (--out FILE | --print) [--mnemonic [--words 12|24]]
       nostr key public [--sec-file PATH]
       nostr key from-mnemonic [--account N]
       nostr key encrypt [--sec-file PATH] [--log-n N] [--password-file PATH]
       nostr key decrypt [--password-file PATH] [NCRYPTSEC]

  generate        makes a new secret key (or a NIP-06 key and its mnemonic)
                  and writes it to a 0600 file or prints it
  public          reads a secret key (hex or nsec) from a file or
                  standard input and prints its x-only public key
  from-mnemonic   reads a BIP-39 mnemonic, and optionally a passphrase on the
                  next line, on standard input and prints the NIP-06 secret
                  and public key
  encrypt         encrypts a secret key under a password (NIP-49 ncryptsec)
  decrypt         decrypts an ncryptsec back to the secret key

'nostr key SUBCOMMAND --help' describes a subcommand.
)";

} // namespace

// Picks the subcommand by its first argument and returns that function's exit status unchanged.
int run_key(std::span<char *const> args) {
    // Must come before args[0] is read, which an empty span does not have.
    if (args.empty())
        return usage_error(
            "key", "needs a subcommand: generate, public, from-mnemonic, encrypt or decrypt");
    std::string_view name = args[0];
    // Looked for in the first place alone: in "generate --help" the option is passed on to
    // run_key_generate().
    if (name == "-h" || name == "--help") {
        std::fputs(help, stdout);
        return exit_ok;
    }
    // The subcommand's name is cut off, so "public --sec-file k" reaches run_key_public() as
    // "--sec-file k". The names must match exactly, with no abbreviations or change of case.
    if (name == "generate") return run_key_generate(args.subspan(1));
    if (name == "public") return run_key_public(args.subspan(1));
    if (name == "from-mnemonic") return run_key_from_mnemonic(args.subspan(1));
    if (name == "encrypt") return run_key_encrypt(args.subspan(1));
    if (name == "decrypt") return run_key_decrypt(args.subspan(1));
    // Reached when no name matched; a new subcommand needs a branch above and a place in both
    // messages and the help.
    return usage_error(
        "key", "unknown subcommand; use generate, public, from-mnemonic, encrypt or decrypt");
}

} // namespace nostr_tool
