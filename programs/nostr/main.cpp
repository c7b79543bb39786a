// nostr: command-line access to libnostr.
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "memory.hpp"
#include "nostr/nostr.h"
#include "output.hpp"
#include "terminal_text.hpp"

namespace {

// Finds the command named by the first argument, runs it with the arguments after it and turns the
// outcome into the exit status. Process-wide settings come first, since they must hold before a
// command writes or parses anything. The library is started only once a name has matched, so help,
// --version and an unknown command work without it. What a command returns passes through
// finish_output, while running out of memory is caught in main and ends in exit_error.
constexpr char usage[] = R"(Usage: nostr COMMAND [OPTIONS]

Commands:
  verify [FILE...]          check events given as JSON lines
  event                     create and sign an event
  key generate              a new secret key (--out FILE, or --print)
  key public                x-only public key of a secret key
  key from-mnemonic         NIP-06 keys of a BIP-39 mnemonic
  key encrypt|decrypt       secret keys under a password (NIP-49 ncryptsec)
  id                        the ID of an event
  encode TYPE               NIP-19 text (npub, nsec, note, nprofile, nevent, naddr)
  decode [TEXT]             the entity of a NIP-19 text or nostr: URI, as JSON
  filter FILTER [FILE...]   the events that match a NIP-01 filter
  nip05 lookup|verify       NIP-05 identifiers (name@domain) over HTTPS
  encrypt --to PUBKEY       encrypt a message (NIP-44, or NIP-04 with --nip04)
  decrypt --from PUBKEY     decrypt a NIP-44 payload (or NIP-04 with --nip04)
  req URL...                events from relays that match a filter
  count URL...              how many events match a filter, per relay (NIP-45)
  fetch TEXT|URL...         the events of nevent, naddr, note, nprofile texts
  publish URL...            send events to relays
  sync URL... --db DIR      reconcile a local store with relays (NIP-77)
  relay serve --db DIR      run a local relay on an LMDB store
  relay info URL            a relay's information document (NIP-11)
  thread [FILE...]          the NIP-10 thread of each event
  http-auth make|check      NIP-98 HTTP Authorization headers
  relay-list make|read      NIP-65 relay lists (where one writes and reads)
  dm send|read|relays       private direct messages (NIP-17) over relays
  wrap --to PUBKEY          gift-wrap an event (NIP-59)
  unwrap                    open gift wraps
  bunker RELAY...           a NIP-46 remote signer for a key

Options:
  --help                    this text
  --version                 the tool's version

'nostr COMMAND --help' describes a command.
)";

// One row of the dispatch table. run gets the arguments after the command's name, and what it
// returns is handed to finish_output as the status.
struct command {
    std::string_view name;
    int (*run)(std::span<char *const>);
};

// Rows are matched by the whole name, so their order does not matter. Subcommands have no rows:
// "key generate" and "key public" both go to run_key, which gets the second word as its first
// argument. The usage text is kept by hand, so a new command needs a line there as well as a row
// here.
constexpr command commands[] = {
    {"verify", nostr_tool::run_verify},
    {"event", nostr_tool::run_event},
    {"key", nostr_tool::run_key},
    {"id", nostr_tool::run_id},
    {"encode", nostr_tool::run_encode},
    {"decode", nostr_tool::run_decode},
    {"filter", nostr_tool::run_filter},
    {"nip05", nostr_tool::run_nip05},
    {"encrypt", nostr_tool::run_encrypt},
    {"decrypt", nostr_tool::run_decrypt},
    {"req", nostr_tool::run_req_command},
    {"count", nostr_tool::run_count},
    {"fetch", nostr_tool::run_fetch},
    {"publish", nostr_tool::run_publish_command},
    {"sync", nostr_tool::run_sync},
    {"relay", nostr_tool::run_relay},
    {"thread", nostr_tool::run_thread},
    {"http-auth", nostr_tool::run_http_auth},
    {"relay-list", nostr_tool::run_relay_list},
    {"dm", nostr_tool::run_dm},
    {"wrap", nostr_tool::run_wrap},
    {"unwrap", nostr_tool::run_unwrap},
    {"bunker", nostr_tool::run_bunker},
};

// Shuts the library down on every way out of main.
struct library_session {
    // The library starts when the object is made, so status has to be checked before anything else
    // is called. The destructor does not look at status.
    int status = nostr_init();
    ~library_session() { nostr_cleanup(); }
};

} // namespace

int main(int argc, char **argv) {
    // With the signal ignored, writing to a closed pipe fails with an error that can be reported,
    // instead of ending the process on the spot.
    nostr_tool::ignore_sigpipe();
    // Placed before any command runs so that the count covers all the cJSON work a command does.
    nostr_tool::count_json_allocation_failures();
    std::span<char *const> args(argv, static_cast<std::size_t>(argc));
    // Also covers an argc of 0, so args[1] below is there to read. Usage goes to stderr with a
    // failure status here, but to standard output with exit_ok when it was asked for.
    if (args.size() < 2) {
        std::fputs(usage, stderr);
        return nostr_tool::exit_error;
    }
    std::string_view name = args[1];
    // These names are tested ahead of the table, so a row called "help" would not be reached.
    if (name == "-h" || name == "--help" || name == "help") {
        nostr_tool::write_out(usage);
        return nostr_tool::finish_output("help", nostr_tool::exit_ok);
    }
    if (name == "--version") {
        nostr_tool::write_out("nostr " NOSTR_TOOL_VERSION "\n");
        return nostr_tool::finish_output("--version", nostr_tool::exit_ok);
    }
    for (const command &cmd : commands) {
        if (cmd.name != name) continue;
        // Made inside the loop but after the name test, so it happens once at most: each path
        // below returns. It sits outside the try block, so the library is still up in the handler
        // and shuts down on return.
        library_session library;
        if (library.status != NOSTR_SUCCESS) {
            nostr_tool::print_error(name, nostr_strerror(library.status));
            return nostr_tool::exit_error;
        }
        // Every command's output is checked here, once it is done.
        try {
            // The command runs to its end before finish_output is entered, as its result is an
            // argument. subspan(2) drops the program and command names: "nostr key generate
            // --print" hands run_key "generate" and "--print".
            return nostr_tool::finish_output(name, cmd.run(args.subspan(2)));
        } catch (const std::bad_alloc &) {
            // This path does not go through finish_output, so what the command had already printed
            // is pushed out here, ahead of the error message.
            std::fflush(stdout);
            nostr_tool::print_error(name, "out of memory");
            return nostr_tool::exit_error;
        }
    }
    // Not repeated when it might be a secret pasted in the wrong place.
    const std::string shown = nostr_tool::looks_like_secret_key(name)
                                  ? nostr_tool::shown_argument(name)
                                  : nostr_tool::terminal_text(name, 100);
    // Must use the same test as the line that chose shown: the quotes go round the name itself,
    // not round the text that replaces a likely secret.
    const char *quote = nostr_tool::looks_like_secret_key(name) ? "" : "'";
    std::fprintf(stderr, "nostr: unknown command %s%s%s\n%s", quote, shown.c_str(), quote, usage);
    return nostr_tool::exit_error;
}
