// NIP-10 threads: markers read and written, the positional form read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

// A 64-digit id made of one repeated character, so the tables stay readable.
std::string id_of(char c) {
    return std::string(64, c);
}

// Builds an event with just a kind and the given JSON array of tags. It has no id, author or
// signature, which is enough for reading a thread but not for replying to it.
nostr::event with_tags(const std::string &tags) {
    auto e = nostr::event::parse(R"({"kind":1,"tags":)" + tags + "}");
    EXPECT_TRUE(e.has_value());
    return std::move(*e);
}

// The first letter of an id, or '-' for none.
char name(const std::optional<nostr::nip10::reference> &r) {
    return r ? r->id[0] : '-';
}

// Expected ids are given by their first letter, with '-' for no reference. mentions joins the
// letters in tag order, and marked says whether the thread was read from markers and not from
// positions.
struct thread_case {
    const char *what;
    std::string tags;
    char root, reply;
    std::string mentions;
    bool marked;
};

TEST(Nip10, ReadsMarkedAndPositionalThreads) {
    const std::string a = id_of('a'), b = id_of('b'), c = id_of('c'), d = id_of('d');
    // An e tag holds the id, the relay and then the marker, so a tag that ends in an empty relay
    // is still positional. One marker switches the whole event: an unmarked tag then becomes a
    // mention wherever it stands. A second root is dropped and is not a mention either.
    const thread_case cases[] = {
        {"no e tags", R"([["p","x"]])", '-', '-', "", false},
        {"positional, one: root and reply", R"([["e",")" + a + R"("]])", 'a', 'a', "", false},
        {"positional, two", R"([["e",")" + a + R"("],["e",")" + b + R"("]])", 'a', 'b', "", false},
        {"positional, four: the middle ones mention",
         R"([["e",")" + a + R"("],["p","k"],["e",")" + b + R"("],["e",")" + c + R"(",""],["e",")" +
             d + R"("]])",
         'a', 'd', "bc", false},
        {"marked, direct reply to the root", R"([["e",")" + a + R"(","","root"]])", 'a', 'a', "",
         true},
        {"marked, reply first in the tags",
         R"([["e",")" + b + R"(","","reply"],["e",")" + c + R"(","","mention"],["e",")" + a +
             R"(","","root"]])",
         'a', 'b', "c", true},
        {"marked, an unmarked tag is a mention",
         R"([["e",")" + a + R"(","","root"],["e",")" + c + R"("],["e",")" + b + R"(","","reply"]])",
         'a', 'b', "c", true},
        {"marked, reply alone stands for the root", R"([["e",")" + b + R"(","","reply"]])", 'b',
         'b', "", true},
        {"marked, the first root counts",
         R"([["e",")" + a + R"(","","root"],["e",")" + d + R"(","","root"]])", 'a', 'a', "", true},
        {"empty ids and non-e tags are passed over",
         R"([["e",""],["q",")" + d + R"("],["e",")" + a + R"("]])", 'a', 'a', "", false},
    };
    for (const thread_case &t : cases) {
        SCOPED_TRACE(t.what);
        const nostr::event e = with_tags(t.tags);
        const auto thread = nostr::nip10::parse(e);
        // Having no e tags is not an error: the result is a thread with neither root nor reply, so
        // a value is expected in every case.
        ASSERT_TRUE(thread.has_value());
        EXPECT_EQ(name(thread->root), t.root);
        EXPECT_EQ(name(thread->reply), t.reply);
        std::string mentions;
        for (const auto &m : thread->mentions)
            mentions += m.id[0];
        EXPECT_EQ(mentions, t.mentions);
        EXPECT_EQ(thread->marked, t.marked);
    }
}

TEST(Nip10, GivesRelayPubkeyAndPositionOfMarkedTags) {
    const nostr::event e =
        with_tags(R"([["p","k"],["e",")" + id_of('a') + R"(","wss://r","root","pk"],["e",")" +
                  id_of('b') + R"(","","reply"]])");
    const auto thread = nostr::nip10::parse(e);
    ASSERT_TRUE(thread && thread->root && thread->reply);
    EXPECT_EQ(thread->root->relay, "wss://r");
    EXPECT_EQ(thread->root->pubkey, "pk");
    // The index counts all tags of the event, not only e tags, so the p tag in front puts the root
    // at 1.
    EXPECT_EQ(thread->root->tag_index, 1u);
    EXPECT_EQ(thread->reply->relay, "");
    // The reply tag ends at its marker; the absent pubkey reads as an empty string.
    EXPECT_EQ(thread->reply->pubkey, "");
    EXPECT_EQ(thread->reply->tag_index, 2u);
}

TEST(Nip10, CApiCountsMentionsBeyondTheCapacityAndRefusesBadInput) {
    auto e = with_tags(R"([["e",")" + id_of('a') + R"("],["e",")" + id_of('b') + R"("],["e",")" +
                       id_of('c') + R"("],["e",")" + id_of('d') + R"("]])");
    nostr_nip10_thread t{};
    // Room for one mention only. By position a is the root and d the reply, so b and c are
    // mentions: the count says 2, and only b is stored. A caller can tell from the count that its
    // array was too small.
    nostr_nip10_ref one[1] = {};
    ASSERT_EQ(nostr_nip10_parse(e.get(), &t, one, 1), NOSTR_SUCCESS);
    EXPECT_EQ(t.mention_count, 2u);
    EXPECT_EQ(one[0].id[0], 'b');
    // A null array is refused when the capacity is not 0.
    EXPECT_EQ(nostr_nip10_parse(e.get(), &t, nullptr, 1), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip10_parse(nullptr, &t, nullptr, 0), NOSTR_ERROR_INVALID_INPUT);
    auto no_tags = nostr::event::parse(R"({"tags":{}})");
    // The earlier successful call wrote to this struct, so it is set to a value of its own before
    // the refused call, whose tags are an object and not an array.
    t.has_root = 7;
    EXPECT_EQ(nostr_nip10_parse(no_tags->get(), &t, nullptr, 0), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(t.has_root, 7) << "nothing written on refusal";
}

using Nip10Reply = secp_test::library_started;

// Copies the tags into nested vectors, so that one comparison covers their number, order and every
// value. All values must be strings, since cJSON_GetStringValue gives null for anything else.
std::vector<std::vector<std::string>> tags_of(const cJSON *tags) {
    std::vector<std::vector<std::string>> out;
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, tags) {
        auto &values = out.emplace_back();
        const cJSON *v = nullptr;
        cJSON_ArrayForEach(v, tag) values.emplace_back(cJSON_GetStringValue(v));
    }
    return out;
}

TEST_F(Nip10Reply, WritesRootReplyAndEveryoneInTheConversation) {
    const auto alice = nostr::signer::from(
        nostr::span32(test_support::from_hex(secp_test::bip340_vector1_secret_hex).data(), 32));
    ASSERT_TRUE(alice);
    const std::string alice_pk = nostr::to_hex(alice->public_key());
    // The root already has a p tag, which lets the test tell people carried over from the parent
    // apart from the parent's author, who is added after them.
    const auto root = alice->create_event(1, "root", nostr::tag_builder().add({"p", "carol"}));
    ASSERT_TRUE(root);
    const std::string root_id(root->id());

    // A reply to the root names it as root only, with its author and its p tags.
    auto first = nostr::nip10::reply_tags(*root, "wss://hint");
    ASSERT_TRUE(first);
    const std::vector<std::vector<std::string>> first_expected = {
        {"e", root_id, "wss://hint", "root", alice_pk}, {"p", "carol"}, {"p", alice_pk}};
    EXPECT_EQ(tags_of(first->get()), first_expected);

    // A reply to that reply keeps the root and names the reply.
    const auto reply = alice->create_event(1, "reply", first->get());
    ASSERT_TRUE(reply);
    // No relay is given this time, so the new reply tag has an empty one, while the root tag keeps
    // the hint and author copied from the parent's own root tag. Alice is both in the parent's p
    // tags and its author, yet is listed once.
    auto second = nostr::nip10::reply_tags(*reply);
    ASSERT_TRUE(second);
    const std::vector<std::vector<std::string>> second_expected = {
        {"e", root_id, "wss://hint", "root", alice_pk},
        {"e", std::string(reply->id()), "", "reply", alice_pk},
        {"p", "carol"},
        {"p", alice_pk}};
    EXPECT_EQ(tags_of(second->get()), second_expected);

    // What was written reads back as the same thread.
    const auto written = alice->create_event(1, "deeper", second->get());
    const auto thread = nostr::nip10::parse(*written);
    ASSERT_TRUE(thread && thread->root && thread->reply && thread->marked);
    EXPECT_EQ(thread->root->id, root_id);
    EXPECT_EQ(thread->reply->id, reply->id());
}

TEST_F(Nip10Reply, RefusesAParentThatIsNotAnEvent) {
    // It parses as JSON and has tags, but no id or pubkey for a reply to name. That has its own
    // error code, distinct from the one for a null parent, and the output pointer stays null.
    auto not_event = nostr::event::parse(R"({"kind":1,"tags":[]})");
    cJSON *tags = nullptr;
    EXPECT_EQ(nostr_nip10_reply_tags(not_event->get(), nullptr, &tags),
              NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    EXPECT_EQ(tags, nullptr);
    EXPECT_EQ(nostr_nip10_reply_tags(nullptr, nullptr, &tags), NOSTR_ERROR_INVALID_INPUT);
}

} // namespace
