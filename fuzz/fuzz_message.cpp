// Protocol messages of arbitrary text, read as sent by a client and by a
// relay: every result is one of the documented codes, a parsed message builds
// into a text that parses back into the same typed form, and building that
// form again gives the same text.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_text;

// The message codes run downwards, from NOSTR_ERROR_MESSAGE_NOT_ARRAY at the top to
// NOSTR_ERROR_MESSAGE_BAD_FILTER at the bottom, hence the reversed look of the range. A parse code
// added below the last one fails here until the range is widened.
bool is_parse_code(int code) {
    return code == NOSTR_SUCCESS || code == NOSTR_ERROR_MEMORY_FAILED ||
           (code <= NOSTR_ERROR_MESSAGE_NOT_ARRAY && code >= NOSTR_ERROR_MESSAGE_BAD_FILTER);
}

std::string printed(const cJSON *item) {
    if (item == nullptr) return "(none)";
    json_text text(cJSON_PrintUnformatted(item));
    FUZZ_REQUIRE(text != nullptr);
    return text.get();
}

std::string text_of(const char *s) {
    return s == nullptr ? "(null)" : s;
}

// The two messages come from separate parses, so their pointers differ; strings are compared by
// content and trees by their printed text.
void same_form(const nostr_message &a, const nostr_message &b) {
    FUZZ_REQUIRE(a.type == b.type && a.from == b.from);
    FUZZ_REQUIRE(text_of(a.subscription_id) == text_of(b.subscription_id));
    FUZZ_REQUIRE(text_of(a.event_id) == text_of(b.event_id));
    FUZZ_REQUIRE(text_of(a.message) == text_of(b.message));
    FUZZ_REQUIRE(a.accepted == b.accepted && a.reason == b.reason);
    FUZZ_REQUIRE(a.count == b.count && a.approximate == b.approximate);
    FUZZ_REQUIRE(printed(a.event) == printed(b.event));
    FUZZ_REQUIRE(printed(a.filters) == printed(b.filters));
}

// The built text is copied and then released with cJSON_free, so callers own nothing but the
// returned string.
std::string build(const nostr_message &m) {
    char *text = nullptr;
    FUZZ_REQUIRE(nostr_message_build(&m, &text) == NOSTR_SUCCESS);
    std::string out = text;
    cJSON_free(text);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    for (int from : {NOSTR_FROM_CLIENT, NOSTR_FROM_RELAY}) {
        nostr_message m{};
        // An empty input is passed as "", so the parser gets a valid pointer even if data is null.
        const int code = nostr_message_parse(size == 0 ? "" : text, size, from, &m);
        FUZZ_REQUIRE(is_parse_code(code));
        if (code != NOSTR_SUCCESS) {
            // A failed parse must leave the message without a tree, which is why this path can go
            // on to the other direction without a release.
            FUZZ_REQUIRE(m.tree == nullptr && m.type == 0);
            continue;
        }
        FUZZ_REQUIRE(m.from == from && m.type >= NOSTR_MESSAGE_EVENT &&
                     m.type <= NOSTR_MESSAGE_NOTICE);
        // The filters accepted by the parser must also pass the public validator one by one.
        if (m.filters != nullptr)
            for (const cJSON *f = m.filters->child; f != nullptr; f = f->next)
                FUZZ_REQUIRE(nostr_filter_validate(f) == NOSTR_SUCCESS);

        // The input is not compared with the built text directly. Instead the typed forms must
        // agree, and a second build must reproduce the first text exactly.
        const std::string built = build(m);
        nostr_message again{};
        FUZZ_REQUIRE(nostr_message_parse(built.data(), built.size(), from, &again) ==
                     NOSTR_SUCCESS);
        same_form(m, again);
        FUZZ_REQUIRE(build(again) == built);
        nostr_message_release(&again);
        nostr_message_release(&m);
        // Release must also clear the tree pointer, so the struct does not keep a dangling one.
        FUZZ_REQUIRE(m.tree == nullptr);
    }
    return 0;
}
