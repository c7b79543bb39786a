// The C++ layer's event accessors, tag builder, result type and the wrappers
// of the batch check, the event ID and key generation.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "test_support.hpp"

namespace {

// Every fixture test runs on a started library, and a test may stop it early because TearDown only
// repeats the cleanup. The key is decoded from hex when the fixture is built, before nostr_init,
// and key() lends out a view of that storage.
class CppLayer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(nostr_init(), NOSTR_SUCCESS); }
    void TearDown() override { nostr_cleanup(); }

    nostr::span32 key() const { return nostr::span32{key_.data(), 32}; }

  private:
    std::vector<unsigned char> key_ =
        test_support::from_hex("7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a");
};

// The first valid fixture event of the NIP-01 test suite, without id and sig.
constexpr std::string_view fixture_event =
    R"({"kind":1,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
    R"("created_at":1755599338,"tags":[],"content":"Test event 1"})";
// The ID is the SHA-256 of the NIP-01 serialisation of the event above, in lower-case hex.
constexpr std::string_view fixture_id =
    "f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0";

TEST_F(CppLayer, AccessorsReadEveryMemberOfACreatedEvent) {
    nostr::tag_builder tags;
    // A tag without elements is still a tag: the last add raises the count to 3 and must come back
    // as an empty list, not be dropped or spoil the builder.
    tags.add({"e", "abc", "wss://relay"}).add({"t", "nostr"}).add({});
    ASSERT_TRUE(tags.ok());
    EXPECT_EQ(tags.size(), 3u);
    std::optional<nostr::event> event = nostr::create_event(key(), 30023, "body", tags, 1700000000);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->validate());
    EXPECT_EQ(event->kind(), 30023);
    EXPECT_EQ(event->created_at(), 1700000000);
    EXPECT_EQ(event->content(), "body");
    using tag_list = std::vector<std::vector<std::string_view>>;
    EXPECT_EQ(event->tags(), (tag_list{{"e", "abc", "wss://relay"}, {"t", "nostr"}, {}}));
    // The ID is worked out again from the event's members, so equality with the stored one shows
    // that the two agree.
    nostr::result<std::string> id = event->compute_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, event->id());
}

// Every reader of one JSON value takes white space around it and nothing else,
// so that a parsed event and its text are judged alike.
TEST_F(CppLayer, ParsersTakeExactlyOneJsonValue) {
    // The accepted row with white space holds all four characters JSON allows: space, tab,
    // carriage return and line feed. Form feed is white space to C's isspace but not to JSON, so
    // it counts as junk.
    const struct {
        std::string_view text;
        bool one_value;
    } cases[] = {
        {"{}", true},     {" \t{}\r\n", true}, {"{} junk", false}, {"{}{}", false},
        {"{} \f", false}, {"", false},         {"  ", false},      {"[1] ,", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(nostr::json::parse(c.text).has_value(), c.one_value);
        EXPECT_EQ(nostr::event::parse(c.text).has_value(), c.one_value);
    }

    std::optional<nostr::event> made =
        nostr::create_event(key(), 1, "one value", nostr::tag_builder{}, 1700000000);
    ASSERT_TRUE(made);
    // The json owner deletes its tree, so it is given a deep copy; handing it made's own tree
    // would free that tree twice. The printed text outlives the temporary owner.
    nostr::json_text printed = nostr::json{cJSON_Duplicate(made->get(), 1)}.print_unformatted();
    const std::string text(printed.view());
    ASSERT_TRUE(nostr::event::parse(text + "\n"));
    EXPECT_TRUE(nostr::event::parse(text + "\n")->validate());
    EXPECT_FALSE(nostr::event::parse(text + " junk"));
    EXPECT_EQ(nostr::validate_event_text(text + " junk").code(),
              NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
}

TEST_F(CppLayer, AccessorsRefuseMembersOfTheWrongShape) {
    struct row {
        std::string_view text;
        std::optional<int> kind;
        std::optional<std::int64_t> created_at;
        bool tags;
    };
    // A kind must be a whole number from 0 to 65535, so 65536 and -1 give nothing. A time may be
    // negative but must stay below 2^53 = 9007199254740992, from where a double no longer tells
    // neighbouring integers apart. Tags must be an array of arrays of strings: [] passes, while
    // [[1]], ["a"] and {} do not.
    const row rows[] = {
        {R"({"kind":7,"created_at":-5,"tags":[["a"]]})", 7, -5, true},
        {R"({"kind":1.5,"created_at":1.5,"tags":[[1]]})", std::nullopt, std::nullopt, false},
        {R"({"kind":"1","created_at":"1","tags":{}})", std::nullopt, std::nullopt, false},
        {R"({"kind":65536,"created_at":9007199254740992,"tags":["a"]})", std::nullopt, std::nullopt,
         false},
        {R"({"kind":-1,"created_at":9007199254740991,"tags":[]})", std::nullopt, 9007199254740991,
         true},
        {R"({})", std::nullopt, std::nullopt, false},
    };
    for (const row &r : rows) {
        // Parsing asks only for one JSON value, so these odd shapes get through and each accessor
        // judges its own member.
        std::optional<nostr::event> event = nostr::event::parse(r.text);
        ASSERT_TRUE(event) << r.text;
        EXPECT_EQ(event->kind(), r.kind) << r.text;
        EXPECT_EQ(event->created_at(), r.created_at) << r.text;
        EXPECT_EQ(event->tags().has_value(), r.tags) << r.text;
    }
}

TEST_F(CppLayer, ASpoiledTagBuilderSignsNothing) {
    nostr::tag_builder tags;
    // The NUL in the second tag spoils the whole builder. The good tag added after it does not
    // repair this, and get() hands out no partial list.
    tags.add({"t", "ok"}).add({"t", std::string_view("a\0b", 3)}).add({"t", "later"});
    EXPECT_FALSE(tags.ok());
    EXPECT_EQ(tags.get(), nullptr);
    // Without the check, NULL tags would sign an event with none.
    EXPECT_FALSE(nostr::create_event(key(), 1, "x", tags));
}

TEST_F(CppLayer, EventIdKeepsTheFailureCode) {
    std::optional<nostr::json> fixture = nostr::json::parse(fixture_event);
    ASSERT_TRUE(fixture);
    nostr::result<std::string> id = nostr::event_id(fixture->get());
    ASSERT_TRUE(id);
    EXPECT_EQ(id.code(), NOSTR_SUCCESS);
    EXPECT_EQ(*id, fixture_id);

    // This edits the tree that fixture owns, so the good ID has to be taken before it. An event
    // lacking a member and a null pointer get different codes, so a caller can tell them apart.
    cJSON_DeleteItemFromObject(fixture->get(), "content");
    nostr::result<std::string> missing = nostr::event_id(fixture->get());
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.code(), NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    EXPECT_EQ(nostr::event_id(nullptr).code(), NOSTR_ERROR_INVALID_INPUT);
}

TEST(CppResult, AFailureNeverReadsAsSuccess) {
    nostr::result<int> value{42};
    EXPECT_TRUE(value);
    EXPECT_EQ(*value, 42);
    EXPECT_TRUE(value.status());
    nostr::result<int> failed{nostr::status{NOSTR_ERROR_EVENT_INVALID_ID}};
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.code(), NOSTR_ERROR_EVENT_INVALID_ID);
    EXPECT_STREQ(failed.status().message(), nostr_strerror(NOSTR_ERROR_EVENT_INVALID_ID));
    // A success status brings no value with it, so the result turns it into an invalid-input
    // failure; otherwise code() would report success with nothing to read.
    nostr::result<int> misuse{nostr::status{NOSTR_SUCCESS}};
    EXPECT_FALSE(misuse);
    EXPECT_EQ(misuse.code(), NOSTR_ERROR_INVALID_INPUT);
    // The move gives the value away, so this stays the last use of it.
    EXPECT_EQ(std::move(value).to_optional(), 42);
}

TEST_F(CppLayer, BatchGivesWhatTheOneByOneCheckGives) {
    std::optional<nostr::event> event = nostr::create_event(key(), 1, "batch", nullptr, 1700000000);
    ASSERT_TRUE(event);
    const std::string good{event->print_unformatted().view()};
    std::string bad_sig = good;
    // The searched text is 7 characters long, which puts sig_at on the first digit of the
    // signature. Swapping that digit for another valid one keeps the structure intact.
    const std::size_t sig_at = bad_sig.find("\"sig\":\"") + 7;
    bad_sig[sig_at] = bad_sig[sig_at] == '0' ? '1' : '0';
    // The closing brace is taken off and a member whose string holds a raw NUL is added. The
    // explicit length is needed to carry the text past that NUL.
    const std::string with_nul =
        good.substr(0, good.size() - 1) + std::string(",\"x\":\"\0\"}", 10);
    // The views point into the strings above, which must outlive both rounds. The last entry has a
    // null data pointer, unlike "", and must still be judged like any empty text.
    const std::vector<std::string_view> texts = {good, bad_sig,  "",
                                                 "{",  with_nul, std::string_view{}};
    // Results stand in the order of the texts whatever the thread argument, and one bad text does
    // not fail the whole call: each gets its own status.
    for (unsigned threads : {1u, 0u}) {
        nostr::result<std::vector<nostr::status>> results = nostr::validate_events(texts, threads);
        ASSERT_TRUE(results);
        ASSERT_EQ(results->size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ((*results)[i], nostr::validate_event_text(texts[i])) << i;
        EXPECT_TRUE((*results)[0]);
        EXPECT_EQ((*results)[1].code(), NOSTR_ERROR_EVENT_INVALID_SIGNATURE);
    }
    // No texts is a success with an empty list and not an input error.
    nostr::result<std::vector<nostr::status>> none = nostr::validate_events({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(CppLayer, GeneratedKeysAreValidPairsAndDiffer) {
    nostr::result<nostr::key_pair> first = nostr::generate_key();
    nostr::result<nostr::key_pair> second = nostr::generate_key();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(nostr::is_private_key(first->private_key));
    EXPECT_EQ(nostr::public_key(first->private_key), first->public_key);
    // Two random 32-byte keys coincide with negligible chance, so equality would mean that the
    // generator repeats itself.
    EXPECT_NE(first->private_key, second->private_key);

    nostr_cleanup();
    // The result type keeps the reason, so a stopped library shows as a crypto failure and not
    // just as a missing key.
    nostr::result<nostr::key_pair> stopped = nostr::generate_key();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(stopped.code(), NOSTR_ERROR_CRYPTO_FAILED);
}

} // namespace
