// NIP-21 URIs: "nostr:" in any case, then anything but an nsec; the text
// handed back is the rest of the URI, and whatever of it decodes is never a
// secret key.
#include <strings.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::heap_text uri(data, size);
    const char *rest = nullptr;
    const int rc = nostr_nip21_strip_scheme(uri.c_str(), &rest);
    const bool scheme = uri.length() >= 6 && strncasecmp(uri.c_str(), "nostr:", 6) == 0;
    const bool nsec = scheme && uri.length() >= 11 && strncasecmp(uri.c_str() + 6, "nsec1", 5) == 0;
    FUZZ_REQUIRE((rc == NOSTR_SUCCESS) == (scheme && !nsec));
    if (rc != NOSTR_SUCCESS) {
        FUZZ_REQUIRE(rc == NOSTR_ERROR_INVALID_INPUT && rest == nullptr);
        return 0;
    }
    FUZZ_REQUIRE(rest == uri.c_str() + 6);
    cJSON *entity = nullptr;
    if (nostr_nip19_decode(rest, &entity) == NOSTR_SUCCESS) {
        const nostr::detail::json_ptr owned(entity);
        const char *type = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entity, "type"));
        FUZZ_REQUIRE(type != nullptr && std::string(type) != "nsec");
    }
    return 0;
}
