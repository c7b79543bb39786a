// nostr encode: NIP-19 texts of keys, event IDs and links.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "key_args.hpp"
#include "nostr/nostr.hpp"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

// Builds a NIP-19 text from a type and its options. run_encode finds the type's row in the rule
// table and has misfit compare the options with it, which is what lets later code read required
// options without testing them. An nsec then goes its own way through encode_nsec, from a file or
// standard input to secret buffers and unbuffered output. The other types become an entity in
// entity_of and then a string, with the nostr: scheme in front on request.
constexpr std::string_view command = "encode";

constexpr char help[] = R"(Usage: nostr encode npub --pubkey KEY
       nostr encode nsec [--sec-file PATH]
       nostr encode note --id ID
       nostr encode nprofile --pubkey KEY [--relay URL]...
       nostr encode nevent --id ID [--relay URL]... [--author KEY] [--kind N]
       nostr encode naddr --pubkey KEY --kind N [--identifier D] [--relay URL]...

Prints the NIP-19 text of a key, an event ID or a link to a profile, an event
or an addressable event.

  --pubkey KEY      public key: 64 hex characters or an npub
  --id ID           event ID: 64 hex characters or a note
  --author KEY      the event's author, as --pubkey
  --kind N          0 to 4294967295
  --identifier D    the d tag of the addressable event; default empty
  --relay URL       a relay where the entity may be found; repeat for more
                    (each at most 255 bytes of UTF-8)
  --sec-file PATH   file holding the secret key, 64 hex characters or an nsec
  --uri             prints a nostr: URI (NIP-21); not for nsec

nsec reads the secret key from --sec-file or else from standard input (at a
terminal with echo off), never from the command line.
Exit status: 0 on success, 2 for a usage error or values that cannot be encoded.
)";

constexpr option_def options[] = {
    {"pubkey", true}, {"id", true},         {"author", true},   {"kind", true},
    {"relay", true},  {"identifier", true}, {"sec-file", true}, {"uri", false},
};

// Both lists are searched by listed, so names are separated by exactly one space. A required
// option must stand in allowed too; otherwise misfit would refuse it when given and miss it when
// absent, and the type could not be encoded at all.
struct type_rule {
    std::string_view type;
    std::string_view required; // options that must be given, space-separated
    std::string_view allowed;  // every option the type takes, space-separated
};

// nsec requires nothing because without sec-file the key is read from standard input. Its row has
// no uri, and that alone makes misfit refuse --uri for a secret key.
constexpr type_rule rules[] = {
    {"npub", "pubkey", "pubkey uri"},
    {"nsec", "", "sec-file"},
    {"note", "id", "id uri"},
    {"nprofile", "pubkey", "pubkey relay uri"},
    {"nevent", "id", "id relay author kind uri"},
    {"naddr", "pubkey kind", "pubkey kind identifier relay uri"},
};

// Compares whole words: for "pubkey kind" and "kind" it tries "pubkey", drops 7 characters and
// then matches. The last word has no space after it, so end is npos and substr takes the rest. An
// empty list holds no name.
bool listed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t end = list.find(' ');
        if (list.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

// Checks the options against the type's rule; a message when they do not fit.
std::optional<std::string> misfit(const parsed_args &args, const type_rule &rule) {
    // Options the type does not take are reported before missing ones, so note with --pubkey and
    // no --id says that note does not take --pubkey.
    for (const auto &[name, value] : args.options)
        if (!listed(rule.allowed, name))
            return std::string(rule.type) + " does not take --" + std::string(name);
    // Walks the option table, not the rule, so the first gap in table order is named: naddr
    // without pubkey and kind asks for --pubkey.
    for (const option_def &def : options)
        if (listed(rule.required, def.name) && !args.has(def.name))
            return std::string(rule.type) + " needs --" + std::string(def.name);
    return std::nullopt;
}

int encode_nsec(const parsed_args &args) {
    std::string error;
    secret_key key;
    const std::optional<std::string_view> path = args.value("sec-file");
    // A given path is the one source tried; when the file fails, standard input is not read in its
    // place.
    if (!(path ? load_secret_key_file(*path, key, error) : read_secret_key_stdin(key, error))) {
        print_error(command, error);
        return exit_error;
    }
    secret_text<NOSTR_NIP19_KEY_TEXT_SIZE + 1> line;
    if (nostr_nip19_encode_key("nsec", key.bytes.data(), line.bytes.data(), line.bytes.size()) !=
        0) {
        print_error(command, "the secret key could not be encoded");
        return exit_error;
    }
    // The newline replaces the terminating NUL. With a key text size of n, the text fills bytes 0
    // to n-2 and byte n-1 ends the line, so one write of n bytes sends it all.
    line.bytes[NOSTR_NIP19_KEY_TEXT_SIZE - 1] = '\n';
    line.size = NOSTR_NIP19_KEY_TEXT_SIZE;
    write_stdout_unbuffered(line.view()); // a failure is reported by finish_output
    return exit_ok;
}

// Copies the option views into strings that the entity can own; without --relay the list is empty.
std::vector<std::string> relays_of(const parsed_args &args) {
    std::vector<std::string> relays;
    for (std::string_view relay : args.values("relay"))
        relays.emplace_back(relay);
    return relays;
}

// The entity the options describe; nothing, with error set, for a value
// that is refused.
std::optional<nostr::nip19::entity> entity_of(std::string_view type, const parsed_args &args,
                                              std::string &error) {
    // The three lookups share one error string. An option that was not given must leave it empty,
    // because a note has no pubkey and would otherwise be refused at the check below.
    std::optional<bytes32> pubkey = public_key_option(args, "pubkey", error);
    std::optional<bytes32> id = event_id_option(args, "id", error);
    std::optional<bytes32> author = public_key_option(args, "author", error);
    std::optional<std::uint32_t> kind;
    if (auto text = args.value("kind")) {
        auto n = parse_integer(*text, 0, UINT32_MAX);
        if (n)
            kind = static_cast<std::uint32_t>(*n);
        else
            error = "--kind needs a number from 0 to 4294967295";
    }
    // The error text, not an empty optional, marks failure: author and kind may be absent for
    // nevent. The dereferences below rest on misfit having made sure that each type's required
    // options were given.
    if (!error.empty()) return std::nullopt;
    if (type == "npub") return nostr::nip19::npub{*pubkey};
    if (type == "note") return nostr::nip19::note{*id};
    if (type == "nprofile") return nostr::nip19::nprofile{*pubkey, relays_of(args)};
    if (type == "nevent") return nostr::nip19::nevent{*id, relays_of(args), author, kind};
    // What is left here is naddr, since run_encode admits the types of the rule table and sends
    // nsec elsewhere. A missing --identifier becomes an empty string.
    return nostr::nip19::naddr{std::string(args.value("identifier").value_or("")), *pubkey, *kind,
                               relays_of(args)};
}

} // namespace

int run_encode(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    if (parsed->positionals.size() != 1)
        return usage_error(command, "needs one type: npub, nsec, note, nprofile, nevent or naddr");
    const std::string_view type = parsed->positionals[0];
    const type_rule *rule = nullptr;
    for (const type_rule &r : rules)
        if (r.type == type) rule = &r;
    if (rule == nullptr)
        return usage_error(command, "the type is not npub, nsec, note, nprofile, nevent or naddr");
    if (auto message = misfit(*parsed, *rule)) return usage_error(command, *message);
    // Must branch off before entity_of, which has no case for nsec: it would fall through to the
    // naddr return and dereference an empty pubkey.
    if (type == "nsec") return encode_nsec(*parsed);

    std::optional<nostr::nip19::entity> entity = entity_of(type, *parsed, error);
    if (!entity) return usage_error(command, error);
    std::optional<std::string> text = nostr::nip19::encode(*entity);
    if (!text) {
        print_error(command, "cannot be encoded: a relay or identifier is longer than 255 bytes "
                             "or not UTF-8, or the text would pass 5000 characters");
        return exit_error;
    }
    write_out((parsed->has("uri") ? "nostr:" : "") + *text + "\n");
    return exit_ok;
}

} // namespace nostr_tool
