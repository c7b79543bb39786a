// nostr key encrypt, nostr key decrypt: secret keys under a password (NIP-49).
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/nostr.h"
#include "output.hpp"
#include "password.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

constexpr char encrypt_help[] =
    R"(Usage: nostr key encrypt [--sec-file PATH] [--log-n N] [--key-security 0|1|2]
                         [--password-file PATH] [--json]

Encrypts a secret key (hex, nsec or ncryptsec) from PATH or standard input
under a password and prints it as an ncryptsec (NIP-49). The password is
asked for twice at the terminal, with echo off, unless --password-file (or
the variable NOSTR_PASSWORD_FILE) names a file whose first line it is.

  --log-n N          scrypt cost, 2^N rounds and 2^N KiB of memory: 1 to 22
                     (default 16: 64 MiB, about a tenth of a second)
  --key-security B   0: the key was handled unencrypted before; 1: it was
                     not; 2: not tracked (the default)
  --password-file P  the password is the first line of P
  --json             prints {"ncryptsec":TEXT,"log_n":N,"key_security":B}

Exit status: 0 on success, 2 for a usage error, an unusable key or password.
)";

constexpr char decrypt_help[] =
    R"(Usage: nostr key decrypt [--password-file PATH] [--nsec] [--json] [NCRYPTSEC]

Decrypts an ncryptsec (NIP-49), given as the argument or on standard input,
and prints the secret key as 64 hex characters (an nsec with --nsec). The
password is asked for at the terminal, with echo off, unless --password-file
(or the variable NOSTR_PASSWORD_FILE) names a file whose first line it is.

  --json   prints {"secret_key":HEX,"key_security":B,"log_n":N}, with
           "nsec" for --nsec

Exit status: 0 on success, 2 for a usage error, a wrong password or a text
that is not an ncryptsec.
)";

// The flag tells whether the option takes a value, as "sec-file" does and the JSON switch does
// not.
constexpr option_def encrypt_options[] = {{"sec-file", true},
                                          {"log-n", true},
                                          {"key-security", true},
                                          {"password-file", true},
                                          {json_option, false}};
constexpr option_def decrypt_options[] = {
    {"password-file", true}, {"nsec", false}, {json_option, false}};

} // namespace

// Settles the options first, then reads the key, then the password, so that a usage error is found
// before a secret is asked for. Usage errors go through usage_error(); later failures print their
// reason and return exit_error.
int run_key_encrypt(std::span<char *const> args) {
    const std::string_view command = "key encrypt";
    std::string error;
    const auto parsed = parse_args(args, encrypt_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(encrypt_help);
        return exit_ok;
    }
    // The key is not taken as an argument, so a leftover word is refused rather than ignored.
    if (!parsed->positionals.empty())
        return usage_error(command, "reads the key from --sec-file or standard input");
    // Holds the default unless the option is given. The range check on the option also keeps the
    // value fit for the narrowing cast in the nostr_nip49_encrypt() call.
    std::int64_t log_n = NOSTR_NIP49_DEFAULT_LOG_N;
    if (const auto v = parsed->value("log-n")) {
        const auto n = parse_integer(*v, 1, NOSTR_NIP49_MAX_LOG_N);
        if (!n) return usage_error(command, "--log-n needs a number from 1 to 22");
        log_n = *n;
    }
    // The default says that the handling of the key was not tracked, which is the value 2 of
    // --key-security.
    std::int64_t security = NOSTR_NIP49_KEY_UNKNOWN;
    if (const auto v = parsed->value("key-security")) {
        const auto n = parse_integer(*v, 0, 2);
        if (!n) return usage_error(command, "--key-security needs 0, 1 or 2");
        security = *n;
    }

    secret_key key;
    const auto sec_file = parsed->value("sec-file");
    // Exactly one source is read: the file when --sec-file is given, otherwise standard input.
    // Both fill error on failure, which is printed as it is.
    if (!(sec_file ? load_secret_key_file(*sec_file, key, error)
                   : read_secret_key_stdin(key, error))) {
        print_error(command, error);
        return exit_error;
    }
    password_text password;
    // The true asks for the password twice: a typing mistake here would otherwise lock the key
    // under a password nobody knows. Decryption passes false, since a mistake there just fails.
    if (!read_password(parsed->value("password-file"), "new password: ", true, password, error)) {
        print_error(command, error);
        return exit_error;
    }
    char text[NOSTR_NIP49_TEXT_SIZE];
    const int rc = nostr_nip49_encrypt(key.bytes.data(), password.bytes.data(), password.size,
                                       static_cast<unsigned>(log_n), static_cast<int>(security),
                                       text, sizeof text);
    if (rc != NOSTR_SUCCESS) {
        // The cost and the security value were checked above, so invalid input is reported as a
        // fault of the password.
        print_error(command, rc == NOSTR_ERROR_INVALID_INPUT ? "the password is not UTF-8 text"
                                                             : nostr_strerror(rc));
        return exit_error;
    }
    if (parsed->has(json_option)) {
        json_object object;
        object.string("ncryptsec", text);
        object.number("log_n", log_n);
        // Written with the values that were used, so the defaults show up here too when the
        // options were absent.
        object.number("key_security", security);
        write_out(object.line());
        return exit_ok;
    }
    print_out("%s\n", text);
    return exit_ok;
}

// Takes the ncryptsec from the argument or standard input, trims and measures it, and then asks
// for the password. The key it recovers is shown as hex or as an nsec, plain or in a JSON object.
int run_key_decrypt(std::span<char *const> args) {
    const std::string_view command = "key decrypt";
    std::string error;
    const auto parsed = parse_args(args, decrypt_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(decrypt_help);
        return exit_ok;
    }
    if (parsed->positionals.size() > 1) return usage_error(command, "takes one ncryptsec");
    // Declared outside the branch because text may be a view into it and is used until the copy is
    // made.
    secret_text<1024> input;
    std::string_view text;
    if (!parsed->positionals.empty()) {
        text = parsed->positionals[0];
    } else {
        if (read_secret_input(STDIN_FILENO, input, "ncryptsec: ") != read_status::ok) {
            print_error(command, "cannot read an ncryptsec on standard input");
            return exit_error;
        }
        text = input.view();
    }
    // Cuts blanks and the line end around the text: for " abc\n" first is 1 and last is 3, which
    // gives 3 characters. Text that is all blanks has no first position and becomes empty, as
    // subtracting from npos would make no sense.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    text =
        first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
    // The size constant has to cover the NUL as well, so a text of exactly that size is already
    // too long. This bounds the copy below, and comes before the password prompt so that nobody
    // types one for nothing.
    if (text.size() >= NOSTR_NIP49_TEXT_SIZE) {
        print_error(command, "the input is not an ncryptsec");
        return exit_error;
    }
    // Filled with zeros, so the copied text is NUL-terminated without a further step; a view need
    // not be.
    char copy[NOSTR_NIP49_TEXT_SIZE] = {};
    text.copy(copy, text.size());
    password_text password;
    if (!read_password(parsed->value("password-file"), "password: ", false, password, error)) {
        print_error(command, error);
        return exit_error;
    }
    secret_key key;
    // Filled by the decryption from what the ncryptsec carries, and reported with --json.
    int security = 0;
    unsigned log_n = 0;
    const int rc = nostr_nip49_decrypt(copy, password.bytes.data(), password.size, key.bytes.data(),
                                       &security, &log_n);
    if (rc != NOSTR_SUCCESS) {
        // A wrong password and a damaged text give the same code, so the message has to name both.
        print_error(command, rc == NOSTR_ERROR_NIP49_WRONG_PASSWORD
                                 ? "wrong password (or a damaged ncryptsec)"
                                 : nostr_strerror(rc));
        return exit_error;
    }
    // The longer form is the hex one: 64 digits and a newline at index 64 need 65 bytes. The extra
    // byte makes room for it beside the NIP-19 size.
    secret_text<NOSTR_NIP19_KEY_TEXT_SIZE + 1> shown;
    const bool as_nsec = parsed->has("nsec");
    if (as_nsec) {
        if (nostr_nip19_encode_key("nsec", key.bytes.data(), shown.bytes.data(),
                                   shown.bytes.size()) != 0) {
            print_error(command, "the key could not be encoded");
            return exit_error;
        }
        // The encoder leaves a NUL-terminated text and no length, so the length is measured here;
        // for hex it is fixed at 64.
        shown.size = std::strlen(shown.bytes.data());
    } else {
        nostr_bytes_to_hex(key.bytes.data(), key.bytes.size(), shown.bytes.data());
        shown.size = 64;
    }
    if (parsed->has(json_option)) {
        // This object holds the secret key in its buffer, which its destructor wipes on return.
        json_object object;
        if (as_nsec)
            object.string("nsec", shown.view());
        else
            object.string("secret_key", shown.view());
        object.number("key_security", security);
        object.number("log_n", log_n);
        write_out(object.line());
        return exit_ok;
    }
    // The newline replaces the terminating NUL, so from here on the buffer is used by length
    // alone: a hex key is written as 65 bytes in one call.
    shown.bytes[shown.size] = '\n';
    write_out(std::string_view(shown.bytes.data(), shown.size + 1));
    return exit_ok;
}

} // namespace nostr_tool
