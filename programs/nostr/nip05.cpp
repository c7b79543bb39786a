// nostr nip05: looks up and verifies NIP-05 identifiers over HTTPS.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "key_args.hpp"
#include "nostr/core.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"
#include "terminal_text.hpp"

namespace nostr_tool {

namespace {

// Answers two questions about a NIP-05 identifier: which key it lists, and whether it lists a
// given key. run_nip05 picks the subcommand and parses the arguments, read_options fills the
// library's options, and lookup or verify makes a single library call and reports its code. That
// code decides everything after it: status_of derives the exit status from it, and the text and
// JSON forms describe the same result. The library's detail text lands in a buffer owned by the
// subcommand, which must outlive the call.
constexpr char help[] = R"(Usage: nostr nip05 lookup [OPTIONS] NAME@DOMAIN
       nostr nip05 verify [OPTIONS] NAME@DOMAIN PUBKEY

  lookup   fetches https://DOMAIN/.well-known/nostr.json?name=NAME and prints
           the public key listed for NAME (64 hex characters), then the
           relays listed for that key, one a line
  verify   checks that NAME@DOMAIN lists PUBKEY (64 hex characters or an
           npub) and prints "valid", or "invalid: " and the reason

Options:
  --ca-file FILE             trust the certificate authorities in FILE (PEM)
                             in place of the system's (or of those that
                             SSL_CERT_FILE and SSL_CERT_DIR name, as for wss://)
  --timeout SECONDS          time allowed for the whole request (default 10)
  --connect-timeout SECONDS  time allowed to connect (default 5)
  --max-size BYTES           largest response accepted (default 262144)
  --json                     one JSON object on standard output, whatever the
                             outcome: {"identifier":ID,"pubkey":HEX,
                             "relays":[...]} for lookup, {"identifier":ID,
                             "pubkey":HEX,"valid":true|false} for verify, and
                             "code", "message" and "detail" when the check
                             failed

A failure is named by its code and in words: which certificate, redirect,
HTTP status, size, time-out or DNS failure it was, or what is wrong with
the document. Names are compared as the NIP writes them, in lowercase: an
entry "Bob" is not the name bob. Redirects are not followed. _@DOMAIN is the domain's own identifier.
Exit status: 0 when the key is found (lookup) or matches (verify), 1 when
the name is not listed or, for verify, lists another key, 2 for a usage
error, an invalid identifier or a failed request.
)";

// One table serves both subcommands. All but the JSON flag are read in read_options; that flag is
// looked up in run_nip05 and passed on.
constexpr option_def options[] = {{"ca-file", true},
                                  {"timeout", true},
                                  {"connect-timeout", true},
                                  {"max-size", true},
                                  {json_option, false}};

// Reads the options shared by both subcommands; false after a usage error.
bool read_options(const parsed_args &parsed, std::string_view command, nostr_nip05_options &out,
                  char (&detail)[NOSTR_NIP05_DETAIL_SIZE], int &status) {
    // Clears every field first, so an option that was not given keeps its empty value, which is
    // how the library is left to its own default.
    out = {};
    out.detail = detail;
    // detail is a reference to an array, so sizeof gives its full size; with a plain char pointer
    // it would give the size of the pointer.
    out.detail_size = sizeof detail;
    // Option values are tails of argv strings, so they end with a NUL.
    if (auto text = parsed.value("ca-file")) out.ca_file = text->data();
    // Pairs each option with the field it sets, so both time limits share one range check and one
    // message.
    const struct {
        const char *name;
        long *field;
    } seconds[] = {{"timeout", &out.timeout_ms}, {"connect-timeout", &out.connect_timeout_ms}};
    for (const auto &[name, field] : seconds)
        if (auto text = parsed.value(name)) {
            // The option is in seconds and the field in milliseconds: "10" becomes 10000. The cap
            // of 3600 keeps the product at 3600000, which fits even a 32-bit long, and 0 is
            // refused.
            auto n = parse_integer(*text, 1, 3600);
            if (!n) {
                status = usage_error(command, std::string("--") + name +
                                                  " needs a number of seconds from 1 to 3600");
                return false;
            }
            *field = static_cast<long>(*n) * 1000;
        }
    if (auto text = parsed.value("max-size")) {
        // 1LL << 30 is 1073741824, which fits a 32-bit size_t, so the cast below loses nothing.
        auto n = parse_integer(*text, 1, 1LL << 30);
        if (!n) {
            status = usage_error(command, "--max-size needs a number of bytes from 1 to 2^30");
            return false;
        }
        out.max_response_bytes = static_cast<std::size_t>(*n);
    }
    return true;
}

// -19 and -20 answer the question; every other failure leaves it open.
bool is_verdict(int code) {
    // Used both for the exit status and for what verify prints, so the word "invalid" and
    // exit_invalid go together.
    return code == NOSTR_ERROR_NIP05_NAME_NOT_FOUND || code == NOSTR_ERROR_NIP05_PUBKEY_MISMATCH;
}

// Keeps "the answer is no" apart from "there is no answer": -19 gives exit_invalid, while a
// time-out or a bad certificate gives exit_error, so a script can tell when to try again.
int status_of(int code) {
    if (code == NOSTR_SUCCESS) return exit_ok;
    return is_verdict(code) ? exit_invalid : exit_error;
}

// An empty detail is left out rather than written as "". The text goes in as it is, since it
// becomes a JSON string; failure_text, meant for people to read, passes it through terminal_text.
void add_failure(json_object &object, int code, const char *detail) {
    object.number("code", code).string("message", nostr_strerror(code));
    if (*detail != '\0') object.string("detail", detail);
}

// "CODE MESSAGE: DETAIL", the detail saying which failure of its code it was.
std::string failure_text(int code, const char *detail) {
    std::string text = std::to_string(code) + " " + nostr_strerror(code);
    if (*detail != '\0') text += std::string(": ") + terminal_text(detail);
    return text;
}

int lookup(const parsed_args &parsed, bool json) {
    constexpr std::string_view command = "nip05 lookup";
    if (parsed.positionals.size() != 1) return usage_error(command, "needs NAME@DOMAIN");
    nostr_nip05_options opts;
    // Starts empty because the failure helpers test its first byte; if the library writes no
    // detail, they must not read uninitialised memory.
    char detail[NOSTR_NIP05_DETAIL_SIZE] = "";
    int status = exit_error;
    // On false, read_options has already reported the error and put the exit status in status.
    if (!read_options(parsed, command, opts, detail, status)) return status;
    const std::string identifier(parsed.positionals[0]);
    char key[NOSTR_PUBLIC_KEY_HEX_LEN + 1];
    cJSON *relays = nullptr;
    const int code = nostr_nip05_lookup(identifier.c_str(), &opts, key, &relays);
    // Takes the list over only after the call, which sets relays through its address. From here on
    // each return frees it, and relays is just a borrowed pointer.
    const nostr::json_ptr owned(relays);
    if (json) {
        json_object object;
        object.string("identifier", identifier);
        if (code == NOSTR_SUCCESS) {
            // Printed before anything is written, so running out of memory leaves no partial
            // object on standard output. raw() then adds the text as a JSON array, not as a quoted
            // string.
            const nostr::json_text list(cJSON_PrintUnformatted(relays));
            if (!list) {
                print_error(command, nostr_strerror(NOSTR_ERROR_MEMORY_FAILED));
                return exit_error;
            }
            object.string("pubkey", key).raw("relays", list.c_str());
        } else {
            add_failure(object, code, detail);
        }
        // A failed lookup also gets its object on standard output, with code and message in place
        // of pubkey and relays; the exit status still tells the outcomes apart.
        write_out(object.line());
        return status_of(code);
    }
    if (code != NOSTR_SUCCESS) {
        print_error(command, failure_text(code, detail));
        return status_of(code);
    }
    // After a failed write the rest is skipped, here and in the loop below. The function still
    // returns exit_ok, because main hands the status to finish_output, where the output is
    // checked.
    if (write_out(key)) write_out("\n");
    const cJSON *relay = nullptr;
    cJSON_ArrayForEach(relay, relays) {
        if (!write_out(cJSON_GetStringValue(relay)) || !write_out("\n")) break;
    }
    return exit_ok;
}

int verify(const parsed_args &parsed, bool json) {
    constexpr std::string_view command = "nip05 verify";
    if (parsed.positionals.size() != 2) return usage_error(command, "needs NAME@DOMAIN PUBKEY");
    nostr_nip05_options opts;
    char detail[NOSTR_NIP05_DETAIL_SIZE] = "";
    int status = exit_error;
    if (!read_options(parsed, command, opts, detail, status)) return status;
    const std::optional<bytes32> expected = parse_public_key(parsed.positionals[1]);
    if (!expected) return usage_error(command, "PUBKEY must be 64 hex characters or an npub");
    char key[NOSTR_PUBLIC_KEY_HEX_LEN + 1];
    // Whether the user gave hex or an npub, the library and the JSON object get the same hex form.
    nostr_bytes_to_hex(expected->data(), expected->size(), key);
    const std::string identifier(parsed.positionals[0]);
    const int code = nostr_nip05_verify(identifier.c_str(), key, &opts, nullptr);
    if (json) {
        json_object object;
        object.string("identifier", identifier).string("pubkey", key);
        // "valid" appears only when the question was answered. After a DNS failure, say, it is
        // absent instead of false, and code and message tell why.
        if (code == NOSTR_SUCCESS || is_verdict(code)) object.boolean("valid", code == 0);
        if (code != NOSTR_SUCCESS) add_failure(object, code, detail);
        write_out(object.line());
        return status_of(code);
    }
    if (code == NOSTR_SUCCESS) {
        write_out("valid\n");
    } else if (is_verdict(code)) {
        // A mismatch is an answer, so it is printed as output, for example "invalid: -20 " and the
        // message. Other failures go to print_error.
        print_out("invalid: %s\n", failure_text(code, detail).c_str());
    } else {
        print_error(command, failure_text(code, detail));
    }
    return status_of(code);
}

} // namespace

int run_nip05(std::span<char *const> args) {
    if (args.empty()) return usage_error("nip05", "needs a subcommand: lookup or verify");
    const std::string_view name = args[0];
    if (name == "-h" || name == "--help") {
        write_out(help);
        return exit_ok;
    }
    if (name != "lookup" && name != "verify")
        return usage_error("nip05", "unknown subcommand; use lookup or verify");
    const std::string_view command = name == "lookup" ? "nip05 lookup" : "nip05 verify";
    std::string error;
    // subspan(1) drops the subcommand's name, so positionals[0] is the identifier in both
    // functions.
    std::optional<parsed_args> parsed = parse_args(args.subspan(1), options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    const bool json = parsed->has(json_option);
    // Other names were refused above, so whatever is not lookup is verify.
    return name == "lookup" ? lookup(*parsed, json) : verify(*parsed, json);
}

} // namespace nostr_tool
