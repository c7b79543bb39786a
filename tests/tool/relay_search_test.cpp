// NIP-50 on the relay: search filters answered best match first, with the
// rest of the filter applied, kept in step with deletions and replacements;
// refused by a relay that does not search.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nostr/nostr.hpp"
#include "nostr/relay_client.hpp"
#include "test_support.hpp"

namespace {

using namespace tool_test;

// The caller sets the time, which decides what replaces what and lets the search test tell order
// by match from order by age. The key is the same for all events, so deletions and replacements
// are by their own author.
std::string signed_event(int kind, const std::string &content, std::time_t at,
                         const std::vector<std::vector<std::string>> &tags = {}) {
    const std::vector<unsigned char> secret =
        test_support::from_hex(nip06_vectors()[0].private_key);
    const std::optional<nostr::signer> key = nostr::signer::from(nostr::span32(secret.data(), 32));
    EXPECT_TRUE(key);
    nostr::tag_builder builder;
    for (const auto &t : tags)
        builder.add(std::vector<std::string_view>(t.begin(), t.end()));
    std::optional<nostr::event> e = key->create_event(kind, content, builder, at);
    EXPECT_TRUE(e);
    return std::string(nostr::json{cJSON_Duplicate(e->get(), 1)}.print_unformatted().view());
}

// The event must have a string content; the copy stays valid after the message that held it is
// gone.
std::string content_of(const cJSON *event) {
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "content"));
}

// Owns one connection and reads it one message at a time through next(), which drops AUTH
// challenges, so publish() and req() see just the answers to what they sent. Calls must not
// overlap, as answers are matched by order.
struct client {
    nostr::websocket ws;
    nostr::message next() {
        for (;;) {
            nostr::message m = nostr::message::parse(ws.receive(std::chrono::seconds(5)).text,
                                                     nostr::sender::relay);
            if (m.type() != nostr::message_type::auth) return m;
        }
    }
    // A failed ASSERT leaves this method but not the test that called it, which goes on with the
    // event unpublished.
    void publish(const std::string &event) {
        ASSERT_TRUE(ws.send("[\"EVENT\"," + event + "]", std::chrono::seconds(5)));
        const nostr::message ok = next();
        ASSERT_TRUE(ok.accepted()) << ok.text();
    }
    // The contents answered before EOSE, or the CLOSED reason's prefix.
    std::vector<std::string> req(const std::string &filter) {
        EXPECT_TRUE(ws.send(R"(["REQ","s",)" + filter + "]", std::chrono::seconds(5)));
        std::vector<std::string> out;
        for (;;) {
            const nostr::message m = next();
            if (m.type() == nostr::message_type::event) {
                out.push_back(content_of(m.event()));
                continue;
            }
            // A reason "unsupported: ..." becomes "CLOSED unsupported"; without a colon the whole
            // text is kept. A refusal therefore differs from an empty answer.
            if (m.type() == nostr::message_type::closed)
                out.push_back("CLOSED " + std::string(m.text()).substr(0, m.text().find(':')));
            break;
        }
        // Closing lets the next call use the id "s" again and keeps later events off the
        // connection.
        EXPECT_TRUE(ws.send(R"(["CLOSE","s"])", std::chrono::seconds(5)));
        return out;
    }
};

using contents = std::vector<std::string>;

TEST(RelaySearch, BestMatchFirstWithTheRestOfTheFilterApplied) {
    nostr_relay_options options{};
    options.search = 1;
    embedded_relay relay(options);
    auto ws = nostr::websocket::connect(relay.url(), std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    client c{std::move(*ws)};
    const std::time_t now = std::time(nullptr);
    // Kept in a variable because its id is needed for the deletion below.
    const std::string doomed = signed_event(1, "nostr relays and nostr clients", now - 5);
    c.publish(signed_event(1, "a note that mentions nostr once among many other words", now - 3));
    c.publish(signed_event(1, "nostr nostr nostr", now - 2));
    c.publish(signed_event(1, "nothing of interest", now - 1));
    c.publish(signed_event(30023, "a long nostr article", now - 4, {{"d", "a"}}));
    c.publish(doomed);
    c.publish(signed_event(0, R"({"name":"Zoë","about":"builds nostr tools"})", now - 6));

    // The long note is newer than the one about relays (now - 3 against now - 5) and still comes
    // last, so the order is by match and not by time. The article and the profile match the word
    // too, but their kinds leave them out.
    EXPECT_EQ(c.req(R"({"search":"nostr","kinds":[1]})"),
              (contents{"nostr nostr nostr", "nostr relays and nostr clients",
                        "a note that mentions nostr once among many other words"}));
    EXPECT_EQ(c.req(R"({"search":"nostr","kinds":[1],"limit":1})"), contents{"nostr nostr nostr"});
    // Five events contain "nostr" but one also has "article", so both words must match.
    EXPECT_EQ(c.req(R"({"search":"article nostr"})"), contents{"a long nostr article"});
    // The profile says "Zoë", so the search ignores case and accents, and it reaches text inside a
    // profile's JSON.
    EXPECT_EQ(c.req(R"({"search":"zoe"})").size(), 1u);
    EXPECT_EQ(c.req(R"({"search":"absent"})"), contents{});

    // A deletion and a replacement leave the index too.
    const std::string id =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(doomed).get(), "id"));
    c.publish(signed_event(5, "", now, {{"e", id}}));
    // Newer than the first profile by six seconds, so it replaces it. "tools" stood in the old
    // profile alone, as "relays" did in the deleted note, and neither may be found now.
    c.publish(signed_event(0, R"({"name":"Zoë","about":"gardening"})", now));
    EXPECT_EQ(c.req(R"({"search":"relays"})"), contents{});
    EXPECT_EQ(c.req(R"({"search":"tools"})"), contents{});
    EXPECT_EQ(c.req(R"({"search":"gardening"})").size(), 1u);
}

TEST(RelaySearch, ARelayThatDoesNotSearchRefusesSearchFilters) {
    embedded_relay relay;
    auto ws = nostr::websocket::connect(relay.url(), std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    client c{std::move(*ws)};
    c.publish(signed_event(1, "nostr", std::time(nullptr)));
    // The refusal closes that one request; the connection stays usable, as the plain filter on the
    // next line shows.
    EXPECT_EQ(c.req(R"({"search":"nostr"})"), contents{"CLOSED unsupported"});
    EXPECT_EQ(c.req(R"({"kinds":[1]})"), contents{"nostr"});
}

} // namespace
