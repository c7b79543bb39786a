// A relay's message handling in miniature: a client's REQ is answered with the
// stored events that match and EOSE, its EVENT with OK, and the new event goes
// to every subscription it matches. The WebSocket is left out: each message
// is one text in, and the answers are printed.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nostr/nostr.hpp>

namespace {

struct relay {
    nostr::subscription_index subscriptions;
    std::vector<nostr::json> stored;

    void send(const nostr::json_text &text) { std::printf("> %s\n", text.c_str()); }

    void on_message(std::string_view text) {
        std::printf("< %.*s\n", static_cast<int>(text.size()), text.data());
        // A tree would hold a string cut at an escaped \u0000; only the text shows it.
        if (nostr_check_event_text(text.data(), text.size()) != NOSTR_SUCCESS)
            return send(nostr::to_client::notice("invalid: a string holds \\u0000"));
        nostr::message m = nostr::message::parse(text, nostr::sender::client);
        if (!m) return send(nostr::to_client::notice(m.status().message()));
        switch (m.type()) {
        case nostr::message_type::req:
            for (const nostr::json &event : stored)
                if (nostr::filters_match(m.filters(), event.get()) == true)
                    send(nostr::to_client::event(m.subscription_id(), event.get()));
            send(nostr::to_client::eose(m.subscription_id()));
            // One connection here; a real relay adds the connection to the key.
            subscriptions.add(m.subscription_id(), m.filters());
            break;
        case nostr::message_type::close:
            subscriptions.remove(m.subscription_id());
            break;
        case nostr::message_type::event: {
            const char *id = cJSON_GetStringValue(cJSON_GetObjectItem(m.event(), "id"));
            if (id == nullptr) id = "";
            if (nostr::status s = nostr::validate_event(m.event()); !s)
                return send(nostr::to_client::ok(id, false, nostr::reason::invalid, s.message()));
            send(nostr::to_client::ok(id, true));
            subscriptions.match(m.event(), [&](std::string_view sub, void *) {
                send(nostr::to_client::event(sub, m.event()));
            });
            stored.emplace_back(cJSON_Duplicate(m.event(), 1));
            break;
        }
        default:
            send(nostr::to_client::notice("unsupported message"));
        }
    }
};

} // namespace

int main() {
    nostr::library library;
    if (!library) return 1;
    nostr::bytes<32> key{};
    key[31] = 1;
    auto tags = nostr::json::parse(R"([["t","nostr"]])");
    auto note = nostr::create_event(key, 1, "hello relay", tags->get(), 1700000000);
    if (!note) return 1;

    relay r;
    r.on_message(R"(["REQ","feed",{"kinds":[1],"#t":["nostr"]}])");
    r.on_message(nostr::to_relay::event(note->get()).view());
    r.on_message(R"(["EVENT",{"kind":1}])");
    r.on_message(R"(["REQ","again",{"authors":[")" + std::string(note->pubkey()) + R"("]}])");
    return r.stored.size() == 1 ? 0 : 1;
}
