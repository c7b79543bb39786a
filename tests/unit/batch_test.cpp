/*
 * Holds the batch validators to one rule: a text or parsed event gets the code that the one-event
 * function gives it, whatever the number of threads. The suite set-up signs a few events and
 * derives broken ones from the first; the tests gather them with parsable_texts, take the expected
 * codes from reference and compare these with what text_set::validate returns. Result arrays start
 * out filled with sentinel, so an entry left unwritten shows. ThreadStart repeats the comparison
 * under a hook that counts and refuses helper threads. The test that stops the library must start
 * it again before it ends.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/test_seams.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::json_text;

// Lies outside the codes these tests expect (0, -1 and -30 to -37), so a result that still holds
// it was not written.
constexpr int sentinel = 12345;

std::string print(const cJSON *item) {
    // cJSON returns a heap string, or null when it cannot print; json_text owns it, and null
    // becomes the empty string.
    json_text text(cJSON_PrintUnformatted(item));
    return text ? std::string(text.get()) : std::string();
}

// Texts kept in heap blocks of exactly their size, with no NUL after them, so
// that reading past a text's length shows under AddressSanitizer.
struct text_set {
    std::vector<std::vector<char>> storage;
    // These point into the blocks of this object's own storage, so the set has to outlive each
    // call that uses them, and a copied set would still point at the blocks of the first.
    std::vector<const char *> pointers;
    std::vector<std::size_t> lengths;

    explicit text_set(const std::vector<std::string> &texts) {
        for (const std::string &text : texts)
            storage.emplace_back(text.begin(), text.end());
        for (const auto &block : storage) {
            // data() of an empty vector may be null, and a null text is a separate case with its
            // own test; the literal keeps this one an empty text of length 0.
            pointers.push_back(block.empty() ? "" : block.data());
            lengths.push_back(block.size());
        }
    }

    // Returns one code per text, in the order of the texts. The return value is checked with
    // EXPECT because ASSERT needs a function that returns void.
    std::vector<int> validate(unsigned threads) const {
        std::vector<int> results(pointers.size(), sentinel);
        EXPECT_EQ(nostr_validate_events(pointers.data(), lengths.data(), pointers.size(),
                                        results.data(), threads),
                  0);
        return results;
    }
};

std::string repeat(const std::string &part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// The one-event function on the same text: what every batch result must be.
int validate_one(const std::string &text) {
    // Use this only with text that cJSON can parse. cJSON_Parse ignores what follows the first
    // value, so the code is no reference for an event with something after it.
    json_ptr event(cJSON_Parse(text.c_str()));
    return nostr_validate_event(event.get());
}

std::string with_member(const std::string &event_text, const char *name, const std::string &json) {
    json_ptr event(cJSON_Parse(event_text.c_str()));
    // Nothing is signed again, so id and sig stay those of the old event unless one of them is the
    // member replaced. The object takes ownership of the new item. The member must exist already,
    // or the text comes back unchanged.
    cJSON_ReplaceItemInObject(event.get(), name, cJSON_Parse(json.c_str()));
    return print(event.get());
}

std::string without_member(const std::string &event_text, const char *name) {
    json_ptr event(cJSON_Parse(event_text.c_str()));
    cJSON_DeleteItemFromObject(event.get(), name);
    return print(event.get());
}

class BatchValidation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
        std::array<unsigned char, 32> key{};
        // Bytes 1, 2 and so on up to 32: a fixed, non-zero secret key, so the events carry the
        // same pubkey in each run.
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(i + 1);
        json_ptr tags(cJSON_Parse(R"([["e","abc"],["p","def","wss://relay"]])"));
        // Kinds 0 and 65535 are the two ends of the range. The third content needs JSON escapes
        // and holds a two-byte UTF-8 letter, so printing and parsing have to bring it back
        // unchanged for the signature to hold.
        struct {
            int kind;
            const char *content;
            const cJSON *tags;
        } made[] = {{1, "hello", nullptr},
                    {0, "", nullptr},
                    {30023, "tabs\tand \"quotes\" and \xc3\xa9", tags.get()},
                    {65535, "last kind", tags.get()}};
        for (const auto &m : made) {
            json_ptr event(
                nostr_create_and_sign_event(m.kind, m.content, m.tags, key.data(), 1755599338));
            ASSERT_TRUE(event);
            valid_events.push_back(print(event.get()));
        }
        const std::string &base = valid_events[0];
        // Each text departs from the base event in one way. The 64-digit id and pubkey and the sig
        // of 8 * 16 = 128 digits keep the right length, so they are wrong in value and not in
        // form. Kind 65536 is one past the largest one signed above. The last four are sound JSON
        // but not objects.
        broken_events = {
            without_member(base, "id"),
            without_member(base, "pubkey"),
            without_member(base, "created_at"),
            without_member(base, "kind"),
            without_member(base, "tags"),
            without_member(base, "content"),
            without_member(base, "sig"),
            with_member(base, "id", "\"" + std::string(64, '0') + "\""),
            with_member(base, "id", "5"),
            with_member(base, "pubkey", "\"" + std::string(64, 'f') + "\""),
            with_member(base, "pubkey", "\"ABC\""),
            with_member(base, "sig", "\"" + repeat("deadbeef", 16) + "\""),
            with_member(base, "created_at", "-1"),
            with_member(base, "kind", "65536"),
            with_member(base, "kind", "1.5"),
            with_member(base, "tags", "\"not an array\""),
            with_member(base, "tags", R"([["a",1]])"),
            with_member(base, "content", "5"),
            // A different content under the same id and sig.
            with_member(base, "content", "\"hello!\""),
            "[]",
            "\"an event\"",
            "42",
            "null",
        };
    }
    static void TearDownTestSuite() { nostr_cleanup(); }
    // The suite set-up has already called nostr_init, so this also needs a repeated call to
    // succeed.
    void SetUp() override { ASSERT_EQ(nostr_init(), NOSTR_SUCCESS); }

    // The signed events come first, so index 0 is a valid event; the test that stops the library
    // relies on this.
    static std::vector<std::string> parsable_texts() {
        std::vector<std::string> texts = valid_events;
        texts.insert(texts.end(), broken_events.begin(), broken_events.end());
        return texts;
    }

    static std::vector<int> reference(const std::vector<std::string> &texts) {
        std::vector<int> codes;
        for (const std::string &text : texts)
            codes.push_back(validate_one(text));
        return codes;
    }

    static inline std::vector<std::string> valid_events;
    static inline std::vector<std::string> broken_events;
};

TEST_F(BatchValidation, FixturesCoverEveryCodeOfFullValidation) {
    std::vector<int> codes = reference(parsable_texts());
    std::set<int> seen(codes.begin(), codes.end());
    // Comparing whole sets fails both when a code is no longer produced by a fixture and when an
    // unlisted one turns up. Keep this in step with broken_events, as the other tests cover only
    // the codes that the fixtures reach.
    EXPECT_EQ(seen, (std::set<int>{0, -30, -31, -32, -33, -34, -35, -36, -37}));
}

TEST_F(BatchValidation, EachCodeIsThatOfTheOneEventFunction) {
    std::vector<std::string> texts = parsable_texts();
    text_set set(texts);
    EXPECT_EQ(set.validate(1), reference(texts));
}

TEST_F(BatchValidation, TextsThatAreNotOneJsonValueAreInvalidStructure) {
    const std::string &valid = valid_events[0];
    std::string nested(2000, '[');
    // The two binary texts give their length of 10 explicitly, because a string built from the
    // pointer alone would end at the first NUL; the first of them would then be empty.
    const std::vector<std::string> garbage = {
        "",
        "   \n",
        "{",
        "not json",
        std::string("\x00\xff\x01{\"id\":", 10),
        std::string("\x89PNG\r\n\x1a\n\x00\x00", 10),
        valid.substr(0, valid.size() - 1), // cut before its last brace
        valid + " trailing",               // cJSON alone would accept this
        valid + "{}",
        valid + std::string(1, '\0'),
        nested + std::string(2000, ']'), // deeper than cJSON nests
    };
    text_set set(garbage);
    for (unsigned threads : {1u, 4u})
        EXPECT_EQ(set.validate(threads), std::vector<int>(garbage.size(), -30));
}

TEST_F(BatchValidation, WhitespaceAroundTheValueIsAllowed) {
    const std::string &valid = valid_events[1];
    text_set set({" \t" + valid + "\r\n", "\n" + valid + "   "});
    EXPECT_EQ(set.validate(2), (std::vector<int>{0, 0}));
}

TEST_F(BatchValidation, LengthsBoundTheTextsInOneBuffer) {
    // Two events back to back in one buffer, each text a slice of it.
    std::string joined = valid_events[0] + valid_events[2];
    std::size_t first = valid_events[0].size();
    // The first text is followed directly by the brace of the second event, so code that read past
    // lengths[0] would meet a second value. The third text covers the same bytes as the other two
    // together.
    const char *texts[] = {joined.data(), joined.data() + first, joined.data()};
    std::size_t lengths[] = {first, valid_events[2].size(), joined.size()};
    int results[3] = {sentinel, sentinel, sentinel};
    ASSERT_EQ(nostr_validate_events(texts, lengths, 3, results, 2), 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], -30); // two values are not one event
}

TEST_F(BatchValidation, NullTextIsInvalidStructure) {
    const char *texts[] = {valid_events[0].c_str(), nullptr};
    // The length of 10 beside the null pointer must not lead to a read. The bad entry gets its own
    // code, while the call as a whole still returns 0.
    std::size_t lengths[] = {valid_events[0].size(), 10};
    int results[2] = {sentinel, sentinel};
    ASSERT_EQ(nostr_validate_events(texts, lengths, 2, results, 1), 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], -30);
}

TEST_F(BatchValidation, ResultsAreTheSameForEveryThreadCount) {
    // Enough events for many chunks, in a shuffled order (fixed seed).
    std::vector<std::string> texts;
    std::vector<std::string> pool = parsable_texts();
    pool.push_back("{broken");
    // Four signed, 23 broken and one unparsable text make 28, and 20 rounds of them 560 entries.
    for (int round = 0; round < 20; ++round)
        texts.insert(texts.end(), pool.begin(), pool.end());
    std::mt19937 shuffle_rng(20240601);
    std::shuffle(texts.begin(), texts.end(), shuffle_rng);
    // Filled after the shuffle, so expected[i] belongs to texts[i] in whatever order the standard
    // library's shuffle leaves them. The unparsable text has no tree to validate, so its code is
    // written out.
    std::vector<int> expected;
    for (const std::string &text : texts)
        expected.push_back(text == "{broken" ? -30 : validate_one(text));

    text_set set(texts);
    for (unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(set.validate(threads), expected);
    }
}

TEST_F(BatchValidation, WithoutTheLibraryStartedCodesMatchTheOneEventFunction) {
    std::vector<std::string> texts = parsable_texts();
    text_set set(texts);
    // Both lists of codes have to be computed while the library is stopped, since the codes differ
    // from those of a running one. It is started again before the comparisons, so a mismatch does
    // not leave it stopped for later tests.
    nostr_cleanup();
    std::vector<int> expected = reference(texts);
    std::vector<int> got = set.validate(3);
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    EXPECT_EQ(got, expected);
    // A signed event fails here, which shows that the library really was stopped and that the two
    // lists do not agree merely because nothing changed.
    EXPECT_EQ(got[0], NOSTR_ERROR_EVENT_INVALID_PUBKEY);
}

TEST_F(BatchValidation, BadArgumentsWriteNothing) {
    const char *texts[] = {valid_events[0].c_str()};
    std::size_t lengths[] = {valid_events[0].size()};
    int results[1] = {sentinel};
    EXPECT_EQ(nostr_validate_events(nullptr, lengths, 1, results, 1), -1);
    EXPECT_EQ(nostr_validate_events(texts, nullptr, 1, results, 1), -1);
    EXPECT_EQ(nostr_validate_events(texts, lengths, 1, nullptr, 1), -1);
    // Null pointers are refused even with a count of 0, whereas good pointers with a count of 0
    // succeed below and write nothing.
    EXPECT_EQ(nostr_validate_events(nullptr, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(results[0], sentinel);
    EXPECT_EQ(nostr_validate_events(texts, lengths, 0, results, 0), 0);
    EXPECT_EQ(results[0], sentinel);
}

// Counts the helper threads asked for and refuses from a chosen one on.
struct start_hook {
    static inline unsigned calls = 0;
    static inline unsigned refuse_from = 0;
    static bool hook(unsigned worker) {
        ++calls;
        // Helpers are numbered from 1: with refuse_from at 3, workers 1 and 2 may start and worker
        // 3 is refused.
        return worker < refuse_from;
    }
};

class ThreadStart : public BatchValidation {
  protected:
    void SetUp() override {
        BatchValidation::SetUp();
        // Only the counter is reset here; refuse_from keeps its value from the test before, so
        // each test sets it before validating.
        start_hook::calls = 0;
        previous_ = nostr::detail::set_thread_start_hook(start_hook::hook);
    }
    // Puts the earlier hook back, so tests of other fixtures do not run with refused threads.
    void TearDown() override { nostr::detail::set_thread_start_hook(previous_); }

    nostr::detail::thread_start_hook previous_ = nullptr;
};

TEST_F(ThreadStart, RefusedThreadsLeaveTheWorkToTheOthers) {
    std::vector<std::string> texts;
    // Ten rounds of the 23 broken texts give 230 entries, enough chunks to keep eight threads in
    // use, as the last count below requires.
    for (int round = 0; round < 10; ++round)
        texts.insert(texts.end(), broken_events.begin(), broken_events.end());
    text_set set(texts);
    std::vector<int> expected = reference(texts);

    start_hook::refuse_from = 1; // no helper at all: the calling thread does it all
    EXPECT_EQ(set.validate(8), expected);
    EXPECT_EQ(start_hook::calls, 1u); // no further start is tried after a refusal

    start_hook::calls = 0;
    start_hook::refuse_from = 3; // two helpers start, the third is refused
    EXPECT_EQ(set.validate(8), expected);
    EXPECT_EQ(start_hook::calls, 3u);

    start_hook::calls = 0;
    // Above the number of any helper asked for here, so none is refused.
    start_hook::refuse_from = 100;
    EXPECT_EQ(set.validate(8), expected);
    EXPECT_EQ(start_hook::calls, 7u); // the calling thread is the eighth
}

TEST_F(ThreadStart, NoMoreThreadsThanChunksOfWork) {
    // No helper would be refused, so a count of 0 can only mean that none was asked for.
    start_hook::refuse_from = 100;
    text_set set({valid_events[0], valid_events[1]});
    EXPECT_EQ(set.validate(8), (std::vector<int>{0, 0}));
    EXPECT_EQ(start_hook::calls, 0u); // one chunk: the calling thread alone
}

} // namespace

namespace {

// Parsed events give what nostr_validate_event gives, on any number of
// threads; NULL events are -30; bad arguments write nothing.
TEST_F(BatchValidation, ParsedEventsGiveTheCodesOfTheTreeFunction) {
    // trees owns the parsed events and events borrows them. When trees grows, the owning pointers
    // move but the cJSON nodes stay where they are, so the borrowed pointers hold until the test
    // ends.
    std::vector<json_ptr> trees;
    std::vector<const cJSON *> events;
    std::vector<int> expected;
    for (int round = 0; round < 10; ++round)
        for (const std::string &text : parsable_texts()) {
            trees.emplace_back(cJSON_Parse(text.c_str()));
            events.push_back(trees.back().get());
            expected.push_back(nostr_validate_event(trees.back().get()));
        }
    events.push_back(nullptr);
    expected.push_back(NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    for (unsigned threads : {1u, 3u, 0u}) {
        SCOPED_TRACE(threads);
        std::vector<int> results(events.size(), sentinel);
        ASSERT_EQ(
            nostr_validate_parsed_events(events.data(), events.size(), results.data(), threads), 0);
        EXPECT_EQ(results, expected);
    }
    int result = sentinel;
    EXPECT_EQ(nostr_validate_parsed_events(nullptr, 1, &result, 1), -1);
    EXPECT_EQ(nostr_validate_parsed_events(events.data(), 1, nullptr, 1), -1);
    EXPECT_EQ(result, sentinel);
    EXPECT_EQ(nostr_validate_parsed_events(events.data(), 0, &result, 1), 0);
    EXPECT_EQ(result, sentinel);
}

} // namespace
