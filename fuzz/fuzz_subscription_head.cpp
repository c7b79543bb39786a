// The first bytes of a client message too large to keep, read for the
// subscription id of a REQ or COUNT. Whatever the bytes, an id found is the
// one the whole message has when it parses.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "nip001/text/json_lexical.hpp"
#include "relay/request_refusal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto sub = nostr::detail::relay::subscription_of_head(text);
    if (!sub) return 0;
    // A head cut anywhere after the id gives the same id.
    const std::size_t quote = text.find('"', text.find(',') + 1);
    for (std::size_t cut = quote + 1; cut <= text.size(); cut += 7) {
        const auto again = nostr::detail::relay::subscription_of_head(text.substr(0, cut));
        FUZZ_REQUIRE(!again || *again == *sub);
    }
    nostr_message m{};
    if (nostr::detail::follows_json_lexically(text.data(), text.size()) &&
        nostr_message_parse(text.data(), text.size(), NOSTR_FROM_CLIENT, &m) == NOSTR_SUCCESS) {
        FUZZ_REQUIRE(m.type == NOSTR_MESSAGE_REQ || m.type == NOSTR_MESSAGE_COUNT);
        FUZZ_REQUIRE(*sub == m.subscription_id);
    }
    nostr_message_release(&m);
    return 0;
}
