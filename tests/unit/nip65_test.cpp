// NIP-65 relay lists read and written, and the outbox model's choice of
// relays from them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "nostr/outbox.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using nostr::nip65::relay;

// The tags text is pasted in as it is, so a caller can also pass JSON that is no array. The event
// has neither id nor signature, and the NIP-65 parser reads it all the same.
nostr::event list_with(const std::string &tags, int kind = NOSTR_NIP65_KIND) {
    auto e = nostr::event::parse(R"({"kind":)" + std::to_string(kind) + R"(,"tags":)" + tags + "}");
    EXPECT_TRUE(e.has_value());
    return std::move(*e);
}

TEST(Nip65, ReadsMarkersMergesRepeatsAndPassesOverTheRest) {
    // Passed over without failing the whole list: a scheme other than ws or wss, an unknown
    // marker, a tag that is not "r", an "r" without a URL, a URL without a host, and a marker that
    // is not a string.
    const auto relays = nostr::nip65::parse(list_with(R"([
        ["r","wss://both.example"],
        ["r","wss://w.example","write"],
        ["r","ws://r.example:7447/x","read"],
        ["r","https://not-ws.example"],
        ["r","wss://odd.example","sometimes"],
        ["r","wss://w.example","read"],
        ["p","wss://p-tag.example"],
        ["r"],
        ["r","wss://"],
        ["r","wss://n.example",5]
    ])"));
    ASSERT_TRUE(relays);
    // Relays keep the order of first appearance. No marker means both uses. The relay w.example
    // comes first as "write" and later as "read", so its one entry ends with both.
    const std::vector<relay> expected = {{"wss://both.example", true, true},
                                         {"wss://w.example", true, true},
                                         {"ws://r.example:7447/x", true, false}};
    EXPECT_EQ(*relays, expected);
}

TEST(Nip65, CApiCountsBeyondTheCapacityAndRefusesOtherKinds) {
    const auto e = list_with(R"([["r","wss://a"],["r","wss://b","read"],["r","wss://c","write"]])");
    nostr_nip65_relay one[1] = {};
    size_t count = 0;
    // There is room for one relay and the list has three: one is stored, but the count tells the
    // full number, from which a caller can size a larger array.
    ASSERT_EQ(nostr_nip65_parse(e.get(), one, 1, &count), NOSTR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(one[0].url, "wss://a");
    EXPECT_EQ(one[0].usage, NOSTR_NIP65_READ | NOSTR_NIP65_WRITE);
    // A value no list here would give, so that a write by one of the refused calls shows. They
    // fail on the wrong kind, on tags that are an object, and on a null array said to hold one
    // entry.
    count = 99;
    EXPECT_EQ(nostr_nip65_parse(list_with("[]", 3).get(), nullptr, 0, &count),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip65_parse(list_with("{}").get(), nullptr, 0, &count),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip65_parse(e.get(), nullptr, 1, &count), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(count, 99u) << "nothing written on refusal";
}

TEST(Nip65, WrittenTagsReadBackAndBadRelaysAreRefused) {
    const std::vector<relay> list = {
        {"wss://a.example", true, true}, {"wss://b.example", true, false}, {"ws://c", false, true}};
    auto tags = nostr::nip65::tags(list);
    ASSERT_TRUE(tags);
    const nostr::json_text printed = tags->print_unformatted();
    // A relay for both uses is written without a marker, the form the parser reads back as both.
    EXPECT_STREQ(
        printed.c_str(),
        R"([["r","wss://a.example"],["r","wss://b.example","read"],["r","ws://c","write"]])");
    auto tree = cJSON_CreateObject();
    cJSON_AddNumberToObject(tree, "kind", NOSTR_NIP65_KIND);
    // release() gives up ownership of the array, which the new tree then holds; the tree in turn
    // passes to the event below.
    cJSON_AddItemToObject(tree, "tags", tags->release());
    const nostr::event e{nostr::json{tree}};
    EXPECT_EQ(*nostr::nip65::parse(e), list);

    // Refused are a URL that is not a WebSocket one and a relay used for neither reading nor
    // writing, which no marker could express.
    EXPECT_EQ(nostr::nip65::tags({{"https://a", true, true}}).code(), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr::nip65::tags({{"wss://a", false, false}}).code(), NOSTR_ERROR_INVALID_INPUT);
    // The C++ type has only two flags, so a usage value outside them can be tried only through the
    // C call.
    const nostr_nip65_relay stray_bit = {"wss://a", 4};
    cJSON *out = nullptr;
    EXPECT_EQ(nostr_nip65_tags(&stray_bit, 1, &out), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(out, nullptr);
}

TEST(Outbox, AuthorsWriteRelaysThenEachTaggedPersonsReadRelays) {
    // Sixty-four hex digits each, the form of a public key. The "short" value in the last tag is
    // not of that form and is passed over.
    const std::string alice(64, 'a'), bob(64, 'b'), carol(64, 'c');
    nostr::outbox::relay_lists lists;
    lists.by_author[alice] = {{"wss://a-write", false, true},
                              {"wss://a-read", true, false},
                              {"wss://shared", true, true}};
    lists.by_author[bob] = {{"wss://b-read", true, false},
                            {"wss://shared", true, true},
                            {"wss://b-write", false, true}};
    // carol has no list: she adds nothing.
    auto e = nostr::event::parse(R"({"pubkey":")" + alice + R"(","tags":[["p",")" + bob +
                                 R"("],["p",")" + carol + R"("],["p",")" + bob +
                                 R"("],["p","short"]]})");
    ASSERT_TRUE(e);
    // The author comes first, then the tagged people in tag order; Bob is tagged twice but listed
    // once.
    EXPECT_EQ(nostr::outbox::people_of(*e), (std::vector<std::string>{alice, bob, carol}));
    // Alice's write relays give a-write and shared. Bob's read relays add b-read, while his shared
    // is already there. Alice's read-only and Bob's write-only relays stay out.
    EXPECT_EQ(nostr::outbox::publish_targets(lists, *e),
              (std::vector<std::string>{"wss://a-write", "wss://shared", "wss://b-read"}));
    EXPECT_EQ(nostr::outbox::write_relays(lists, bob),
              (std::vector<std::string>{"wss://shared", "wss://b-write"}));
    EXPECT_EQ(nostr::outbox::read_relays(lists, alice),
              (std::vector<std::string>{"wss://a-read", "wss://shared"}));
    // An author without a list gives an empty result and not an error.
    EXPECT_TRUE(nostr::outbox::write_relays(lists, carol).empty());
}

using Nip65Signed = secp_test::library_started;

TEST_F(Nip65Signed, CreatedListIsASignedReplaceableEvent) {
    const auto s = nostr::signer::from(
        nostr::span32(test_support::from_hex(secp_test::bip340_vector1_secret_hex).data(), 32));
    ASSERT_TRUE(s);
    auto e = nostr::nip65::create(*s, {{"wss://a", true, false}}, 1700000000);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->validate());
    EXPECT_EQ(e->kind(), NOSTR_NIP65_KIND);
    // Replaceable means that relays keep only the newest such event of an author, so a new list
    // takes the place of the old one.
    EXPECT_EQ(nostr_kind_class(NOSTR_NIP65_KIND), NOSTR_KIND_REPLACEABLE);
}

} // namespace
