// nostr.json documents of any shape. The first byte picks the name looked up;
// the rest is the body. A document that is accepted gives a 64-digit
// lowercase key and an array of strings; a refused one gives -18 or -19 and
// writes nothing. The check with the body handed over by a fetch callback, in
// pieces, agrees with reading the document directly, and verifying against
// the key found (in either case) succeeds. The detail text of a check is
// "" on success and on failure a line of printable text, cut to the buffer
// given (of a size the first byte picks too) and never written past it.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"

namespace {

constexpr const char *names[] = {"bob", "_", "alice", "x.y-z_0"};
constexpr const char *identifiers[] = {"bob@example.com", "_@example.com", "Alice@example.com",
                                       "x.y-z_0@example.com:8443"};

struct canned {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t piece;
    int calls;

    static int fetch(void *user, const char *url, const nostr_nip05_options *options,
                     nostr_nip05_body *body) {
        auto &self = *static_cast<canned *>(user);
        ++self.calls;
        FUZZ_REQUIRE(std::strncmp(url, "https://example.com", 19) == 0);
        FUZZ_REQUIRE(options->max_response_bytes == NOSTR_NIP05_DEFAULT_MAX_RESPONSE_BYTES);
        for (std::size_t at = 0; at < self.size; at += self.piece) {
            const std::size_t n = self.size - at < self.piece ? self.size - at : self.piece;
            if (nostr_nip05_body_append(body, self.data + at, n) != NOSTR_SUCCESS) break;
        }
        return 200;
    }
};

bool is_lower_hex(const char *key) {
    for (int i = 0; i < 64; ++i)
        if (!((key[i] >= '0' && key[i] <= '9') || (key[i] >= 'a' && key[i] <= 'f'))) return false;
    return key[64] == '\0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t which = data[0] % 4;
    const char *body = reinterpret_cast<const char *>(data + 1);
    const std::size_t len = size - 1;

    fuzz::guarded_bytes key(65, 0xa5);
    cJSON *relays = reinterpret_cast<cJSON *>(&key);
    const int code = nostr_nip05_parse_response(names[which], body, len, key.chars(), &relays);
    FUZZ_REQUIRE(code == NOSTR_SUCCESS || code == NOSTR_ERROR_NIP05_JSON_PARSE_FAILED ||
                 code == NOSTR_ERROR_NIP05_NAME_NOT_FOUND);
    if (code != NOSTR_SUCCESS) {
        FUZZ_REQUIRE(key.untouched_from(0));
        FUZZ_REQUIRE(relays == reinterpret_cast<cJSON *>(&key));
    } else {
        FUZZ_REQUIRE(is_lower_hex(key.chars()));
        FUZZ_REQUIRE(key.guard_intact());
        FUZZ_REQUIRE(cJSON_IsArray(relays));
        const cJSON *relay = nullptr;
        cJSON_ArrayForEach(relay, relays) FUZZ_REQUIRE(cJSON_IsString(relay));
        cJSON_Delete(relays);
    }

    canned response{data + 1, len, 1 + data[0] / 4u, 0};
    char found[65];
    const int looked_up = nostr_nip05_lookup_with_fetch(identifiers[which], nullptr, canned::fetch,
                                                        &response, found, nullptr);
    FUZZ_REQUIRE(response.calls == 1);
    FUZZ_REQUIRE(looked_up == code);
    for (const std::size_t room :
         {std::size_t{NOSTR_NIP05_DETAIL_SIZE}, std::size_t{1} + data[0] % 40u}) {
        fuzz::guarded_bytes detail(room, 0xa5);
        nostr_nip05_options options{};
        options.detail = detail.chars();
        options.detail_size = room;
        char again[65];
        FUZZ_REQUIRE(nostr_nip05_lookup_with_fetch(identifiers[which], &options, canned::fetch,
                                                   &response, again, nullptr) == code);
        FUZZ_REQUIRE(detail.guard_intact());
        const char *text = detail.chars();
        const std::size_t n = strnlen(text, room);
        FUZZ_REQUIRE(n < room);
        FUZZ_REQUIRE((n == 0) == (code == NOSTR_SUCCESS || room == 1));
        for (std::size_t i = 0; i < n; ++i)
            FUZZ_REQUIRE(static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7f);
    }
    if (code != NOSTR_SUCCESS) return 0;
    FUZZ_REQUIRE(std::memcmp(found, key.chars(), 65) == 0);

    std::string upper(found);
    for (char &c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    FUZZ_REQUIRE(nostr_nip05_verify_with_fetch(identifiers[which], upper.c_str(), nullptr,
                                               canned::fetch, &response, nullptr) == NOSTR_SUCCESS);
    upper[0] = upper[0] == '0' ? '1' : '0';
    FUZZ_REQUIRE(nostr_nip05_verify_with_fetch(identifiers[which], upper.c_str(), nullptr,
                                               canned::fetch, &response,
                                               nullptr) == NOSTR_ERROR_NIP05_PUBKEY_MISMATCH);
    return 0;
}
