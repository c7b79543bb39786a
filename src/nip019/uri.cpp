// NIP-21 "nostr:" URIs.
#include <string_view>

#include "nostr/nip019.h"
#include "nostr/nostr_common.h"

namespace {

constexpr std::string_view scheme = "nostr:";

// ASCII letters folded to lowercase; other bytes unchanged.
constexpr char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text starts with prefix (lowercase), compared without case; stops
// at the text's NUL.
bool starts_with_folded(const char *text, std::string_view prefix) noexcept {
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (text[i] == '\0' || lower(text[i]) != prefix[i]) return false;
    return true;
}

} // namespace

extern "C" int nostr_nip21_strip_scheme(const char *uri, const char **text) {
    if (uri == nullptr || text == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    if (!starts_with_folded(uri, scheme)) return NOSTR_ERROR_INVALID_INPUT;
    const char *rest = uri + scheme.size();
    if (starts_with_folded(rest, "nsec1")) return NOSTR_ERROR_INVALID_INPUT;
    *text = rest;
    return NOSTR_SUCCESS;
}
