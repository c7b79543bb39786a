/*
 * Holds the writer of the canonical text, and the digest computed over it, to expected strings, to
 * the output of cJSON and to a separate nostr_sha256 of the whole text. Small helpers parse an
 * event, pick out pointers to its five members and return either the text or the hex id; a test
 * may swap one pointer first to put in a value that the fixture lacks. The pointers are borrowed,
 * so the parsed event and a swapped-in item must outlive each call that reads them. Helpers throw
 * when the library fails, which ends the test at that point. Two tests also switch the escape
 * loop, a setting that stays in force until it is set back.
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canonical_oracle.hpp"
#include "event_fixtures.hpp"
#include "guarded_page.hpp"
#include "internal/test_seams.hpp"
#include "nip001/canonical/canonical.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::canonical_text;
using nostr::detail::compute_event_digest;
using nostr::detail::digest_status;
using nostr::detail::event_digest;
using nostr::detail::event_members;
using nostr::detail::json_ptr;
using test_support::parse;

// The author key in the expected texts below. It must stay equal to the key inside the event
// fixtures, or the texts and ids no longer match.
constexpr const char *fixture_pubkey =
    "aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4";

// Borrows from the event and copies nothing: the result is valid only while the event lives.
// cJSON_GetObjectItem ignores letter case and returns the first match, which is what the tests on
// name case and doubled names rely on. A member that is absent comes back as a null pointer.
event_members members_of(const cJSON *event) {
    return {cJSON_GetObjectItem(event, "pubkey"), cJSON_GetObjectItem(event, "created_at"),
            cJSON_GetObjectItem(event, "kind"), cJSON_GetObjectItem(event, "tags"),
            cJSON_GetObjectItem(event, "content")};
}

// canonical_text gives null on failure, so that is checked before a std::string is built from the
// pointer. The returned string is a copy and outlives the library's buffer.
std::string preimage(const event_members &members) {
    nostr::detail::json_text text = canonical_text(members);
    if (!text) throw std::runtime_error("canonical_text failed");
    return text.get();
}

// The parsed event is a temporary that lives to the end of the full expression, so the borrowed
// members stay valid until the text has been copied out.
std::string preimage(const char *json) {
    return preimage(members_of(parse(json).get()));
}

// Returns the hex id through the digest path, without going through preimage. The id is read as a
// C string, so it relies on compute_event_digest ending it with a zero byte.
std::string event_id(const char *json) {
    json_ptr event = parse(json);
    event_digest digest{};
    if (compute_event_digest(members_of(event.get()), digest) != digest_status::ok)
        throw std::runtime_error("compute_event_digest failed");
    return digest.id.data();
}

// The preimage of fixture 1 with one member replaced.
std::string with_member(const char *name, cJSON *value) {
    // Takes ownership before anything else can throw, so the item is released on each way out. It
    // is never linked into the event's tree; the event still owns the member that was replaced,
    // and neither is freed twice.
    json_ptr owned(value);
    json_ptr event = parse(event_fixtures::valid_basic);
    event_members m = members_of(event.get());
    // A std::string makes the comparisons below go by characters and not by address. The
    // conditional yields a reference to one pointer in m, and only that pointer is changed. A name
    // other than created_at or kind replaces content.
    const std::string n = name;
    (n == "created_at" ? m.created_at : n == "kind" ? m.kind : m.content) = owned.get();
    return preimage(m);
}

// Both arguments are pasted in as they are, so content must arrive with its quotes and escapes
// already in place. Kind 1 and the empty tags are those of the basic fixture.
std::string fixture_preimage_with(const std::string &created_at, const std::string &content) {
    return std::string("[0,\"") + fixture_pubkey + "\"," + created_at + ",1,[]," + content + "]";
}

// Ties three things together for each fixture: the written text, its length and the published id.
// A change in spacing, member order or quoting shows in the text; a change in hashing alone shows
// only in the id.
TEST(CanonicalText, FixtureEventsHashToTheirIds) {
    struct row {
        const char *event;
        const char *id;
        std::string text;
    };
    const std::string pk = fixture_pubkey;
    const row rows[] = {
        {event_fixtures::valid_basic, event_fixtures::valid_basic_id,
         "[0,\"" + pk + "\",1755599338,1,[],\"Test event 1\"]"},
        {event_fixtures::valid_with_tags, event_fixtures::valid_with_tags_id,
         "[0,\"" + pk +
             "\",1755599345,1,[[\"hello\",\"world\"],[\"test\",\"value\"]],\"Test event with "
             "tags\"]"},
        {event_fixtures::valid_metadata, event_fixtures::valid_metadata_id,
         "[0,\"" + pk + "\",1640995200,0,[],\"\"]"},
    };
    // Byte counts of the texts above. The first is 4 for the opening up to the key's quote, 64 for
    // the key, 2 for quote and comma, 10 for the time, 6 for kind and tags with their commas, 14
    // for the quoted content and 1 for the closing bracket: 101.
    const size_t lengths[] = {101, 143, 89};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(preimage(rows[i].event), rows[i].text);
        EXPECT_EQ(rows[i].text.size(), lengths[i]);

        json_ptr event = parse(rows[i].event);
        event_digest digest{};
        ASSERT_EQ(compute_event_digest(members_of(event.get()), digest), digest_status::ok);
        // The digest carries the hash twice, as hex text and as raw bytes; both must name the same
        // id.
        EXPECT_STREQ(digest.id.data(), rows[i].id);
        EXPECT_EQ(test_support::to_hex(digest.hash), rows[i].id);
    }
}

// Only the five members count, found without regard to letter case, first
// match first, whatever the order and however a number was written.
TEST(CanonicalText, IdDependsOnlyOnTheFiveMemberValues) {
    const char *same_id[] = {
        // members in another order
        R"({"sig":"00","content":"Test event 1","tags":[],"created_at":1755599338,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","id":"x","kind":1})",
        // extra members, id and sig changed
        R"({"extra":{"a":[1,-0,"b"]},"kind":1,"id":7,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599338,"tags":[],"content":"Test event 1","sig":null,"more":true})",
        // names in other letter cases
        R"({"KIND":1,"PubKey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","Created_At":1755599338,"TAGS":[],"Content":"Test event 1"})",
        // numbers written otherwise
        R"({"kind":1.0,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599338.0,"tags":[],"content":"Test event 1"})",
        R"({"kind":1e0,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1.755599338e9,"tags":[],"content":"Test event 1"})",
        // of two members with one name the first counts
        R"({"kind":1,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599338,"tags":[],"content":"Test event 1","Content":"other"})",
    };
    for (const char *json : same_id) {
        SCOPED_TRACE(json);
        EXPECT_EQ(event_id(json), event_fixtures::valid_basic_id);
    }
    // The counterpart of the last row above: here the capitalised name stands first, so its value
    // "other" is the one hashed, although a later name matches exactly.
    EXPECT_NE(
        event_id(
            R"({"Content":"other","kind":1,"pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599338,"tags":[],"content":"Test event 1"})"),
        event_fixtures::valid_basic_id);
}

// The writer does not check that a member has the type an event calls for. A caller that needs a
// string key or an array of tags must check that itself.
TEST(CanonicalText, MembersOfAnyTypeArePrintedAsTheyStand) {
    EXPECT_EQ(
        preimage(
            R"({"pubkey":123,"created_at":"now","kind":[true,false,null],"tags":{},"content":{"a":{"b":[]}}})"),
        R"([0,123,"now",[true,false,null],{},{"a":{"b":[]}}])");
    EXPECT_EQ(preimage(R"({"pubkey":"p","created_at":1,"kind":1,"tags":[[]],"content":""})"),
              R"([0,"p",1,1,[[]],""])");
}

// Every control byte is escaped: the short forms where there is one, else
// backslash-u00 and two lowercase hex digits; nothing else is touched.
TEST(CanonicalText, StringEscapes) {
    struct row {
        std::string in;
        std::string out;
    };
    const std::vector<row> rows = {
        {"\x01", R"(\u0001)"},
        {"\x0b", R"(\u000b)"},
        {"\x1f", R"(\u001f)"},
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
        {"/", "/"},
        {"\x7f", "\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe2\x82\xac\xf0\x9f\x94\x91\xff", "\xe2\x82\xac\xf0\x9f\x94\x91\xff"},
        {"a\"b\\c\n", R"(a\"b\\c\n)"},
    };
    for (const row &r : rows) {
        // Shown as hex because several inputs are control bytes or broken UTF-8.
        SCOPED_TRACE(test_support::to_hex(r.in));
        EXPECT_EQ(with_member("content", cJSON_CreateString(r.in.c_str())),
                  fixture_preimage_with("1755599338", "\"" + r.out + "\""));
    }

    // Starts at 1 because a zero byte would end the C string handed to cJSON_CreateString. The
    // vertical tab, 0x0b, has a short form in C but not in JSON, so it goes through the default
    // branch.
    for (int byte = 0x01; byte < 0x20; ++byte) {
        const std::string in(1, static_cast<char>(byte));
        std::string out;
        switch (byte) {
        case '\b':
            out = "\\b";
            break;
        case '\f':
            out = "\\f";
            break;
        case '\n':
            out = "\\n";
            break;
        case '\r':
            out = "\\r";
            break;
        case '\t':
            out = "\\t";
            break;
        default:
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(byte));
            out = u;
        }
        SCOPED_TRACE(byte);
        EXPECT_EQ(with_member("content", cJSON_CreateString(in.c_str())),
                  fixture_preimage_with("1755599338", "\"" + out + "\""));
    }
}

// The escaped form as cJSON prints it, without the quotes.
std::string cjson_escaped(const std::string &text) {
    // cJSON serves as the reference here. For a"b it prints six characters, quotes included, and
    // substr(1, 4) leaves a\"b. The text must hold no zero byte, since it is passed as a C string.
    json_ptr item(cJSON_CreateString(text.c_str()));
    nostr::detail::json_text printed(cJSON_PrintUnformatted(item.get()));
    const std::string quoted = printed.get();
    return quoted.substr(1, quoted.size() - 2);
}

// Whatever room is left when an escape comes, escape_into writes only within
// it (its output ends at a page that faults when written): 16-byte stores and
// 8-byte escape copies are made only where they fit, and what it wrote is the
// escaped form of what it took.
TEST(CanonicalText, EscapeIntoWritesOnlyWithinItsRoom) {
    using nostr::detail::escape_block_room;
    using nostr::detail::longest_escape;
    // One special byte after 0 to 39 plain ones, so it falls on each position of a 16-byte block
    // and also in later blocks. The 40 plain bytes behind it give the loop something to go on with
    // after the escape.
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < 40; ++at)
        for (const char special : {'\x01', '"', '\n'})
            texts.push_back(std::string(at, 'a') + special + std::string(40, 'b'));
    // Escapes packed close together: 50 of them among 100 plain bytes grow 150 bytes of input to
    // 400 of output, followed by a plain run.
    std::string dense;
    for (int i = 0; i < 150; ++i)
        dense += i % 3 == 0 ? "\x1f" : "a";
    texts.push_back(dense + std::string(150, 'c'));
    // The smallest room is longest_escape, because the check below that at least one byte is taken
    // can hold only if any single escape fits.
    std::vector<std::size_t> rooms;
    for (std::size_t room = longest_escape; room <= 80; ++room)
        rooms.push_back(room);
    // Rooms on both sides of escape_block_room, so that the sizes just too small, exactly enough
    // and a little larger are all tried.
    for (std::size_t room = escape_block_room - 8; room <= escape_block_room + 24; ++room)
        rooms.push_back(room);
    test_support::guarded_page page(escape_block_room + 64);
    test_support::guarded_page input(1024);
    for (const bool baseline : {false, true}) {
        nostr::detail::escape_use_portable(baseline);
        for (const std::string &text : texts) {
            const char *in = input.place(text);
            for (const std::size_t room : rooms) {
                SCOPED_TRACE(test_support::to_hex(text) + ", room " + std::to_string(room) +
                             (baseline ? ", SSE2" : ""));
                char *out = page.room(room);
                std::size_t written = 0;
                // The call may stop before the end of the text when room runs out. It reports the
                // input bytes used as its result and the output bytes through written, and the two
                // differ once something has been escaped.
                const std::size_t taken =
                    nostr::detail::escape_into(in, text.size(), out, room, written);
                ASSERT_LE(written, room);
                ASSERT_GT(taken, 0u);
                ASSERT_LE(taken, text.size());
                // Only the part of the text that was taken is compared. An escape cut in half, or
                // a byte counted as taken but not written, would make the two sides differ.
                EXPECT_EQ(std::string(out, written), cjson_escaped(text.substr(0, taken)));
            }
        }
    }
    nostr::detail::escape_use_portable(false);
}

// The hash is written straight into its block buffer: escapes that fall on
// every offset of it, and at its end, hash as the text the writer prints,
// through the escape loop chosen for this CPU and through the SSE2 one.
TEST(CanonicalText, HashedEscapesMatchThePrintedText) {
    // The first rule that fits wins: i = 0 gives a quote, 3 gives 0x01, 5 a newline, and 38, which
    // fits both of the first two rules, gives 0x01. The periods 7, 11 and 13 share no factor with
    // SHA-256's 64-byte block, so the escapes drift across its offsets.
    std::string content;
    for (int i = 0; i < 1400; ++i)
        content += i % 7 == 3 ? '\x01' : i % 11 == 5 ? '\n' : i % 13 == 0 ? '"' : 'a' + i % 26;
    // Puts the detected loop back when it goes out of scope. A failing ASSERT returns from the
    // test at once, and a plain call at the end would then be skipped.
    struct baseline_escapes {
        explicit baseline_escapes(bool on) { nostr::detail::escape_use_portable(on); }
        ~baseline_escapes() { nostr::detail::escape_use_portable(false); }
    };
    for (const bool baseline : {false, true}) {
        const baseline_escapes path(baseline);
        // Steps by one up to 600 so that the text ends on each offset of a block several times
        // over, then by 37 to reach longer texts without the cost of every length.
        for (std::size_t length = 0; length <= content.size(); length += length < 600 ? 1 : 37) {
            SCOPED_TRACE(std::to_string(length) + (baseline ? " baseline" : " detected"));
            json_ptr event = parse(event_fixtures::valid_basic);
            json_ptr value(cJSON_CreateString(content.substr(0, length).c_str()));
            event_members m = members_of(event.get());
            m.content = value.get();
            // The expected hash is made by another route: the text is printed in full and hashed
            // in one call, while compute_event_digest escapes and hashes as it goes.
            const std::string text = preimage(m);
            unsigned char hash[32];
            ASSERT_EQ(nostr_sha256(reinterpret_cast<const unsigned char *>(text.data()),
                                   text.size(), hash),
                      0);
            event_digest digest{};
            ASSERT_EQ(compute_event_digest(m, digest), digest_status::ok);
            EXPECT_EQ(std::string(digest.id.data()), test_support::to_hex(hash, sizeof hash));
        }
    }
}

TEST(CanonicalText, EscapesInTheEventTextAreDecodedFirst) {
    EXPECT_EQ(
        preimage(
            R"({"pubkey":"p","created_at":1,"kind":1,"tags":[["\u00e9\/"]],"content":"\u00e9\u0041\n"})"),
        "[0,\"p\",1,1,[[\"\xc3\xa9/\"]],\"\xc3\xa9"
        "A\\n\"]");
}

TEST(CanonicalText, NumberRules) {
    struct row {
        double value;
        const char *out;
    };
    // Values are given as doubles, so NAN and INFINITY can be tried though JSON has no spelling
    // for them. 0.1 + 0.2 lies about 5.6e-17 from 0.3, within 0.3 * 2^-52 (6.7e-17), so 15 digits
    // do; 1/3 misses by 3.3e-16 and gets 17. 9007199254740993 is no double and becomes 2^53 before
    // the writer sees it. 1e21 is the first size left in exponent form, and 1e15 + 0.5 is not
    // whole, so the large-integer rule passes it by.
    const row rows[] = {
        {1755599338.0, "1755599338"},
        {2147483647.0, "2147483647"},
        {2147483648.0, "2147483648"}, // beyond int: "%1.15g" still gives plain digits
        {-2147483648.0, "-2147483648"},
        {-0.0, "0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"}, // "%1.15g" reads back within 2^-52 relative
        {1.0 / 3.0, "0.33333333333333331"},
        {1e15, "1000000000000000"}, // cJSON: 1e+15; every peer: the digits
        {-1e15, "-1000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {1152921504606846976.0, "1152921504606847000"}, // 2^60, as Number#toString
        {123456789012345678901.0, "123456789012345680000"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1e15 + 0.5, "1000000000000000.5"},
        {1e-7, "1e-07"},
        {123456789012345.0, "123456789012345"},
        {INFINITY, "null"},
        {NAN, "null"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.out);
        EXPECT_EQ(with_member("created_at", cJSON_CreateNumber(r.value)),
                  fixture_preimage_with(r.out, "\"Test event 1\""));
    }
}

// A negative zero is printed as 0 wherever it stands, but only the copies are
// changed: the caller's event keeps its sign.
TEST(CanonicalText, NegativeZeroIsWrittenAsZeroWithoutTouchingTheEvent) {
    // Negative zeros in several spellings, standing as direct members and nested in both arrays
    // and an object, since the rule must reach each depth.
    json_ptr event = parse(
        R"({"pubkey":-0.0,"created_at":-0,"kind":-0e3,"tags":[["a",-0],{"b":-0}],"content":[-0]})");
    EXPECT_EQ(preimage(members_of(event.get())), R"([0,0,0,0,[["a",0],{"b":0}],[0]])");

    const cJSON *tag = cJSON_GetArrayItem(cJSON_GetObjectItem(event.get(), "tags"), 0);
    // The sign bit is read directly because -0.0 == 0.0 is true, so an ordinary comparison could
    // not tell whether the event had been changed.
    EXPECT_TRUE(std::signbit(cJSON_GetObjectItem(event.get(), "created_at")->valuedouble));
    EXPECT_TRUE(std::signbit(cJSON_GetObjectItem(event.get(), "kind")->valuedouble));
    EXPECT_TRUE(std::signbit(cJSON_GetArrayItem(tag, 1)->valuedouble));

    EXPECT_EQ(
        event_id(
            R"({"kind":-0,"id":"x","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":-0.0,"tags":[],"content":"Test event 1"})"),
        event_id(
            R"({"kind":0,"id":"x","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":0,"tags":[],"content":"Test event 1"})"));
}

// Hashes a finished text in one call, which gives the digest test below a reference that does not
// depend on how compute_event_digest feeds its hash.
std::string sha256_hex(const std::string &text) {
    unsigned char hash[32];
    if (nostr_sha256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), hash) != 0)
        throw std::runtime_error("nostr_sha256 failed");
    return test_support::to_hex(hash, sizeof hash);
}

// The text is written without cJSON, so it is held to what cJSON prints for
// the copied members: numbers in every spelling, every escape, deep and wide
// values, strings long enough to cross the hash buffer, and items built by
// hand that no parser makes.
TEST(CanonicalText, SameBytesAsCJSONPrintsOfTheCopiedMembers) {
    // Each entry is JSON text and is parsed before use. Among the numbers are both sides of the
    // int range and of 10^15 and 10^21, the smallest subnormal 5e-324, and 1e400, which overflows
    // to infinity.
    std::vector<std::string> values = {"0",
                                       "-0",
                                       "-0.0",
                                       "1",
                                       "-1",
                                       "1.5",
                                       "0.1",
                                       "1e15",
                                       "999999999999999",
                                       "-1e15",
                                       "9007199254740993",
                                       "1152921504606846976",
                                       "99999999999999999999",
                                       "1e20",
                                       "1e21",
                                       "1000000000000000.5",
                                       "1e16",
                                       "12345678901234567",
                                       "2147483647",
                                       "2147483648",
                                       "-2147483649",
                                       "1e300",
                                       "1e-300",
                                       "5e-324",
                                       "1e400",
                                       "-1e400",
                                       "0.30000000000000004",
                                       "1.7976931348623157e308",
                                       "123456.789e3",
                                       "1E2",
                                       "01",
                                       "true",
                                       "false",
                                       "null",
                                       "[]",
                                       "{}",
                                       R"([["a","b"],[],[1,[2,[3]]],{"":{"x":null}}])",
                                       R"({"a":1,"a":2,"b":[true]})",
                                       R"("\u0000x")",
                                       R"("\ud83d\ude00\u00e9\/\b\f\n\r\t\u001f\u007f")"};
    // This is JSON source, so the escapes are written out as two characters and the quotes are
    // added by hand. The next entry is a long run with no escapes at all.
    std::string long_text = "\"";
    for (int i = 0; i < 3000; ++i)
        long_text += (i % 97 == 0) ? "\\n" : (i % 89 == 0) ? "\\\"" : std::string(1, 'a' + i % 26);
    values.push_back(long_text + "\"");
    values.push_back("\"" + std::string(1000, 'x') + "\"");
    for (const std::string &value : values) {
        SCOPED_TRACE(value.substr(0, 60));
        json_ptr item = parse(value.c_str());
        ASSERT_NE(item, nullptr);
        // Tries the value in each of the five places, with a fresh event each time so that only
        // one member is replaced.
        for (int slot = 0; slot < 5; ++slot) {
            json_ptr event = parse(event_fixtures::valid_with_tags);
            event_members m = members_of(event.get());
            // Pointers to the pointers in m: the assignment below redirects one member to the item
            // and leaves the event's own tree, which still owns the old member, as it was.
            const cJSON **member[] = {&m.pubkey, &m.created_at, &m.kind, &m.tags, &m.content};
            *member[slot] = item.get();
            const auto expected =
                canonical_oracle::print(m.pubkey, m.created_at, m.kind, m.tags, m.content);
            // Each value in this list can be printed by cJSON, so an empty result here means the
            // reference failed and there is nothing to compare with.
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(preimage(m), *expected);
            event_digest digest{};
            ASSERT_EQ(compute_event_digest(m, digest), digest_status::ok);
            EXPECT_EQ(test_support::to_hex(digest.hash), sha256_hex(*expected));
        }
    }

    // Items that only a caller building a tree by hand can make.
    json_ptr event = parse(event_fixtures::valid_with_tags);
    event_members m = members_of(event.get());
    json_ptr no_text(cJSON_CreateString("x"));
    // Freed with cJSON's own function, since cJSON allocated it, and then set to null so that
    // deleting the item does not free it again.
    cJSON_free(no_text->valuestring);
    no_text->valuestring = nullptr;
    // Raw text is copied out as it stands, so the spaces around the comma must survive.
    json_ptr raw(cJSON_CreateRaw("[1 , 2]"));
    json_ptr unnamed(cJSON_CreateObject());
    cJSON_AddItemToArray(unnamed.get(), cJSON_CreateString("no name")); // a member with no name
    for (const cJSON *item : {no_text.get(), raw.get(), unnamed.get()}) {
        m.content = item;
        const auto expected =
            canonical_oracle::print(m.pubkey, m.created_at, m.kind, m.tags, m.content);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(preimage(m), *expected);
    }

    // What cJSON cannot print, the digest refuses.
    json_ptr odd(cJSON_CreateString("x"));
    // Two type bits at once equal none of the types cJSON's printer switches on, so the print
    // fails although the item still has its text.
    odd->type = cJSON_String | cJSON_Number;
    json_ptr raw_without_text(cJSON_CreateRaw("1"));
    cJSON_free(raw_without_text->valuestring);
    raw_without_text->valuestring = nullptr;
    for (const cJSON *item : {odd.get(), raw_without_text.get()}) {
        m.content = item;
        EXPECT_FALSE(canonical_oracle::print(m.pubkey, m.created_at, m.kind, m.tags, m.content));
        event_digest digest{};
        // Such an item is reported with the same status as a failed allocation. A caller therefore
        // cannot conclude from memory_failed alone that memory ran out.
        EXPECT_EQ(compute_event_digest(m, digest), digest_status::memory_failed);
        EXPECT_EQ(canonical_text(m), nullptr);
    }
}

TEST(CanonicalText, CallersEventIsLeftAsItWas) {
    json_ptr event = parse(event_fixtures::valid_with_tags);
    // The snapshots are printed by cJSON and not by canonical_text, so the check does not lean on
    // the code under test. Comparing whole texts catches a changed value, name or order anywhere
    // in the event, beyond the five members too.
    nostr::detail::json_text before(cJSON_PrintUnformatted(event.get()));
    event_digest digest{};
    ASSERT_EQ(compute_event_digest(members_of(event.get()), digest), digest_status::ok);
    nostr::detail::json_text after(cJSON_PrintUnformatted(event.get()));
    EXPECT_STREQ(before.get(), after.get());
}

} // namespace
