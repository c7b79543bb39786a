// The C++ layer of the relay side: a REQ and an EVENT handled the way a relay
// would, and the typed wrappers agreeing with the C functions beneath them.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"

namespace {

class RelayCpp : public secp_test::library_started {};

// Plays one whole exchange: a client's REQ is parsed and indexed, a signed event arrives as text,
// the index finds the subscription, and the event is forwarded under that subscription's ID.
TEST_F(RelayCpp, AReqAndAnEventAreAnsweredWithEventEoseAndOk) {
    nostr::subscription_index index;
    ASSERT_TRUE(index);

    auto req = nostr::message::parse(R"(["REQ","feed",{"kinds":[1],"#t":["nostr"]}])",
                                     nostr::sender::client);
    ASSERT_TRUE(req) << req.status().message();
    EXPECT_EQ(req.type(), nostr::message_type::req);
    // The index key joins a connection name to the subscription ID, because two connections may
    // both use an ID such as "feed".
    ASSERT_TRUE(index.add("conn1/" + std::string(req.subscription_id()), req.filters()));
    EXPECT_EQ(nostr::to_client::eose(req.subscription_id()).view(), R"(["EOSE","feed"])");

    auto tags = nostr::json::parse(R"([["t","nostr"]])");
    auto signed_event = nostr::create_event(secp_test::key_one(), 1, "hello", tags->get(), 1000);
    ASSERT_TRUE(signed_event);
    const nostr::json_text sent = nostr::to_relay::event(signed_event->get());
    auto incoming = nostr::message::parse(sent.view(), nostr::sender::client);
    ASSERT_TRUE(incoming);
    ASSERT_EQ(incoming.type(), nostr::message_type::event);
    ASSERT_TRUE(nostr::validate_event(incoming.event()));

    std::vector<std::string> out;
    // For "conn1/feed" the slash is at 5, so the text from 6 on, "feed", is the ID the client
    // knows. The callback returns nothing here, and the match then runs through to the end.
    const int calls = index.match(incoming.event(), [&](std::string_view key, void *) {
        const std::string sub(key.substr(key.find('/') + 1));
        out.emplace_back(nostr::to_client::event(sub, incoming.event()).view());
    });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(out.size(), 1u);
    // The forwarded text is parsed as coming from a relay, since an EVENT sent that way carries a
    // subscription ID before the event.
    auto forwarded = nostr::message::parse(out[0], nostr::sender::relay);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded.subscription_id(), "feed");
    // The second argument, 1, makes the copy deep, so the event wrapper gets a tree separate from
    // the one in the parsed message.
    EXPECT_EQ(nostr::event(nostr::json{cJSON_Duplicate(forwarded.event(), 1)}).id(),
              signed_event->id());

    const std::string id(signed_event->id());
    EXPECT_EQ(nostr::to_client::ok(id, true).view(), R"(["OK",")" + id + R"(",true,""])");
    EXPECT_EQ(
        nostr::to_client::ok(id, false, nostr::reason::pow, "difficulty 3 is less than 20").view(),
        R"(["OK",")" + id + R"(",false,"pow: difficulty 3 is less than 20"])");
    EXPECT_EQ(nostr::to_client::closed("feed", nostr::reason::auth_required, "sign in").view(),
              R"(["CLOSED","feed","auth-required: sign in"])");

    // The same event matched before the removal, so an empty result now shows that the key is
    // gone.
    EXPECT_TRUE(index.remove("conn1/feed"));
    EXPECT_TRUE(index.matching_keys(incoming.event()).empty());
}

TEST_F(RelayCpp, WrappersGiveTheCResultsTyped) {
    // The two events share kind, pubkey and "d" tag, and so one address. They differ in ID and
    // time, which makes the later one, passed second, the one to keep. Their IDs and pubkeys are
    // mere placeholders, as nothing here validates them.
    auto event = nostr::json::parse(R"({"kind":30023,"pubkey":"pk","created_at":5,"id":"1",
                                        "tags":[["d","post"]]})");
    auto later = nostr::json::parse(R"({"kind":30023,"pubkey":"pk","created_at":6,"id":"2",
                                        "tags":[["d","post"]]})");
    auto kinds = nostr::json::parse(R"({"kinds":[30023]})");
    auto bad = nostr::json::parse(R"({"kinds":"x"})");
    // The result has three states. Comparing with true and with nullopt tells them apart, whereas
    // a bare truth test would also pass for an optional that holds false.
    EXPECT_EQ(nostr::filter_matches(kinds->get(), event->get()), true);
    EXPECT_EQ(nostr::filter_matches(bad->get(), event->get()), std::nullopt);
    EXPECT_FALSE(nostr::is_valid_filter(bad->get()));
    EXPECT_EQ(nostr::class_of_kind(30023), nostr::kind_class::addressable);
    // Kinds end at 65535, so 70000 belongs to no class.
    EXPECT_EQ(nostr::class_of_kind(70000), std::nullopt);
    EXPECT_EQ(nostr::replaceable_keep(event->get(), later->get()), nostr::keep::second);
    EXPECT_EQ(nostr::event_address(event->get()), "30023:pk:post");
    EXPECT_EQ(nostr::nip13::difficulty(
                  "000006d8c378af1779d2feebc7603a125d99eca0ccf1085959b307f64e5dd358"),
              21);
    EXPECT_EQ(nostr::nip13::difficulty("00"), std::nullopt);

    auto mined = nostr::nip13::create_event(secp_test::key_one(), 1, "work", 10, nullptr, 1000, 2);
    ASSERT_TRUE(mined);
    EXPECT_TRUE(mined->validate());
    EXPECT_TRUE(nostr::nip13::check(mined->get(), 10, true));
    // This fails however lucky the mining was: even if the ID has 11 or more zero bits, its
    // committed target is still 10.
    EXPECT_FALSE(nostr::nip13::check(mined->get(), 11));

    auto broken = nostr::message::parse(R"(["REQ","s"])", nostr::sender::client);
    EXPECT_FALSE(broken);
    EXPECT_EQ(broken.status().code(), NOSTR_ERROR_MESSAGE_BAD_FILTER);
    // The text does name a subscription "s", but a message that failed to parse gives no ID. Its
    // status survives the move below.
    EXPECT_EQ(broken.subscription_id(), "");
    auto moved = std::move(broken);
    EXPECT_EQ(moved.status().code(), NOSTR_ERROR_MESSAGE_BAD_FILTER);

    auto count =
        nostr::message::parse(nostr::to_client::count("c", 42, true).view(), nostr::sender::relay);
    ASSERT_TRUE(count);
    EXPECT_EQ(count.count(), 42u);
    EXPECT_TRUE(count.approximate());
    // The explicit length keeps the NUL inside the view; built from the bare literal, it would end
    // after "a".
    EXPECT_EQ(nostr::to_client::notice(std::string_view("a\0b", 3)).view(),
              "");                                    // a NUL cannot be carried
    EXPECT_EQ(nostr::to_relay::close("").view(), ""); // an empty ID is no ID
    EXPECT_EQ(nostr::to_client::auth("challenge").view(), R"(["AUTH","challenge"])");
    // The filters are held in an array, and the REQ message lists its elements one by one rather
    // than nesting the array.
    auto filters = nostr::json::parse(R"([{"limit":10}])");
    EXPECT_EQ(nostr::to_relay::req("s", filters->get()).view(), R"(["REQ","s",{"limit":10}])");

    nostr::subscription_index index;
    EXPECT_EQ(index.add(std::string_view("a\0b", 3), filters->get()).code(),
              NOSTR_ERROR_INVALID_INPUT);
    ASSERT_TRUE(index.add("a", filters->get()));
    ASSERT_TRUE(index.add("b", filters->get()));
    EXPECT_EQ(index.size(), 2u);
    // Returning true stops the walk.
    EXPECT_EQ(index.match(event->get(), [](std::string_view, void *) { return true; }), 1);
    auto keys = index.matching_keys(event->get());
    // Sorting makes the comparison depend on which keys match, not on the order the index returns
    // them in.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

} // namespace
