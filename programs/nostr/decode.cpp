// nostr decode: the entity of a NIP-19 text or nostr: URI, as JSON.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/core.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

// Turns one NIP-19 text, with or without the nostr: scheme, into a line of JSON. The text comes
// from the argument or else from standard input, and both ways meet in print_entity, which strips
// the scheme and sends an nsec to print_nsec. That split keeps a secret key in wiped buffers and
// out of the cJSON tree and stdio's buffer, which the other entities pass through. An nsec given
// as an argument is refused before any decoding.
constexpr std::string_view command = "decode";

constexpr char help[] = R"(Usage: nostr decode [TEXT]

Prints the entity of a NIP-19 text (npub, nsec, note, nprofile, nevent,
naddr) or of a nostr: URI as one line of JSON, {"type":TYPE,"data":...}:

  npub, nsec, note  "data":HEX
  nprofile          "data":{"pubkey":HEX,"relays":[...]}
  nevent            "data":{"id":HEX,"relays":[...],"author":HEX,"kind":N}
                    (author and kind only when the text has them)
  naddr             "data":{"identifier":D,"pubkey":HEX,"kind":N,"relays":[...]}

Without TEXT, one text is read on standard input. An nsec is a secret key:
it is taken only on standard input, never as an argument.
Exit status: 0 on success, 2 for a usage error or a text that is not an entity.
)";

// Longer than any entity text, with room for the scheme and whitespace.
constexpr std::size_t input_capacity = NOSTR_NIP19_MAX_TEXT_LEN + 64;

// Returns a view into text itself, which lets run_decode work out where the text starts in its
// buffer. Nothing but whitespace gives a view with a null data().
std::string_view trim(std::string_view text) {
    constexpr char space[] = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Folds ASCII capitals of text only, so the prefix must be given in lower case: "NSEC1abc" matches
// "nsec1". Text shorter than the prefix does not match.
bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower_prefix[i])
            return false;
    }
    return true;
}

// An nsec is printed from wiped buffers, past stdio's.
int print_nsec(const char *text) {
    secret_key key;
    if (nostr_nip19_decode_key(text, "nsec", key.bytes.data()) != NOSTR_SUCCESS) {
        print_error(command, "the text is not a NIP-19 entity");
        return exit_error;
    }
    // Room for 64 hex digits and the NUL; the view below takes the 64 digits without it.
    secret_text<65> hex;
    nostr_bytes_to_hex(key.bytes.data(), key.bytes.size(), hex.bytes.data());
    json_object object;
    object.string("type", "nsec");
    object.string("data", std::string_view(hex.bytes.data(), 64));
    write_stdout_unbuffered(object.line()); // a failure is reported by finish_output
    return exit_ok;
}

// Needs a NUL-terminated text. entity_text stays at the start of it unless a scheme is there, and
// is then moved past the scheme.
int print_entity(const char *text) {
    const char *entity_text = text;
    if (starts_with_folded(text, "nostr:") &&
        nostr_nip21_strip_scheme(text, &entity_text) != NOSTR_SUCCESS) {
        print_error(command, "a nostr: URI never carries an nsec");
        return exit_error;
    }
    // Has to come before nostr_nip19_decode, whose result is printed through memory that is not
    // wiped.
    if (starts_with_folded(entity_text, "nsec1")) return print_nsec(entity_text);
    cJSON *raw = nullptr;
    const int code = nostr_nip19_decode(entity_text, &raw);
    if (code != NOSTR_SUCCESS) {
        // Running out of memory says nothing about the text, so it keeps its own message.
        print_error(command, code == NOSTR_ERROR_MEMORY_FAILED ? nostr_strerror(code)
                                                               : "the text is not a NIP-19 entity");
        return exit_error;
    }
    const nostr::json_ptr entity(raw);
    const nostr::json_text line(cJSON_PrintUnformatted(entity.get()));
    if (!line) {
        print_error(command, nostr_strerror(NOSTR_ERROR_MEMORY_FAILED));
        return exit_error;
    }
    write_out(line.c_str());
    write_out("\n");
    return exit_ok;
}

} // namespace

int run_decode(std::span<char *const> args) {
    std::string error;
    // The list of options is empty, so the help option is the one option accepted.
    std::optional<parsed_args> parsed = parse_args(args, {}, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    if (parsed->positionals.size() > 1) return usage_error(command, "takes one text");
    if (parsed->positionals.size() == 1) {
        const std::string_view text = parsed->positionals[0];
        // The text is not repeated in any message: it might be a secret.
        if (starts_with_folded(text, "nsec1") || starts_with_folded(text, "nostr:nsec1"))
            return usage_error(command, "an nsec is a secret key: give it on standard input, "
                                        "not as an argument");
        // The copy gives the view its terminating NUL, and the temporary lives until print_entity
        // has returned.
        return print_entity(std::string(text).c_str());
    }
    secret_text<input_capacity> input;
    const read_status status = read_secret_input(STDIN_FILENO, input.bytes.data(),
                                                 input_capacity - 1, input.size, "NIP-19 text: ");
    if (status != read_status::ok) {
        print_error(command,
                    status == read_status::too_long
                        ? "standard input holds more than one NIP-19 text"
                        : std::string("cannot read standard input: ") + std::strerror(errno));
        return exit_error;
    }
    const std::string_view text = trim(input.view());
    // A NUL inside the text would end the C string early, and whatever followed it would be
    // dropped without a word.
    if (text.find('\0') != std::string_view::npos) {
        print_error(command, "the text is not a NIP-19 entity");
        return exit_error;
    }
    // Terminated in place, inside the wiped buffer: the read left room for
    // the NUL after any text.
    const std::size_t start =
        text.empty() ? 0 : static_cast<std::size_t>(text.data() - input.bytes.data());
    // For "  npub1x\n" start is 2 and the size 6, so the NUL lands on index 8, over the newline.
    // Whitespace alone gives start 0 and an empty string, since the trimmed view then has no
    // pointer to subtract from.
    input.bytes[start + text.size()] = '\0';
    return print_entity(input.bytes.data() + start);
}

} // namespace nostr_tool
