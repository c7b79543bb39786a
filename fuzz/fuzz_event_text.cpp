// Events given as text: nostr_validate_event_text, the batch function and
// nostr_check_event_text agree with each other, refuse every text with a NUL
// in a string, and otherwise give what full validation of the parsed tree
// gives. The text sits in a heap block of exactly its size, so a read past
// its length shows under AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "nip001/text/json_lexical.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

bool only_json_whitespace(const char *p, const char *end) {
    for (; p != end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

// Full validation of the one JSON value of the text, or -30 when it is not one.
int validate_parsed(const char *text, std::size_t size) {
    const char *end = nullptr;
    json_ptr event(cJSON_ParseWithLengthOpts(text, size, &end, false));
    if (!event || end == nullptr || !only_json_whitespace(end, text + size))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return nostr_validate_event(event.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    char *text = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
    FUZZ_REQUIRE(text != nullptr);
    if (size != 0) std::memcpy(text, data, size);

    const int one = nostr_validate_event_text(text, size);
    const int check = nostr_check_event_text(text, size);
    int batch = 12345;
    const std::size_t length = size;
    const char *texts[] = {text};
    FUZZ_REQUIRE(nostr_validate_events(texts, &length, 1, &batch, 1) == 0);

    FUZZ_REQUIRE(batch == one);
    FUZZ_REQUIRE(check == NOSTR_SUCCESS || check == NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    if (check != NOSTR_SUCCESS) {
        FUZZ_REQUIRE(one == NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
        // a text the check refuses holds a NUL (a byte 0 or the escape), or is
        // not JSON by RFC 8259's rules
        FUZZ_REQUIRE(std::memchr(text, 0, size) != nullptr ||
                     std::strstr(std::string(text, size).c_str(), "\\u0000") != nullptr ||
                     !nostr::detail::follows_json_lexically(text, size));
    } else {
        FUZZ_REQUIRE(one == validate_parsed(text, size));
    }
    FUZZ_REQUIRE(std::strcmp(nostr_strerror(one), "Unknown error") != 0);
    std::free(text);
    return 0;
}
