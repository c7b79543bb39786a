// EVENT messages of arbitrary text, read as a client sends them: wherever the
// span located as the event's text is one JSON value, it is the message's
// event, so that a relay that keeps the span keeps the event it indexed.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "nip001_message/event_span.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

bool only_json_whitespace(const char *p, const char *end) {
    for (; p != end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

std::string printed(const cJSON *value) {
    nostr::detail::json_text text(cJSON_PrintUnformatted(value));
    FUZZ_REQUIRE(text != nullptr);
    return text.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *text = size == 0 ? "" : reinterpret_cast<const char *>(data);
    nostr_message m{};
    if (nostr_message_parse(text, size, NOSTR_FROM_CLIENT, &m) != NOSTR_SUCCESS) return 0;
    if (m.type == NOSTR_MESSAGE_EVENT) {
        const auto [begin, end] = nostr::detail::event_span({text, size});
        FUZZ_REQUIRE(begin <= end && end <= size);
        if (end != 0) {
            const char *value_end = nullptr;
            nostr::detail::json_ptr span(
                cJSON_ParseWithLengthOpts(text + begin, end - begin, &value_end, false));
            // Compared as printed: cJSON_Compare looks members up by name,
            // which pairs the wrong ones when a name repeats.
            if (span && only_json_whitespace(value_end, text + end))
                FUZZ_REQUIRE(printed(span.get()) == printed(m.event));
        }
    }
    nostr_message_release(&m);
    return 0;
}
