// nostr key: the key subcommands.
#include <cstdio>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr key public
       nostr key from-mnemonic [--account N]

  public          reads a secret key (64 hex characters) on standard input
                  and prints its x-only public key
  from-mnemonic   reads a BIP-39 mnemonic, and optionally a passphrase on the
                  next line, on standard input and prints the NIP-06 secret
                  and public key

'nostr key SUBCOMMAND --help' describes a subcommand.
)";

} // namespace

int run_key(std::span<char *const> args) {
    if (args.empty()) return usage_error("key", "needs a subcommand: public or from-mnemonic");
    std::string_view name = args[0];
    if (name == "-h" || name == "--help") {
        std::fputs(help, stdout);
        return exit_ok;
    }
    if (name == "public") return run_key_public(args.subspan(1));
    if (name == "from-mnemonic") return run_key_from_mnemonic(args.subspan(1));
    return usage_error("key", "unknown subcommand; use public or from-mnemonic");
}

} // namespace nostr_tool
