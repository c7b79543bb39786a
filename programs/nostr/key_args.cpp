/*
 * Turns command-line text into the 32 bytes of a public key or an event ID. The two parsers differ
 * just in the NIP-19 type they accept, and the two option functions add the lookup and the error
 * message on top of them. is_nsec() stands apart: it tells whether a text is a secret key and
 * wipes its working copies.
 */
#include "key_args.hpp"

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

namespace nostr_tool {

namespace {

std::optional<bytes32> parse_hex_or(std::string_view text, const char *type) {
    // The C functions read NUL-terminated texts; one with a NUL inside is refused.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string copy(text);
    bytes32 bytes{};
    // The length test keeps shorter and longer hex out; text that fails here still gets its chance
    // as NIP-19 below.
    if (copy.size() == 64 && nostr_hex_to_bytes(copy.c_str(), bytes.data(), bytes.size()) == 0)
        return bytes;
    // The expected type is passed along, so that an npub is not taken where a note is wanted.
    if (nostr_nip19_decode_key(copy.c_str(), type, bytes.data()) == NOSTR_SUCCESS) return bytes;
    return std::nullopt;
}

// Nothing is returned both for an absent option and for a refused value; error is set just for the
// second, so the caller should pass it in empty to tell them apart.
std::optional<bytes32> option_value(const parsed_args &args, std::string_view name,
                                    std::string &error, const char *type,
                                    std::optional<bytes32> (*parse)(std::string_view)) {
    std::optional<std::string_view> text = args.value(name);
    if (!text) return std::nullopt;
    std::optional<bytes32> bytes = parse(*text);
    if (!bytes) error = "--" + std::string(name) + " needs 64 hex characters or " + type;
    return bytes;
}

} // namespace

std::optional<bytes32> parse_public_key(std::string_view text) {
    return parse_hex_or(text, "npub");
}

std::optional<bytes32> parse_event_id(std::string_view text) {
    return parse_hex_or(text, "note");
}

bool is_nsec(std::string_view text) {
    // The size constant counts the NUL, so a text of any other length cannot be an nsec, and one
    // that passes fits copy with its terminator.
    if (text.size() != NOSTR_NIP19_KEY_TEXT_SIZE - 1) return false;
    // The text and its bytes are a secret key when this is true.
    char copy[NOSTR_NIP19_KEY_TEXT_SIZE];
    bytes32 key{};
    text.copy(copy, text.size());
    copy[text.size()] = '\0';
    const bool found = nostr_nip19_decode_key(copy, "nsec", key.data()) == NOSTR_SUCCESS;
    // Wiped whatever the answer, before the return, because the result alone is needed.
    nostr::secure_wipe(copy, sizeof copy);
    nostr::secure_wipe(key.data(), key.size());
    return found;
}

std::optional<bytes32> public_key_option(const parsed_args &args, std::string_view name,
                                         std::string &error) {
    return option_value(args, name, error, "an npub", parse_public_key);
}

std::optional<bytes32> event_id_option(const parsed_args &args, std::string_view name,
                                       std::string &error) {
    return option_value(args, name, error, "a note", parse_event_id);
}

} // namespace nostr_tool
