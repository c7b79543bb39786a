// Messages of arbitrary text as a relay link receives them: where the event
// of a ["EVENT", SUB, EVENT] message lies. The span stays inside the text, and
// whenever the message is such an array, its text is that third element
// exactly (the link takes the event as the relay wrote it).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "nip001/text/json_lexical.hpp"
#include "nostr/nostr_raii.hpp"
#include "relay/peer_exchange.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto [begin, end] = nostr::detail::relay::relay_event_span(text);
    FUZZ_REQUIRE(begin <= end && end <= text.size());
    // Only on one JSON value by RFC 8259's rules, as the links read messages.
    if (!nostr::detail::follows_json_lexically(text.data(), text.size())) return 0;
    // cJSON ends a string at an escaped NUL, so "EVENT\u0000x" would read as EVENT.
    if (text.find("\\u0000") != std::string_view::npos) return 0;
    const nostr::detail::json_ptr m = nostr::detail::parse_json_value(text);
    const char *verb = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
    if (!cJSON_IsArray(m.get()) || cJSON_GetArraySize(m.get()) != 3 || verb == nullptr ||
        std::string_view(verb) != "EVENT" || !cJSON_IsString(cJSON_GetArrayItem(m.get(), 1)))
        return 0;
    FUZZ_REQUIRE(end > begin);
    const std::string span(text.substr(begin, end - begin));
    const nostr::detail::json_ptr event(cJSON_ParseWithLength(span.data(), span.size()));
    FUZZ_REQUIRE(event != nullptr);
    // Printed, not cJSON_Compare: that finds a repeated member's first copy only,
    // so an object with one is unequal even to itself.
    const nostr::detail::json_text printed_span(cJSON_PrintUnformatted(event.get()));
    const nostr::detail::json_text printed_item(
        cJSON_PrintUnformatted(cJSON_GetArrayItem(m.get(), 2)));
    if (!printed_span || !printed_item) return 0; // out of memory
    FUZZ_REQUIRE(std::string_view(printed_span.get()) == printed_item.get());
    return 0;
}
