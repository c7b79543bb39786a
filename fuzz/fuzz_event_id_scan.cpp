// Messages of arbitrary text read by the relay's scan for the id of a message
// too large to keep: fed whole or in pieces, the scan finds the same id, and
// whatever id it finds is the one the message's event has when it parses.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "nip001/text/json_lexical.hpp"
#include "relay/event_id_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first byte chooses the size of the pieces.
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    nostr::detail::relay::event_id_scan whole, pieces;
    whole.feed(text);
    for (std::size_t at = 0; at < text.size(); at += piece)
        pieces.feed(text.substr(at, piece));
    FUZZ_REQUIRE(whole.id() == pieces.id());
    const std::string_view id = whole.id();
    FUZZ_REQUIRE(id.empty() || id.size() == 64);
    // Only on JSON by RFC 8259's rules: cJSON cuts a member name at a raw byte
    // 0, so in other text it can read a member the scan rightly does not.
    nostr_message m{};
    if (!id.empty() && nostr::detail::follows_json_lexically(text.data(), text.size()) &&
        nostr_message_parse(text.data(), text.size(), NOSTR_FROM_CLIENT, &m) == NOSTR_SUCCESS) {
        FUZZ_REQUIRE(m.type == NOSTR_MESSAGE_EVENT);
        const char *parsed = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
        FUZZ_REQUIRE(parsed != nullptr && id == parsed);
    }
    nostr_message_release(&m);
    return 0;
}
