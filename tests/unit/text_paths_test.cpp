// Event texts are validated by the scanner where it can read them in place,
// else in one pass by simdjson where it can read them, and through cJSON
// otherwise. All must give the code nostr_validate_event gives for cJSON's
// tree of the same text (with the text rules on top): these tests hold the
// fast paths to the cJSON one on every kind of text that could tell them
// apart.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "event_fixtures.hpp"
#include "guarded_page.hpp"
#include "nip001/key_cache.hpp"
#include "nip001/text/event_text.hpp"
#include "nostr/nostr.h"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::text_path;
using nostr::detail::validate_event_text;
using nostr::detail::validate_event_text_one_pass;
using nostr::detail::validate_event_text_scan;

using nostr::detail::json_ptr;
using TextPaths = secp_test::library_started;

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::invalid_argument("nothing to replace: " + from);
    return text.replace(at, from.size(), to);
}

std::string replaced_all(const std::string &text, const std::string &from, const std::string &to) {
    if (text.find(from) == std::string::npos)
        throw std::invalid_argument("nothing to replace: " + from);
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    return out.append(text, done);
}

// An event signed here, with the text in a tag and in the content, as cJSON
// prints it.
std::string signed_event(const std::string &text) {
    json_ptr tags(cJSON_CreateArray());
    cJSON *tag = cJSON_CreateArray();
    cJSON_AddItemToArray(tags.get(), tag);
    cJSON_AddItemToArray(tag, cJSON_CreateString("t"));
    cJSON_AddItemToArray(tag, cJSON_CreateString(text.c_str()));
    const auto key = secp_test::key_one();
    json_ptr event(
        nostr_create_and_sign_event(1, text.c_str(), tags.get(), key.data(), 1700000000));
    if (!event) throw std::runtime_error("signing failed");
    nostr::detail::json_text printed(cJSON_PrintUnformatted(event.get()));
    return printed.get();
}

// Valid events whose strings spell characters in every way JSON allows: the
// signature holds only if each escape is decoded and hashed as cJSON prints
// the character.
std::vector<std::string> escaped_events() {
    const std::string every =
        signed_event("line\nquote \" back \\ slash / \xc3\xa9 \xf0\x9f\x98\x80 ctl \x1f del "
                     "\x7f tab\t bs\b ff\f cr\r end");
    std::vector<std::string> texts = {every};
    const std::pair<const char *, const char *> spellings[] = {
        {"/", "\\/"},
        {"\xc3\xa9", "\\u00e9"},
        {"\xc3\xa9", "\\u00E9"},
        {"\xf0\x9f\x98\x80", "\\ud83d\\ude00"},
        {"\xf0\x9f\x98\x80", "\\uD83D\\uDE00"},
        {"\\n", "\\u000a"},
        {"\\n", "\\u000A"},
        {"quote \\\"", "quote \\u0022"},
        {"back \\\\", "back \\u005c"},
        {"\\u001f", "\\u001F"},
        {"\x7f", "\\u007f"},
        {"\\t", "\\u0009"},
        {"\\b", "\\u0008"},
        {"\\f", "\\u000c"},
        {"\\r", "\\u000d"},
        {"line", "\\u006cine"},
    };
    std::string all = every;
    for (const auto &[from, to] : spellings) {
        texts.push_back(replaced_all(every, from, to));
        if (all.find(from) != std::string::npos) all = replaced_all(all, from, to);
    }
    texts.push_back(all);
    // More escapes than the scanner notes: the writer finds the rest itself.
    const std::string slashes =
        replaced_all(signed_event(std::string(70000, '/') + " \\/ \xc3\xa9\n"), "/", "\\/");
    texts.push_back(replaced_all(slashes, "\xc3\xa9", "\\u00e9"));
    return texts;
}

// Every text that reads differently to a strict and a lenient parser, or that
// a rule could see differently in the two trees.
std::vector<std::string> texts_that_could_differ() {
    const std::string basic = event_fixtures::valid_basic;
    const std::string tags = event_fixtures::valid_with_tags;
    std::vector<std::string> texts = {
        basic,
        tags,
        event_fixtures::valid_metadata,
        event_fixtures::wrong_id,
        event_fixtures::wrong_signature,
        "",
        " ",
        "null",
        "[]",
        "{}",
        "[1]",
        "\"text\"",
        "{",
        basic + " \n\t\r",
        " \n" + basic,
        basic + "x",
        basic + "{}",
        basic + "\x01",
        "\x01" + basic,
        "\xef\xbb\xbf" + basic,
        basic.substr(0, basic.size() - 1),
        std::string(1001, '[') + std::string(1001, ']'),
        std::string(999, '[') + std::string(999, ']'),
        "{\"x\":" + std::string(1000, '[') + std::string(1000, ']') + "}",
        "{\"x\":" + std::string(999, '[') + std::string(999, ']') + "," + basic.substr(1),
        "{\"x\":" + std::string(1000, '[') + std::string(1000, ']') + "," + basic.substr(1)};
    // Numbers in every spelling, for created_at and kind.
    for (const char *number : {"1755599338.0",
                               "1.755599338e9",
                               "1755599338e0",
                               "01755599338",
                               "1755599338.",
                               "-0",
                               "-0.0",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "18446744073709551616",
                               "9223372036854775808",
                               "-9223372036854775809",
                               "1755599338.0000000001",
                               "0x1",
                               "+1",
                               ".5",
                               "1e",
                               "-",
                               "NaN",
                               "Infinity",
                               "true",
                               "null",
                               "\"1755599338\""}) {
        texts.push_back(replaced(basic, "1755599338", number));
        texts.push_back(replaced(basic, "\"kind\":1", std::string("\"kind\":") + number));
    }
    // Repeated and case-variant names, names written with escapes.
    texts.push_back(replaced(basic, "\"content\":\"Test event 1\"",
                             "\"content\":\"Test event 1\",\"content\":\"other\""));
    texts.push_back(replaced(basic, "\"kind\":1", "\"Kind\":1"));
    texts.push_back(replaced(basic, "\"kind\":1", "\"kind\":1,\"Kind\":2"));
    texts.push_back(replaced(basic, "\"content\"", "\"con\\u0074ent\""));
    texts.push_back(replaced(basic, "\"content\"", "\"con\\u0000tent\""));
    // Strings: escapes, NUL, bad UTF-8, lone surrogates, raw control bytes.
    for (const char *content : {"Test\\u0000 event 1",
                                "Test event 1\\u0000",
                                "\\u00e9",
                                "\\ud83d\\ude00",
                                "\\ud800",
                                "\\udc00",
                                "\\ud800\\u0041",
                                "\\ud800\\ue000",
                                "\\udbff\\uffff",
                                "\\ud800\\ud800",
                                "\\ud83d\\ude00\\ude00",
                                "\xff",
                                "\xc0\xaf",
                                "\xed\xa0\x80",
                                "\xf4\x90\x80\x80",
                                "\xe2\x82",
                                "\x01",
                                "\t",
                                "\\/",
                                "\\x",
                                "\\u12",
                                "\x7f"}) {
        texts.push_back(replaced(basic, "Test event 1", content));
        texts.push_back(replaced(tags, "world", content));
        texts.push_back(
            replaced(basic, "\"tags\":[]", std::string("\"x\":\"") + content + "\",\"tags\":[]"));
    }
    // Types and shapes.
    for (const char *tag_list :
         {"[[]]", "[[1]]", "[\"a\"]", "{}", "[[\"a\",null]]", "[[[\"a\"]]]", "[[\"e\",\"x\"],[]]"})
        texts.push_back(replaced(basic, "\"tags\":[]", std::string("\"tags\":") + tag_list));
    texts.push_back(replaced(basic, "\"content\":\"Test event 1\"", "\"content\":1"));
    texts.push_back(replaced(basic, "aa4fc866", "AA4FC866"));
    texts.push_back(replaced(basic, "aa4fc866", "aa4fc86"));
    texts.push_back(replaced(basic, "\"sig\":\"b9c7", "\"sig\":\"B9c7"));
    // Escapes in the hex members, and escaped events with one byte changed.
    texts.push_back(replaced(basic, "\"id\":\"f", "\"id\":\"\\u0066"));
    texts.push_back(replaced(basic, "\"pubkey\":\"a", "\"pubkey\":\"\\u0061"));
    texts.push_back(replaced(basic, "\"sig\":\"b", "\"sig\":\"\\u0062"));
    for (const std::string &text : escaped_events()) {
        texts.push_back(text);
        texts.push_back(replaced(text, "\\", "\\\\"));
        texts.push_back(replaced(text, "\"kind\":1", "\"kind\":2"));
    }
    return texts;
}

TEST_F(TextPaths, FastPathsGiveWhatTheCJsonPathGives) {
    std::size_t decided = 0;
    std::size_t scanned = 0;
    for (const std::string &text : texts_that_could_differ()) {
        SCOPED_TRACE(test_support::to_hex(text.substr(0, 120)));
        const int reference = validate_event_text(text.data(), text.size(), text_path::cjson_only);
        EXPECT_EQ(validate_event_text(text.data(), text.size()), reference);
        EXPECT_EQ(nostr_validate_event_text(text.data(), text.size()), reference);
        if (const std::optional<int> one_pass =
                validate_event_text_one_pass(text.data(), text.size())) {
            EXPECT_EQ(*one_pass, reference);
            ++decided;
        }
        if (const std::optional<int> scan = validate_event_text_scan(text.data(), text.size())) {
            EXPECT_EQ(*scan, reference);
            ++scanned;
        }
    }
    // The fast paths are taken, not always passed over.
    EXPECT_GT(decided, 50u);
    EXPECT_GT(scanned, 50u);
}

// cJSON reads these as the signed event; RFC 8259, and so every peer's
// JSON.parse, refuses them. Every text reader here refuses them too.
TEST_F(TextPaths, TextThatIsNotJsonIsRefusedOnEveryPath) {
    const std::string basic = event_fixtures::valid_basic;
    const std::string line_feed = signed_event("a\nb\x1f");
    std::vector<std::string> refused = {
        "\xef\xbb\xbf" + basic,
        replaced(basic, "1755599338", "01755599338"),
        replaced(basic, "1755599338", "1755599338."),
        replaced(basic, "\"kind\":1", "\"kind\":01"),
        replaced(basic, "\"kind\":1", "\"kind\":1.e0"),
        replaced(basic, ",\"tags\"", ",\f\"tags\""),
        replaced(basic, ",\"tags\"", ",\v\"tags\""),
        replaced(basic, ",\"tags\"", ",\x01\"tags\""),
        replaced(line_feed, "a\\nb", "a\nb"),
        replaced(line_feed, "\\u001f", "\x1f"),
        replaced(replaced(line_feed, "a\\nb", "a\nb"), "a\\nb", "a\nb"), // content and tag
    };
    // cJSON reads \u with digits that are not hex as U+0000 and cuts the
    // string there: signed over the part before it, its tree validates.
    const std::string cut = signed_event("hello");
    for (const char *escape : {"\\u00e+", "\\uzzzz", "\\u12"})
        refused.push_back(replaced_all(cut, "hello", std::string("hello") + escape + "evil"));
    for (const std::string &text : refused) {
        SCOPED_TRACE(test_support::to_hex(text.substr(0, 120)));
        json_ptr tree(cJSON_ParseWithLength(text.data(), text.size()));
        EXPECT_EQ(nostr_validate_event(tree.get()), NOSTR_SUCCESS); // as cJSON reads it
        EXPECT_EQ(nostr_validate_event_text(text.data(), text.size()),
                  NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
        EXPECT_EQ(validate_event_text(text.data(), text.size(), text_path::cjson_only),
                  NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
        EXPECT_EQ(nostr_check_event_text(text.data(), text.size()),
                  NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
        const char *texts[] = {text.data()};
        const size_t lengths[] = {text.size()};
        int code = 0;
        EXPECT_EQ(nostr_validate_events(texts, lengths, 1, &code, 1), 0);
        EXPECT_EQ(code, NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    }
    // JSON in all its spellings passes the text rules.
    for (const std::string &text :
         {basic, line_feed, " \t\r\n" + basic + " \t\r\n",
          replaced(basic, "1755599338", "1.755599338E+9"),
          replaced(basic, "1755599338", "17555993380e-1"),
          replaced(basic, "\"kind\":1", "\"kind\":-0.0"),
          replaced(basic, "Test event 1", "\\\" \\u00e9 \x7f \xc3\xa9 [1,{}]:,")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(nostr_check_event_text(text.data(), text.size()), NOSTR_SUCCESS);
    }
}

TEST_F(TextPaths, EscapedEventsAreDecidedByTheScanner) {
    for (const std::string &text : escaped_events()) {
        SCOPED_TRACE(text.substr(0, 400));
        const std::optional<int> code = validate_event_text_scan(text.data(), text.size());
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, NOSTR_SUCCESS);
    }
}

// The scanner reads strings in blocks of 64 bytes: escapes and characters
// that straddle two blocks, or end one, are read as any others.
TEST_F(TextPaths, EscapesAtEveryPlaceInABlockAreDecidedByTheScanner) {
    for (std::size_t shift = 0; shift < 140; ++shift) {
        std::string text =
            signed_event(std::string(shift, 'x') + "\xf0\x9f\x98\x80\\/\xc3\xa9\"\n\\\\" +
                         std::string(shift % 7, 'y'));
        text = replaced_all(text, "\xf0\x9f\x98\x80", "\\ud83d\\ude00");
        text = replaced_all(replaced_all(text, "/", "\\/"), "\xc3\xa9", "\\u00e9");
        SCOPED_TRACE(text);
        const int reference = validate_event_text(text.data(), text.size(), text_path::cjson_only);
        EXPECT_EQ(reference, NOSTR_SUCCESS);
        EXPECT_EQ(validate_event_text_scan(text.data(), text.size()),
                  std::optional<int>(reference));
        // The same text cut short: the last string never ends.
        const std::string cut = text.substr(0, text.size() - 3);
        EXPECT_EQ(validate_event_text(cut.data(), cut.size()),
                  validate_event_text(cut.data(), cut.size(), text_path::cjson_only));
        EXPECT_FALSE(validate_event_text_scan(cut.data(), cut.size()).has_value());
    }
}

// The scanner hands a tag list to the hash as its text where that is also its
// canonical text; white space, \/ and \u escapes make the two differ, and the
// list is then written anew as cJSON prints it.
TEST_F(TextPaths, TagListsAreHashedAsCJsonPrintsThemWhateverTheirSpelling) {
    const std::string text = signed_event("x/\xc3\xa9");
    const std::string tags = "\"tags\":[[\"t\",\"x/\xc3\xa9\"]]";
    const std::string spellings[] = {
        tags,
        "\"tags\":[ [\"t\",\"x/\xc3\xa9\"]]",
        "\"tags\":[[\"t\" ,\"x/\xc3\xa9\"] ]",
        "\"tags\":[\n[\"t\",\n\"x/\xc3\xa9\"]\t]",
        "\"tags\":[[\"t\",\"x\\/\xc3\xa9\"]]",
        "\"tags\":[[\"t\",\"x/\\u00e9\"]]",
        "\"tags\":[[\"\\u0074\",\"x/\xc3\xa9\"]]",
    };
    for (const std::string &spelling : spellings) {
        const std::string variant = replaced(text, tags, spelling);
        SCOPED_TRACE(variant);
        EXPECT_EQ(validate_event_text_scan(variant.data(), variant.size()),
                  std::optional<int>(NOSTR_SUCCESS));
    }
    // Another tag value is hashed as such: the id no longer holds.
    const std::string changed = replaced(text, tags, "\"tags\":[[\"t\",\"x/e\"]]");
    const int reference =
        validate_event_text(changed.data(), changed.size(), text_path::cjson_only);
    EXPECT_NE(reference, NOSTR_SUCCESS);
    EXPECT_EQ(validate_event_text_scan(changed.data(), changed.size()),
              std::optional<int>(reference));
}

// An event with content as its content and its true id, under a signature
// whose r is past the field size: every path refuses it at once as a bad
// signature, unless it hashed other bytes than cJSON's print of the content,
// which makes the id wrong instead.
std::string event_with_id(const std::string &content) {
    json_ptr event = test_support::parse(event_fixtures::valid_basic);
    cJSON_ReplaceItemInObject(event.get(), "content", cJSON_CreateString(content.c_str()));
    char id[65];
    if (nostr_event_compute_id(event.get(), id) != NOSTR_SUCCESS) throw std::runtime_error("no id");
    cJSON_ReplaceItemInObject(event.get(), "id", cJSON_CreateString(id));
    cJSON_ReplaceItemInObject(event.get(), "sig",
                              cJSON_CreateString(std::string(128, 'f').c_str()));
    nostr::detail::json_text printed(cJSON_PrintUnformatted(event.get()));
    return printed.get();
}

// Runs of backslashes of every length from 0 to 69, each parity, starting at
// every place in the first block of the content and crossing into the next:
// every other backslash escapes the byte after it, and the carry across the
// block edge decides what the first bytes of the next block are. cJSON prints
// a backslash as two, so a run ends in an escape of its own (\" \n \/ \u00e9)
// to make its length odd, or in a plain byte to leave it even.
TEST_F(TextPaths, BackslashRunsAcrossBlockEdgesAreReadAsCJsonReadsThem) {
    const std::pair<const char *, const char *> endings[] = {
        {"x", nullptr}, {"\"", nullptr}, {"\n", nullptr}, {"/", "\\/"}, {"\xc3\xa9", "\\u00e9"}};
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t pairs = 0; pairs < 35; ++pairs) {
            for (const auto &[ending, spelled] : endings) {
                const std::string content =
                    std::string(offset, 'a') + std::string(pairs, '\\') + ending + "b";
                std::string text = event_with_id(content);
                if (spelled != nullptr) text = replaced(text, ending, spelled);
                SCOPED_TRACE(text);
                const int reference =
                    validate_event_text(text.data(), text.size(), text_path::cjson_only);
                ASSERT_EQ(reference, NOSTR_ERROR_EVENT_INVALID_SIGNATURE);
                ASSERT_EQ(validate_event_text_scan(text.data(), text.size()),
                          std::optional<int>(reference));
                // One backslash more or less: the run changes parity, and the
                // byte after it is escaped, or escapes the rest, or ends the string.
                const std::size_t run = text.find("a\\") != std::string::npos
                                            ? text.find("a\\") + 1
                                            : text.find("\"content\":\"") + 11;
                std::vector<std::string> changed = {std::string(text).insert(run, "\\")};
                if (text[run] == '\\') changed.push_back(std::string(text).erase(run, 1));
                for (const std::string &other : changed) {
                    const int other_reference =
                        validate_event_text(other.data(), other.size(), text_path::cjson_only);
                    const std::optional<int> scan =
                        validate_event_text_scan(other.data(), other.size());
                    if (scan.has_value()) {
                        ASSERT_EQ(*scan, other_reference) << other;
                    }
                }
            }
        }
    }
}

// Each path reads the len bytes it is given and not one more: every text,
// and every prefix of escaped and plain events (so that each string, escape,
// number and literal is cut at each of its bytes), lies against a page that
// faults when read.
TEST_F(TextPaths, NoPathReadsPastTheEndOfTheText) {
    std::vector<std::string> texts = texts_that_could_differ();
    for (const std::string &whole :
         {escaped_events()[0], std::string(event_fixtures::valid_with_tags),
          replaced(replaced(replaced(event_with_id("\xc3\xa9 \xf0\x9f\x98\x80 / a\\ \" x\n"),
                                     "\xc3\xa9", "\\u00e9"),
                            "\xf0\x9f\x98\x80", "\\ud83d\\ude00"),
                   "/", "\\/"),
          replaced(std::string(event_fixtures::valid_basic), "\"tags\":[]",
                   "\"x\":[true,false,null,-0,12],\"tags\":[]"),
          replaced(std::string(event_fixtures::valid_basic), "Test event 1",
                   "\\u00e9\\ud83d\\ude00\\/")})
        for (std::size_t n = 0; n <= whole.size(); ++n)
            texts.push_back(whole.substr(0, n));
    std::size_t longest = 0;
    for (const std::string &text : texts)
        longest = std::max(longest, text.size());
    test_support::guarded_page page(longest);
    for (const std::string &text : texts) {
        SCOPED_TRACE(test_support::to_hex(text.substr(0, 120)) + " (" +
                     std::to_string(text.size()) + " bytes)");
        const int reference = validate_event_text(text.data(), text.size(), text_path::cjson_only);
        const char *at_edge = page.place(text);
        EXPECT_EQ(validate_event_text(at_edge, text.size(), text_path::cjson_only), reference);
        EXPECT_EQ(validate_event_text(at_edge, text.size()), reference);
        if (const std::optional<int> one_pass =
                validate_event_text_one_pass(at_edge, text.size())) {
            EXPECT_EQ(*one_pass, reference);
        }
        if (const std::optional<int> scan = validate_event_text_scan(at_edge, text.size())) {
            EXPECT_EQ(*scan, reference);
        }
    }
}

TEST_F(TextPaths, HostileEventsGiveTheSameCodesOnBothPaths) {
    json_ptr rows = test_support::read_json_file("hostile/hostile-events.json");
    const cJSON *row = nullptr;
    cJSON_ArrayForEach(row, rows.get()) {
        const std::string text = cJSON_GetStringValue(cJSON_GetObjectItem(row, "text"));
        SCOPED_TRACE(cJSON_GetStringValue(cJSON_GetObjectItem(row, "name")));
        const int reference = validate_event_text(text.data(), text.size(), text_path::cjson_only);
        EXPECT_EQ(validate_event_text(text.data(), text.size()), reference);
    }
}

TEST_F(TextPaths, ValidEventsAreDecidedByTheFastPaths) {
    for (const char *text : {event_fixtures::valid_basic, event_fixtures::valid_with_tags,
                             event_fixtures::valid_metadata}) {
        for (const std::optional<int> code : {validate_event_text_one_pass(text, std::strlen(text)),
                                              validate_event_text_scan(text, std::strlen(text))}) {
            ASSERT_TRUE(code.has_value());
            EXPECT_EQ(*code, NOSTR_SUCCESS);
        }
    }
}

// The cache keeps parsed keys, never a key that failed to parse, and a cached
// key still checks each signature.
TEST_F(TextPaths, KeyCacheParsesAnAuthorOnce) {
    using nostr::detail::verify_result;
    json_ptr event = test_support::parse(event_fixtures::valid_basic);
    const auto pubkey =
        test_support::from_hex(cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "pubkey")));
    const auto id = test_support::from_hex(event_fixtures::valid_basic_id);
    const auto sig =
        test_support::from_hex(cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "sig")));
    auto wrong_sig = sig;
    wrong_sig[5] ^= 1;
    std::array<std::uint8_t, 32> off_curve{};
    off_curve[31] = 5; // x = 5 is not on secp256k1

    nostr::detail::key_cache cache;
    auto verify = [&cache](const auto &key, const auto &hash, const auto &signature) {
        return cache.verify(nostr::detail::public_key_in(key.data(), 32),
                            nostr::detail::hash_in(hash.data(), 32),
                            nostr::detail::signature_in(signature.data(), 64));
    };
    EXPECT_EQ(verify(off_curve, id, sig), verify_result::bad_public_key);
    EXPECT_EQ(verify(off_curve, id, sig), verify_result::bad_public_key);
    EXPECT_EQ(cache.hits(), 0u);
    EXPECT_EQ(verify(pubkey, id, sig), verify_result::ok);
    EXPECT_EQ(verify(pubkey, id, sig), verify_result::ok);
    EXPECT_EQ(verify(pubkey, id, wrong_sig), verify_result::bad_signature);
    EXPECT_EQ(cache.hits(), 2u);
}

} // namespace
