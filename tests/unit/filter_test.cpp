/*
 * Checks filter validation and matching against events written as JSON. Short placeholders in the
 * texts are expanded by fill(), the results are parsed, and the library answers 1 for a match, 0
 * for none or NOSTR_ERROR_INVALID_INPUT for a malformed filter. Each test runs twice, once with
 * the detected code path and once with the portable one, and must give the same answers on both.
 * The last test skips the parser and points cJSON nodes at strings placed against an unreadable
 * page, to catch reads past their end.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_page.hpp"
#include "internal/test_seams.hpp"
#include "nip001_filter/filter.hpp"
#include "nostr/nip001_filter.h"
#include "nostr/nostr_common.h"
#include "test_support.hpp"

namespace {

// Each test runs on the AVX-512 code where the CPU has it, and on the code for
// any x86-64.
class Filter : public ::testing::TestWithParam<bool> {
  protected:
    // The choice of path lives in the library, not in this object, so it is set again before each
    // test.
    void SetUp() override { nostr::detail::filter_use_portable(GetParam()); }
    // Gives the choice back to CPU detection, so that other tests in the same program do not
    // inherit the portable path.
    void TearDown() override { nostr::detail::filter_use_portable(false); }
};

// The lambda's word ends the test's name, as in Paths/Filter.ManyFiltersMatchWhenAnyDoes/portable,
// so a failure tells which path gave it.
INSTANTIATE_TEST_SUITE_P(Paths, Filter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "portable" : "detected";
                         });

using test_support::parse;

// event_text calls fill() while it is being initialized and fill() reads these strings, so they
// have to stay above it: globals in one file are built in the order they are written.
const std::string id1(64, '1'), id2(64, '2'), pk1(64, 'a'), pk2(64, 'b'), pk3(64, 'c');
// The same as id1 and pk1 but for the last digit.
const std::string id1_last(id1.substr(0, 63) + "2"), pk1_last(pk1.substr(0, 63) + "b");

// Expands the placeholders, so that "ID1" in a text becomes sixty-four 1s. Each name must be three
// characters long, the length handed to replace.
std::string fill(std::string text) {
    const std::pair<const char *, const std::string *> names[] = {
        {"ID1", &id1}, {"ID2", &id2},      {"PK1", &pk1},     {"PK2", &pk2},
        {"PK3", &pk3}, {"IDL", &id1_last}, {"PKL", &pk1_last}};
    // The search starts from the beginning after each replacement. It ends because the values hold
    // just digits and lowercase letters and so cannot contain a placeholder; a value that held its
    // own name would loop for ever.
    for (const auto &[name, value] : names)
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, 3, *value);
    return text;
}

// Matching never checks signatures or the id, so the events here are plain objects.
const std::string event_text = fill(R"({"id":"ID1","pubkey":"PK1","created_at":1000,"kind":1,
  "tags":[["e","ID2","wss://r"],["p","PK2"],["t","nostr"],["t","relay"],["T","Big"],["x"],
          ["q",7],["r","wss://a","wss://b"],"not a tag",["d","PK3"],["e","Not an id"],
          ["title","x"],["","y"]],
  "content":"","sig":""})");

// The filter text may hold placeholders. The description appears when a check fails, and expected
// is 1 or 0, as these filters are all valid.
struct match_case {
    const char *what;
    const char *filter;
    int expected;
};

// Values in one list are alternatives, while separate members must all hold. "#p":["PK3","PK2"]
// matches through the tag ["p","PK2"], although PK3 stands only under d. "#t":["x"] fails because
// the one tag with the value x and a name starting with t is called title. An empty list offers no
// alternative and so matches nothing, whereas an absent member sets no condition.
const match_case match_cases[] = {
    {"empty filter", R"({})", 1},
    {"ids hit", R"({"ids":["ID2","ID1"]})", 1},
    {"ids miss", R"({"ids":["ID2"]})", 0},
    {"ids miss in the last digit", R"({"ids":["IDL"]})", 0},
    {"authors hit", R"({"authors":["PK1"]})", 1},
    {"authors miss", R"({"authors":["PK2"]})", 0},
    {"authors miss in the last digit", R"({"authors":["PKL"]})", 0},
    {"kinds hit", R"({"kinds":[0,1]})", 1},
    {"kinds miss", R"({"kinds":[0,7]})", 0},
    {"since == created_at", R"({"since":1000})", 1},
    {"since after", R"({"since":1001})", 0},
    {"until == created_at", R"({"until":1000})", 1},
    {"until before", R"({"until":999})", 0},
    {"since == until == created_at", R"({"since":1000,"until":1000})", 1},
    {"#e hit", R"({"#e":["ID2"]})", 1},
    {"#e miss", R"({"#e":["ID1"]})", 0},
    {"#p hit", R"({"#p":["PK3","PK2"]})", 1},
    {"#e value that is no id, exactly", R"({"#e":["Not an id"]})", 1},
    {"#e value that is no id, other case", R"({"#e":["not an id"]})", 0},
    {"#p in capitals",
     R"({"#p":["BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"]})", 0},
    {"#t second tag of a letter", R"({"#t":["relay"]})", 1},
    {"#T is not #t", R"({"#t":["Big"]})", 0},
    {"#T hit", R"({"#T":["Big"]})", 1},
    {"only a tag's first value counts", R"({"#r":["wss://b"]})", 0},
    {"#r first value", R"({"#r":["wss://a"]})", 1},
    {"a tag without a value", R"({"#x":[""]})", 0},
    {"a tag named by the value of another", R"({"#d":["PK3"]})", 1},
    {"a non-string value", R"({"#q":["7"]})", 0},
    {"a letter the event lacks", R"({"#z":["nostr"]})", 0},
    {"a longer name is not its first letter", R"({"#t":["x"]})", 0},
    {"an empty name is no letter", R"({"#t":["y"]})", 0},
    {"all conditions hold",
     R"({"ids":["ID1"],"authors":["PK1"],"kinds":[1],"since":1,"until":2000,"#t":["nostr"],"#p":["PK2"]})",
     1},
    {"one condition of many fails",
     R"({"ids":["ID1"],"authors":["PK1"],"kinds":[1],"since":1,"until":2000,"#t":["nostr"],"#p":["PK1"]})",
     0},
    {"empty ids", R"({"ids":[]})", 0},
    {"empty authors", R"({"authors":[]})", 0},
    {"empty kinds", R"({"kinds":[]})", 0},
    {"empty tag list", R"({"#t":[]})", 0},
    {"limit plays no part", R"({"limit":0})", 1},
    {"a negative since bounds nothing", R"({"since":-100})", 1},
    {"a negative until matches nothing", R"({"until":-1})", 0},
    {"unknown members are ignored", R"({"search":"anything","#ab":[1],"IDS":7,"kinds":[1]})", 1},
};

TEST_P(Filter, EachConditionMatchesAsNip01Says) {
    auto event = parse(event_text.c_str());
    for (const match_case &c : match_cases) {
        auto filter = parse(fill(c.filter).c_str());
        // Checked first, so that an expected 0 below means a real miss by a well-formed filter.
        EXPECT_EQ(nostr_filter_validate(filter.get()), 0) << c.what;
        EXPECT_EQ(nostr_filter_matches(filter.get(), event.get()), c.expected) << c.what;
    }
}

TEST_P(Filter, AnEventLackingAMemberMatchesNoConditionOnIt) {
    struct lacking {
        const char *event;
        const char *filter;
    };
    // Several rows would match if a missing or odd value were given a default. A created_at taken
    // as 0 would satisfy both "since":0 and "until":99, and a kind of 1.5 cut to an integer would
    // equal 1. The Pubkey row would match if names were looked up without regard to case.
    const lacking cases[] = {
        {R"({"pubkey":"PK1","kind":1,"created_at":5,"tags":[]})", R"({"ids":["ID1"]})"},
        {R"({"id":"ID1","kind":1,"created_at":5,"tags":[]})", R"({"authors":["PK1"]})"},
        {R"({"id":"ID1","pubkey":"PK1","created_at":5,"tags":[]})", R"({"kinds":[1]})"},
        {R"({"id":"ID1","pubkey":"PK1","kind":1,"tags":[]})", R"({"since":0})"},
        {R"({"id":"ID1","pubkey":"PK1","kind":1,"tags":[]})", R"({"until":99})"},
        {R"({"id":"ID1","pubkey":"PK1","kind":1,"created_at":5})", R"({"#e":["ID2"]})"},
        // Present with another type, or under a name of another case.
        {R"({"id":"ID1","pubkey":"PK1","kind":"1","created_at":5,"tags":[]})", R"({"kinds":[1]})"},
        {R"({"id":"ID1","pubkey":"PK1","kind":1.5,"created_at":5,"tags":[]})", R"({"kinds":[1]})"},
        {R"({"id":"ID1","Pubkey":"PK1","kind":1,"created_at":5,"tags":[]})",
         R"({"authors":["PK1"]})"},
        {R"({"id":"ID1","pubkey":"PK1","kind":1,"created_at":"5","tags":[]})", R"({"since":1})"},
        {R"({"id":"ID1","pubkey":"PK1","kind":1,"created_at":5,"tags":{"e":"ID2"}})",
         R"({"#e":["ID2"]})"},
    };
    for (const lacking &c : cases) {
        auto event = parse(fill(c.event).c_str());
        auto filter = parse(fill(c.filter).c_str());
        // An incomplete event is a miss, not an error: the result is 0, not
        // NOSTR_ERROR_INVALID_INPUT.
        EXPECT_EQ(nostr_filter_matches(filter.get(), event.get()), 0) << c.event;
        // The same event still matches a filter that asks nothing of the member.
        auto empty = parse("{}");
        // Shows that the miss above came from the condition, not from a general refusal of the
        // event.
        EXPECT_EQ(nostr_filter_matches(empty.get(), event.get()), 1) << c.event;
    }
    auto not_object = parse("[1]");
    auto empty = parse("{}");
    // Even the empty filter, which sets no condition, does not match something that is not an
    // object.
    EXPECT_EQ(nostr_filter_matches(empty.get(), not_object.get()), 0);
}

TEST_P(Filter, ValidationRefusesMalformedFilters) {
    // Has the right length of 64 and differs from a valid key in its last character alone, so a
    // check that stops early or ignores case would let it pass.
    const std::string upper = std::string(63, 'a') + "A";
    // After fill(), "ID1x" is 65 characters long, one too many. The kinds -1 and 65536 are the
    // nearest integers outside the valid range. The last two rows repeat a member, which is
    // refused even though each copy is valid by itself.
    const std::string bad[] = {
        R"([])",
        R"("ids")",
        R"({"ids":"ID1"})",
        R"({"ids":["ID1x"]})",
        R"({"ids":[")" + upper + R"("]})",
        R"({"authors":[")" + upper + R"("]})",
        R"({"authors":["abc"]})",
        R"({"authors":[7]})",
        R"({"kinds":[1.5]})",
        R"({"kinds":[-1]})",
        R"({"kinds":[65536]})",
        R"({"kinds":["1"]})",
        R"({"kinds":1})",
        R"({"#e":[1]})",
        R"({"#t":[1]})",
        R"({"#t":"nostr"})",
        R"({"limit":-1})",
        R"({"until":1.5})",
        R"({"limit":"10"})",
        R"({"since":true})",
        R"({"kinds":[1],"kinds":[2]})",
        R"({"#t":["a"],"#t":["b"]})",
    };
    for (const std::string &text : bad) {
        auto filter = parse(fill(text).c_str());
        EXPECT_EQ(nostr_filter_validate(filter.get()), NOSTR_ERROR_INVALID_INPUT) << text;
        auto event = parse(event_text.c_str());
        // Matching reports the malformed filter by itself, so a caller who skipped validation does
        // not mistake it for a plain miss.
        EXPECT_EQ(nostr_filter_matches(filter.get(), event.get()), NOSTR_ERROR_INVALID_INPUT)
            << text;
    }
    EXPECT_EQ(nostr_filter_validate(nullptr), NOSTR_ERROR_INVALID_INPUT);
    // Tag letters take any strings, e and p too; #E is not #e.
    auto any_strings =
        parse(R"({"#E":["abc"],"#a":["30023:x:y"],"#P":["Z"],"#e":["abc"],"#p":["AB"]})");
    // Unlike ids and authors, the tag lists set no length or hex rule, even for e and p.
    EXPECT_EQ(nostr_filter_validate(any_strings.get()), 0);
    auto event = parse(event_text.c_str());
    // The filter is valid here, so the error comes from the null event.
    EXPECT_EQ(nostr_filter_matches(any_strings.get(), nullptr), NOSTR_ERROR_INVALID_INPUT);
}

TEST_P(Filter, ManyFiltersMatchWhenAnyDoes) {
    auto event = parse(event_text.c_str());
    // The two lists differ in one word of the third filter. The event has a t tag with the value
    // relay but none with other, so just the second list matches.
    auto none = parse(fill(R"([{"kinds":[0]},{"authors":["PK2"]},{"#t":["other"]}])").c_str());
    auto one = parse(fill(R"([{"kinds":[0]},{"authors":["PK2"]},{"#t":["relay"]}])").c_str());
    // A list without filters matches nothing, whereas a list holding the empty filter would match.
    auto empty = parse("[]");
    EXPECT_EQ(nostr_filters_match(none.get(), event.get()), 0);
    EXPECT_EQ(nostr_filters_match(one.get(), event.get()), 1);
    EXPECT_EQ(nostr_filters_match(empty.get(), event.get()), 0);
    // A malformed filter anywhere in the list is reported, also after a match.
    auto bad_after_match = parse(R"([{}, {"kinds":"1"}])");
    // The first filter already matches, so the function cannot simply return at the first hit; the
    // later filters still have to be checked.
    EXPECT_EQ(nostr_filters_match(bad_after_match.get(), event.get()), NOSTR_ERROR_INVALID_INPUT);
    // A single filter object is not accepted in place of a list.
    auto object = parse("{}");
    EXPECT_EQ(nostr_filters_match(object.get(), event.get()), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_filters_match(nullptr, event.get()), NOSTR_ERROR_INVALID_INPUT);
}

// Texts whose NUL is the last byte before a page that cannot be read, of every
// length around 64: a read past the NUL faults, and a text of the wrong
// length or with a wrong last byte is told apart.
TEST_P(Filter, TextsEndingAtAPageEdgeAreReadUpToTheirEnd) {
    const std::string digits = "0123456789abcdef";
    // Makes n lowercase hex digits. The step of 7 shares no factor with 16, so sixteen characters
    // in a row use each digit once: 0, 7, e, 5 and so on. Comparing a shifted position would
    // therefore show up.
    auto hex_of = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += digits[(i * 7) % 16];
        return text;
    };
    // A reference node keeps the pointer it is given, so the library reads the bytes at the page
    // edge. cJSON_CreateString would copy them to the heap and defeat the test. Deleting such a
    // node does not free its text.
    auto ref = [](const char *text) { return cJSON_CreateStringReference(text); };
    // Three pages, because the filter value, the event value and the tag value have to stay in
    // place at the same time. They are declared outside the loops and so outlive the nodes that
    // point into them.
    test_support::guarded_page value_page(4096), id_page(4096), tag_page(4096);
    // Runs from the empty text past 64, the length of an id and also the number of bytes in one
    // AVX-512 register.
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string text = hex_of(n);
        std::string other = text;
        // Changes the last digit to another hex digit, so the text stays well formed and the
        // difference sits in the final byte. An empty text has nothing to change, so both values
        // are then equal.
        if (n > 0) other.back() = other.back() == 'f' ? '0' : 'f';
        const std::string *values[] = {&text, &other};
        for (const std::string *value : values) {
            // The length n + 1 takes in the terminating NUL, which becomes the last readable byte.
            const char *filter_value = value_page.place({value->c_str(), n + 1});
            const char *event_value = id_page.place({text.c_str(), n + 1});
            const char *tag_value = tag_page.place({text.c_str(), n + 1});
            // Compares contents instead of noting which pass this is, because at n = 0 both passes
            // hold the same empty text.
            const bool same = *value == text;

            nostr::detail::json_ptr event(cJSON_CreateObject());
            nostr::detail::json_ptr tags(cJSON_CreateArray());
            nostr::detail::json_ptr tag(cJSON_CreateArray());
            ASSERT_TRUE(event && tags && tag);
            cJSON_AddItemToObject(event.get(), "id", ref(event_value));
            cJSON_AddItemToObject(event.get(), "pubkey", ref(event_value));
            cJSON_AddItemToArray(tag.get(), cJSON_CreateString("t"));
            cJSON_AddItemToArray(tag.get(), ref(tag_value));
            // The array takes over the tag, so the json_ptr has to let go of it or it would be
            // deleted twice. The same holds for tags and list below.
            cJSON_AddItemToArray(tags.get(), tag.release());
            cJSON_AddItemToObject(event.get(), "tags", tags.release());

            for (const char *name : {"ids", "authors", "#t"}) {
                nostr::detail::json_ptr filter(cJSON_CreateObject());
                nostr::detail::json_ptr list(cJSON_CreateArray());
                ASSERT_TRUE(filter && list);
                cJSON_AddItemToArray(list.get(), ref(filter_value));
                cJSON_AddItemToObject(filter.get(), name, list.release());
                const bool hex_member = name[0] != '#';
                // With n = 10, ids and authors are malformed because they need 64 digits, while #t
                // accepts any length.
                const int expected_valid = !hex_member || n == 64 ? 0 : NOSTR_ERROR_INVALID_INPUT;
                // A malformed filter gives the error whether or not the texts agree. At n = 63,
                // ids gives the error, while #t gives 1 for the same text and 0 for the changed
                // one.
                const int expected_match = expected_valid != 0 ? NOSTR_ERROR_INVALID_INPUT
                                           : same              ? 1
                                                               : 0;
                EXPECT_EQ(nostr_filter_validate(filter.get()), expected_valid) << name << " " << n;
                EXPECT_EQ(nostr_filter_matches(filter.get(), event.get()), expected_match)
                    << name << " " << n << (same ? " same" : " other");
            }
        }
    }
}

} // namespace
