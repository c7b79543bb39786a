// nostr key from-mnemonic: NIP-06 keys of a BIP-39 mnemonic.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/nostr.h"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr key from-mnemonic [--account N] [--no-check] [--json]

Reads a BIP-39 mnemonic on the first line of standard input and an optional
passphrase on the second, and prints the NIP-06 secret key and x-only public
key at m/44'/1237'/N'/0/0 as hex, then as nsec and npub (NIP-19).

  --account N   the account N, 0 to 2147483647; default 0
  --no-check    derives a key even when the words are not a valid BIP-39
                English mnemonic (unknown words, or a checksum word that does
                not match: a mistyped word gives another key)
  --json        prints {"secret_key":HEX,"public_key":HEX,"nsec":NSEC,
                "npub":NPUB}

Words may be separated by any white space; the passphrase is used as typed.
Both are normalized to NFKD, as BIP-39 says.
Exit status: 0 on success, 2 for a usage error or an unusable mnemonic.
)";

// The flag says whether the option takes a value: --account does, the other two are switches.
constexpr option_def options[] = {{"account", true}, {"no-check", false}, {json_option, false}};

constexpr std::uint32_t hardened = NOSTR_BIP32_HARDENED;
// Mnemonic and passphrase together; the longest mnemonic takes 216 bytes.
constexpr std::size_t input_capacity = 4096;

// Cuts the first line off rest and returns it without its '\n' and without one '\r' before that.
// From "a b\r\npw\n" it returns "a b" and leaves "pw\n". Without a newline it returns everything
// and leaves rest empty, and a call on an empty rest returns an empty line, which is how a missing
// passphrase becomes an empty one.
std::string_view next_line(std::string_view &rest) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The text must be shorter than input_capacity, which is not checked here. It holds for the lines
// passed in, as they come from buffers read with a limit of 4095 bytes, so the NUL lands at index
// 4095 at the latest.
void copy_terminated(std::string_view text, secret_text<input_capacity> &out) {
    text.copy(out.bytes.data(), text.size());
    out.size = text.size();
    out.bytes[out.size] = '\0';
}

// Reads the two lines: from a terminal with one prompt each, else from the
// whole of standard input.
bool read_mnemonic_input(secret_text<input_capacity> &mnemonic,
                         secret_text<input_capacity> &passphrase, std::string &error) {
    // One byte less than the capacity, so that a NUL fits after either line.
    secret_text<input_capacity> input;
    read_status status = read_secret_input(STDIN_FILENO, input.bytes.data(), input_capacity - 1,
                                           input.size, "mnemonic: ");
    // Taken with the status: the isatty() below sets errno on its own.
    int read_errno = errno;
    bool terminal = isatty(STDIN_FILENO) == 1;
    secret_text<input_capacity> second;
    // Only a terminal gets the second read and prompt; piped input already holds both lines in the
    // first buffer. A failed first read skips the prompt and keeps its own status and errno for
    // the messages below.
    if (status == read_status::ok && terminal) {
        status = read_secret_input(STDIN_FILENO, second.bytes.data(), input_capacity - 1,
                                   second.size, "passphrase (empty for none): ");
        read_errno = errno;
    }
    if (status == read_status::too_long) {
        error = "standard input is longer than a mnemonic and a passphrase";
        return false;
    }
    if (status == read_status::error) {
        error = std::string("cannot read standard input: ") + std::strerror(read_errno);
        return false;
    }
    std::string_view rest = input.view();
    copy_terminated(next_line(rest), mnemonic);
    // On a terminal the passphrase comes from the second buffer; otherwise rest still holds what
    // followed the mnemonic's line.
    if (terminal) rest = second.view();
    copy_terminated(next_line(rest), passphrase);
    // Blank lines at the end pass, but a third line with text is refused: a mnemonic split over
    // several lines would otherwise lose words or have some taken as the passphrase.
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        error = "standard input holds more than a mnemonic and a passphrase";
        return false;
    }
    return true;
}

} // namespace

// Runs in stages that each return on failure: options, the two lines of input, the checks of the
// words, the derivation, the NIP-19 texts and last the output. Usage errors are found before
// standard input is read, and nothing but the help goes to standard output until every value is
// ready.
int run_key_from_mnemonic(std::span<char *const> args) {
    constexpr std::string_view command = "key from-mnemonic";
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    if (!parsed->positionals.empty())
        return usage_error(command, "reads the mnemonic on standard input, not as an argument");
    std::uint32_t account = 0;
    if (auto text = parsed->value("account")) {
        // Hardened BIP-32 indexes start at 2^31, so an account must stay below that; the limit
        // also makes the cast to 32 bits lossless.
        auto n = parse_integer(*text, 0, hardened - 1);
        if (!n) return usage_error(command, "--account needs a number from 0 to 2147483647");
        account = static_cast<std::uint32_t>(*n);
    }

    secret_text<input_capacity> mnemonic;
    secret_text<input_capacity> passphrase;
    if (!read_mnemonic_input(mnemonic, passphrase, error)) {
        print_error(command, error);
        return exit_error;
    }
    // The library's one rule for typed words; the tool checks them itself
    // only to say what is wrong.
    const bool check = !parsed->has("no-check");
    // The normalized words serve the checks below only; the derivation gets the mnemonic as it was
    // typed. Normalizing also happens with --no-check, so text that fails here is refused in
    // either case.
    secret_text<input_capacity> words;
    if (nostr_bip39_mnemonic_normalize(mnemonic.bytes.data(), words.bytes.data(), input_capacity) !=
        0) {
        print_error(command, "the mnemonic is not UTF-8 text, or is too long");
        return exit_error;
    }
    // Comes before the checksum test so that a wrong count or an unknown word is reported as such
    // and not as a checksum that does not match.
    if (check && nostr_bip39_mnemonic_validate(words.bytes.data()) != 0) {
        print_error(command, "the mnemonic is not 12, 15, 18, 21 or 24 words of the BIP-39 "
                             "English list (--no-check derives a key anyway)");
        return exit_error;
    }
    if (check && nostr_bip39_mnemonic_check(words.bytes.data()) != 0) {
        print_error(command, "the mnemonic's checksum does not match its words, so a word is "
                             "wrong (--no-check derives a key anyway)");
        return exit_error;
    }
    secret_key secret;
    unsigned char public_key[32];
    // The flag carries --no-check into the library call, since the conditions above only skip this
    // function's own checks.
    if (nostr_nip06_key_from_mnemonic(mnemonic.bytes.data(), passphrase.bytes.data(), account,
                                      check ? 0u : NOSTR_NIP06_NO_CHECK, secret.bytes.data(),
                                      public_key) != 0) {
        print_error(command, "the keys could not be derived (a passphrase must be UTF-8 text)");
        return exit_error;
    }
    secret_text<NOSTR_NIP19_KEY_TEXT_SIZE> nsec;
    char npub[NOSTR_NIP19_KEY_TEXT_SIZE];
    if (nostr_nip19_encode_key("nsec", secret.bytes.data(), nsec.bytes.data(), nsec.bytes.size()) !=
            0 ||
        nostr_nip19_encode_key("npub", public_key, npub, sizeof npub) != 0) {
        print_error(command, "the keys could not be encoded");
        return exit_error;
    }
    if (parsed->has(json_option)) {
        // 64 digits and a NUL. The size member is not set here, so the view below is built with an
        // explicit length of 64.
        secret_text<65> secret_hex;
        char public_hex[65];
        nostr_bytes_to_hex(secret.bytes.data(), 32, secret_hex.bytes.data());
        nostr_bytes_to_hex(public_key, 32, public_hex);
        json_object object;
        object.string("secret_key", std::string_view(secret_hex.bytes.data(), 64));
        object.string("public_key", std::string_view(public_hex, 64));
        object.string("nsec", std::string_view(nsec.bytes.data(), 63));
        object.string("npub", npub);
        write_stdout_unbuffered(object.line());
        return exit_ok;
    }
    // "secret key: " + 64 hex + "\npublic key: " + 64 hex + "\nnsec: " + 63 + "\nnpub: " + 63 +
    // "\n"
    secret_text<320> out;
    // Each offset is the sum of the parts before it: 12 + 64 = 76, + 13 = 89, + 64 = 153, + 7 =
    // 160, + 63 = 223, + 7 = 230, + 63 = 293. Changing a label means changing its length and every
    // later offset. The parts go in front to back, so that a NUL put after 64 hex digits is
    // covered by the next label.
    char *p = out.bytes.data();
    std::memcpy(p, "secret key: ", 12);
    nostr_bytes_to_hex(secret.bytes.data(), 32, p + 12);
    std::memcpy(p + 76, "\npublic key: ", 13);
    nostr_bytes_to_hex(public_key, 32, p + 89);
    std::memcpy(p + 153, "\nnsec: ", 7);
    std::memcpy(p + 160, nsec.bytes.data(), 63);
    std::memcpy(p + 223, "\nnpub: ", 7);
    std::memcpy(p + 230, npub, 63);
    p[293] = '\n';
    // The newline at index 293 is the last byte, so the unused end of the 320-byte buffer is not
    // written.
    out.size = 294;
    write_stdout_unbuffered(out.view()); // a failure is reported by finish_output
    return exit_ok;
}

} // namespace nostr_tool
