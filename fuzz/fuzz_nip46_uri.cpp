// bunker:// and nostrconnect:// texts of any shape. A parsed text has a known
// type, at least one ws:// or wss:// relay and, for nostrconnect://, a secret;
// written out again it parses to the same key, relays and values.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.hpp"

namespace {

bool same(const char *a, const char *b) {
    return (a == nullptr && b == nullptr) ||
           (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    nostr_nip46_uri *uri = nullptr;
    const int rc = nostr_nip46_uri_parse(reinterpret_cast<const char *>(data), size, &uri);
    FUZZ_REQUIRE(rc == NOSTR_SUCCESS || rc == NOSTR_ERROR_NIP46_INVALID_URI);
    FUZZ_REQUIRE((rc == NOSTR_SUCCESS) == (uri != nullptr));
    if (uri == nullptr) return 0;
    FUZZ_REQUIRE(uri->type == NOSTR_NIP46_BUNKER || uri->type == NOSTR_NIP46_NOSTRCONNECT);
    FUZZ_REQUIRE(uri->relay_count > 0);
    for (std::size_t i = 0; i < uri->relay_count; ++i)
        FUZZ_REQUIRE(std::strncmp(uri->relays[i], "ws://", 5) == 0 ||
                     std::strncmp(uri->relays[i], "wss://", 6) == 0);
    FUZZ_REQUIRE(uri->type == NOSTR_NIP46_BUNKER ||
                 (uri->secret != nullptr && uri->secret[0] != 0));
    char *text = nullptr;
    FUZZ_REQUIRE(nostr_nip46_uri_format(uri, &text) == NOSTR_SUCCESS);
    nostr_nip46_uri *back = nullptr;
    const int again = nostr_nip46_uri_parse(text, std::strlen(text), &back);
    // Escaping can only lengthen a text already near the limit.
    FUZZ_REQUIRE(again == NOSTR_SUCCESS || std::strlen(text) > NOSTR_NIP46_MAX_URI_LEN);
    if (back != nullptr) {
        FUZZ_REQUIRE(back->type == uri->type);
        FUZZ_REQUIRE(std::memcmp(back->pubkey, uri->pubkey, 32) == 0);
        FUZZ_REQUIRE(back->relay_count == uri->relay_count);
        for (std::size_t i = 0; i < uri->relay_count; ++i)
            FUZZ_REQUIRE(std::strcmp(back->relays[i], uri->relays[i]) == 0);
        FUZZ_REQUIRE(same(back->secret, uri->secret) && same(back->perms, uri->perms) &&
                     same(back->name, uri->name) && same(back->url, uri->url) &&
                     same(back->image, uri->image));
    }
    nostr_nip46_uri_free(back);
    std::free(text);
    nostr_nip46_uri_free(uri);
    return 0;
}
