// Events built to be read one way by this library and another way by other
// readers: repeated and case-variant members, NUL inside strings, text that is
// not UTF-8, times that cJSON does not print as integers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/utf8.hpp"
#include "nip001/canonical/canonical.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::json_text;

int validate_tree(const std::string &text) {
    json_ptr event(cJSON_ParseWithLength(text.data(), text.size()));
    return nostr_validate_event(event.get());
}

int validate_text(const std::string &text) {
    return nostr_validate_event_text(text.data(), text.size());
}

std::vector<int> validate_batch(const std::vector<std::string> &texts) {
    std::vector<const char *> pointers;
    std::vector<size_t> lengths;
    for (const std::string &text : texts) {
        pointers.push_back(text.data());
        lengths.push_back(text.size());
    }
    std::vector<int> results(texts.size(), 12345);
    EXPECT_EQ(
        nostr_validate_events(pointers.data(), lengths.data(), texts.size(), results.data(), 4), 0);
    return results;
}

// Byte sequences that are not UTF-8, each for its own reason.
struct sequence {
    const char *name;
    std::string bytes;
};
const sequence not_utf8[] = {
    {"overlong '/'", "\xc0\xaf"},
    {"overlong 3 bytes", "\xe0\x80\xaf"},
    {"overlong 4 bytes", "\xf0\x80\x80\xaf"},
    {"surrogate U+D800", "\xed\xa0\x80"},
    {"surrogate U+DFFF", "\xed\xbf\xbf"},
    {"past U+10FFFF", "\xf4\x90\x80\x80"},
    {"lead byte 0xf5", "\xf5\x80\x80\x80"},
    {"3 bytes cut to 2", "\xe2\x82"},
    {"4 bytes cut to 3 before a letter", "\xf0\x9f\x98z"},
    {"lone continuation", "\x80"},
    {"byte 0xff", "\xff"},
};

using HostileEvents = secp_test::library_started;

// tests/data/hostile/: events signed by nostr-tools, then altered, with the
// codes expected here and nostr-tools' own verdict (see the script there).
TEST_F(HostileEvents, EventsMadeWithNostrTools) {
    json_ptr rows = test_support::read_json_file("hostile/hostile-events.json");
    std::vector<std::string> texts;
    std::vector<int> codes;
    const cJSON *row = nullptr;
    cJSON_ArrayForEach(row, rows.get()) {
        const std::string name = cJSON_GetStringValue(cJSON_GetObjectItem(row, "name"));
        const std::string text = cJSON_GetStringValue(cJSON_GetObjectItem(row, "text"));
        const int code = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "code")));
        const cJSON *tree = cJSON_GetObjectItem(row, "tree");
        SCOPED_TRACE(name);
        EXPECT_EQ(validate_text(text), code);
        EXPECT_EQ(validate_tree(text), tree != nullptr ? cJSON_GetNumberValue(tree) : code);
        // What this library accepts, the peer accepts too.
        if (code == NOSTR_SUCCESS) {
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(row, "nostr_tools")));
        }
        texts.push_back(text);
        codes.push_back(code);
    }
    EXPECT_GE(texts.size(), 30u);
    EXPECT_EQ(validate_batch(texts), codes);
}

// An event signed over exactly the bytes given, however wrong they are, so
// that only the encoding rule can refuse it.
std::string signed_event(const std::string &content, const std::string &tag_value) {
    const auto key = test_support::from_hex(secp_test::bip340_vector1_secret_hex);
    unsigned char pubkey[32];
    EXPECT_EQ(nostr_ec_public_key_from_private_key(key.data(), pubkey), 0);
    json_ptr event(cJSON_CreateObject());
    cJSON *e = event.get();
    cJSON_AddStringToObject(e, "pubkey", test_support::to_hex(pubkey, 32).c_str());
    cJSON_AddNumberToObject(e, "created_at", 1700000000);
    cJSON_AddNumberToObject(e, "kind", 1);
    cJSON *tag = cJSON_CreateArray();
    cJSON_AddItemToArray(tag, cJSON_CreateString("t"));
    cJSON_AddItemToArray(tag, cJSON_CreateString(tag_value.c_str()));
    cJSON_AddItemToArray(cJSON_AddArrayToObject(e, "tags"), tag);
    cJSON_AddStringToObject(e, "content", content.c_str());
    nostr::detail::event_digest digest;
    EXPECT_EQ(nostr::detail::compute_event_digest(
                  {cJSON_GetObjectItem(e, "pubkey"), cJSON_GetObjectItem(e, "created_at"),
                   cJSON_GetObjectItem(e, "kind"), cJSON_GetObjectItem(e, "tags"),
                   cJSON_GetObjectItem(e, "content")},
                  digest),
              nostr::detail::digest_status::ok);
    unsigned char sig[64];
    EXPECT_EQ(nostr_ec_sign(key.data(), digest.hash.data(), sig), 0);
    cJSON_AddStringToObject(e, "id", digest.id.data());
    cJSON_AddStringToObject(e, "sig", test_support::to_hex(sig, 64).c_str());
    json_text text(cJSON_PrintUnformatted(e));
    return text.get();
}

// The text with the first occurrence of from replaced.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::invalid_argument("nothing to replace: " + from);
    return text.replace(at, from.size(), to);
}

TEST_F(HostileEvents, StringsThatAreNotUtf8) {
    const std::string good = signed_event("hello", "x");
    ASSERT_EQ(validate_text(good), NOSTR_SUCCESS);
    const std::string id =
        cJSON_GetStringValue(cJSON_GetObjectItem(test_support::parse(good.c_str()).get(), "id"));

    for (const sequence &s : not_utf8) {
        SCOPED_TRACE(s.name);
        const std::string bytes = s.bytes;
        struct {
            std::string event;
            int code;
        } cases[] = {
            {signed_event("a" + bytes + "b", "x"), NOSTR_ERROR_EVENT_INVALID_CONTENT},
            {signed_event("hello", bytes), NOSTR_ERROR_EVENT_INVALID_TAGS},
            // at the end, where a cut sequence has no byte after it
            {signed_event("hello" + bytes, "x"), NOSTR_ERROR_EVENT_INVALID_CONTENT},
            // id, pubkey and sig: -30, not the code of their hex rules
            {replaced(good, id, id.substr(0, 60) + bytes), NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
            {replaced(good, R"("pubkey":")", R"("pubkey":")" + bytes),
             NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
            {replaced(good, R"("sig":")", R"("sig":")" + bytes),
             NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(validate_text(c.event), c.code) << c.event;
            EXPECT_EQ(validate_tree(c.event), c.code) << c.event;
        }
        // Members with other names are not read, whatever they hold.
        EXPECT_EQ(validate_text(replaced(good, "{", "{\"x" + bytes + "\":\"" + bytes + "\",")),
                  NOSTR_SUCCESS);
    }

    // Well-formed text at the edges of each length stays valid.
    const std::string edges = "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80"
                              "\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";
    EXPECT_EQ(validate_text(signed_event(edges, edges)), NOSTR_SUCCESS);
}

// The length given is the end: a sequence cut there is cut, whatever follows.
TEST(Utf8, ASequenceCutByTheLengthIsInvalid) {
    const char euro[] = "\xe2\x82\xac";
    EXPECT_TRUE(nostr::detail::is_utf8({euro, 3}));
    EXPECT_FALSE(nostr::detail::is_utf8({euro, 2}));
    EXPECT_FALSE(nostr::detail::is_utf8({euro, 1}));
    const char smile[] = "\xf0\x9f\x98\x80";
    EXPECT_TRUE(nostr::detail::is_utf8({smile, 4}));
    EXPECT_FALSE(nostr::detail::is_utf8({smile, 3}));
}

// Long texts take a vectorized check: each fault is found wherever it stands
// in one, block edges and the very end included.
TEST(Utf8, LongTextsAreCheckedAsShortOnes) {
    const std::string valid = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf ";
    std::string base;
    while (base.size() < 150)
        base += valid;
    ASSERT_TRUE(nostr::detail::is_utf8(std::string_view(base)));
    for (const sequence &s : not_utf8) {
        SCOPED_TRACE(s.name);
        for (std::size_t at = 0; at <= base.size(); ++at) {
            const bool inside_a_character =
                at < base.size() && (static_cast<unsigned char>(base[at]) & 0xc0) == 0x80;
            if (inside_a_character) continue;
            std::string text = base.substr(0, at) + s.bytes;
            if (at % 2 == 0) text += base.substr(at); // or the fault ends the text
            if (text.size() < 64) continue;
            EXPECT_FALSE(nostr::detail::is_utf8(std::string_view(text))) << at;
        }
    }
}

// The NUL rule follows strings as cJSON reads them; the lexical rules leave
// the structure to the parser.
TEST(EventText, FindsNulOnlyInsideStringsAsCJsonReadsThem) {
    struct row {
        std::string text;
        int code;
    };
    const row rows[] = {
        {R"({"a":"x\u0000"})", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {R"({"a\u0000b":1})", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {R"({"a":["x","\u0000"]})", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {std::string("{\"a\":\"x\0y\"}", 11), NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {std::string("{\"a\":1}\0", 8), NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {R"({"a":"\\\u0000"})", NOSTR_ERROR_EVENT_INVALID_STRUCTURE}, // backslash, then NUL
        {R"({"a":"\\u0000"})", NOSTR_SUCCESS},                        // backslash, then text
        {R"({"a":"\"\u0000"})", NOSTR_ERROR_EVENT_INVALID_STRUCTURE}, // the quote is escaped
        {R"({"a":"\u00000"})", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {R"({"a":"\u0001\u1000\u0100"})", NOSTR_SUCCESS},
        {R"({"a":"x"} "\u0000")", NOSTR_ERROR_EVENT_INVALID_STRUCTURE}, // after the value
        {R"({"a":"\u000)", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},        // cut short: no JSON string
        {R"({"a":"\)", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {R"({"a":"x)", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
        {R"({"a":)", NOSTR_SUCCESS}, // the tokens are JSON's; the parse refuses the text
        {"", NOSTR_SUCCESS},
    };
    for (const row &r : rows) {
        EXPECT_EQ(nostr_check_event_text(r.text.data(), r.text.size()), r.code) << r.text;
        if (r.code != NOSTR_SUCCESS) {
            EXPECT_EQ(validate_text(r.text), r.code) << r.text;
        }
    }
    EXPECT_EQ(nostr_check_event_text(nullptr, 0), NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    EXPECT_EQ(nostr_validate_event_text(nullptr, 0), NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    // The length is honoured: a NUL past it is not part of the text.
    const char text[] = R"({"a":"x"}\u0000)";
    EXPECT_EQ(nostr_check_event_text(text, 9), NOSTR_SUCCESS);
}

} // namespace
