/*
 * Signs events with nostr_create_and_sign_event under one fixed key and checks them against values
 * worked out separately: hand-built canonical text, its SHA-256, and a BIP-340 verifier kept apart
 * from the function under test. create() supplies the key and takes ownership of the result, and
 * text_of() and printed() read members back as strings for comparison. Most tests pass a fixed
 * time, so the expected text can be written in advance. The later tests cover ownership of the
 * tags, input that is signed though invalid, input that is refused, and allocation failure.
 */
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nip001/canonical/canonical.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"
#include "secp256k1_test_support.hpp"
#include "test_schnorr.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::json_text;
using test_support::from_hex;

// BIP-340 test vector 1: secret key and its x-only public key.
const std::vector<unsigned char> seckey = from_hex(secp_test::bip340_vector1_secret_hex);
// The public key belonging to seckey, in the lowercase hex an event carries. The hand-built texts
// contain it, so the two constants have to change together.
constexpr const char *vector_pubkey =
    "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659";

// The expected texts below spell this number out as 1755599338, so a change here has to be made
// there too. It must not be 0, which stands for the current time.
constexpr time_t fixed_time = 1755599338;

// A missing member or one of another type makes cJSON return null. The placeholder turns that into
// an ordinary failed comparison, since a std::string must not be built from a null pointer.
std::string text_of(const cJSON *event, const char *name) {
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItem(event, name));
    return s != nullptr ? s : "<not a string>";
}

// cJSON allocates the printed text, and json_text frees it on return, after the characters have
// been copied into the result.
std::string printed(const cJSON *item) {
    json_text text(cJSON_PrintUnformatted(item));
    return text ? text.get() : "<print failed>";
}

// Owns the returned event, while tags stay with the caller. A refusal arrives as an empty
// json_ptr, which the tests compare with nullptr.
json_ptr create(int kind, const char *content, const cJSON *tags, time_t timestamp) {
    return json_ptr(nostr_create_and_sign_event(kind, content, tags, seckey.data(), timestamp));
}

using Creation = secp_test::library_started;

// The first three calls run with the library started, so the key alone can be the reason for the
// null result.
TEST_F(Creation, RefusesMissingOrInvalidKeysAndAnUnstartedLibrary) {
    const unsigned char zero[32] = {};
    EXPECT_EQ(nostr_create_and_sign_event(1, "x", nullptr, nullptr, fixed_time), nullptr);
    EXPECT_EQ(nostr_create_and_sign_event(1, "x", nullptr, zero, fixed_time), nullptr);
    // A secp256k1 secret key lies between 1 and n - 1. The zero key and n itself are the nearest
    // values outside each end.
    const auto order = from_hex(secp_test::order_n_hex);
    EXPECT_EQ(nostr_create_and_sign_event(1, "x", nullptr, order.data(), fixed_time), nullptr);
    // This has to come last: the key is good here, so the refusal shows that the library's state
    // is checked as well.
    nostr_cleanup();
    EXPECT_EQ(create(1, "x", nullptr, fixed_time), nullptr);
}

// The exact text that is hashed is built here by hand; the id must be its
// SHA-256 and sig a BIP-340 signature of that hash under the vector's key.
TEST_F(Creation, SignsTheCanonicalTextOfTheEvent) {
    // Parsing turns the tag value into x"y with a bare quote, so the library has to escape it
    // again when it writes the canonical text.
    json_ptr tags(cJSON_Parse(R"([["e","abc"],["p","x\"y"]])"));
    json_ptr event = create(7, "line\n\"quoted\" \xc3\xa9", tags.get(), fixed_time);
    ASSERT_NE(event, nullptr);

    // The raw literals hold a backslash followed by n, as the canonical text escapes a newline,
    // while content above holds the newline itself. The two bytes of the accented letter stay
    // unescaped in both.
    const std::string text = std::string("[0,\"") + vector_pubkey +
                             R"(",1755599338,7,[["e","abc"],["p","x\"y"]],"line\n\"quoted\" )" +
                             "\xc3\xa9\"]";
    unsigned char hash[32];
    ASSERT_EQ(nostr_sha256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), hash),
              0);
    EXPECT_EQ(text_of(event.get(), "id"), test_support::to_hex(hash, 32));
    EXPECT_EQ(text_of(event.get(), "pubkey"), vector_pubkey);

    // The length is asserted first because verify takes a bare pointer and could read past a
    // shorter signature.
    const auto sig = from_hex(text_of(event.get(), "sig"));
    ASSERT_EQ(sig.size(), 64u);
    // The verifier gets the hash computed here and the constant key, not the event's own members,
    // so an event that merely agrees with itself would still fail.
    const test_support::test_schnorr schnorr;
    EXPECT_TRUE(schnorr.verify(sig.data(), hash, from_hex(vector_pubkey).data()));

    EXPECT_EQ(nostr_verify_event_signature(event.get()), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
}

TEST_F(Creation, MembersInOrderWithDefaultsForNullTagsAndContent) {
    json_ptr event = create(1, nullptr, nullptr, fixed_time);
    ASSERT_NE(event, nullptr);
    // Both values are read from the event and put into the expected text, so the comparison below
    // checks the order and form of the members. Their correctness is tested by
    // SignsTheCanonicalTextOfTheEvent.
    const std::string id = text_of(event.get(), "id");
    const std::string sig = text_of(event.get(), "sig");
    EXPECT_EQ(printed(event.get()), std::string(R"({"pubkey":")") + vector_pubkey +
                                        R"(","created_at":1755599338,"kind":1,"tags":[],)" +
                                        R"("content":"","id":")" + id + R"(","sig":")" + sig +
                                        R"("})");
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(sig.size(), 128u);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);

    // Derives the key a second way, from seckey through the library, and so ties the member to the
    // secret as well as to the constant.
    unsigned char pubkey[32];
    ASSERT_EQ(nostr_ec_public_key_from_private_key(seckey.data(), pubkey), 0);
    EXPECT_EQ(text_of(event.get(), "pubkey"), test_support::to_hex(pubkey, 32));
}

TEST_F(Creation, IsDeterministicForAFixedTimestamp) {
    json_ptr tags(cJSON_Parse(R"([["t","nostr"]])"));
    json_ptr a = create(1, "same", tags.get(), fixed_time);
    json_ptr b = create(1, "same", tags.get(), fixed_time);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Equal signatures, not just equal ids, show that no fresh randomness enters the signing.
    EXPECT_EQ(text_of(a.get(), "id"), text_of(b.get(), "id"));
    EXPECT_EQ(text_of(a.get(), "sig"), text_of(b.get(), "sig"));
    // One second more changes the hashed text, and with it the id.
    json_ptr later = create(1, "same", tags.get(), fixed_time + 1);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(text_of(a.get(), "id"), text_of(later.get(), "id"));
}

TEST_F(Creation, TimestampZeroMeansNow) {
    // The clock is read on both sides of the call, so the test holds even if the second changes in
    // between. Both bounds are inclusive.
    const time_t before = std::time(nullptr);
    json_ptr event = create(1, "now", nullptr, 0);
    const time_t after = std::time(nullptr);
    ASSERT_NE(event, nullptr);
    const double created_at = cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "created_at"));
    EXPECT_GE(created_at, static_cast<double>(before));
    EXPECT_LE(created_at, static_cast<double>(after));
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
}

// The tags are deep-copied: each side can be released without the other.
TEST_F(Creation, TagsAreCopiedNotTaken) {
    // Written without spaces because it is compared with cJSON's unformatted output, which has
    // none.
    const char *tags_json = R"([["e","abc","wss://relay"],["p","def"]])";
    cJSON *tags = cJSON_Parse(tags_json);
    ASSERT_NE(tags, nullptr);
    const char *content = "hello";
    json_ptr event = create(1, content, tags, fixed_time);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(printed(tags), tags_json);
    EXPECT_STREQ(content, "hello");
    EXPECT_NE(cJSON_GetObjectItem(event.get(), "tags"), tags);

    // The caller's tree goes first and the event's tags are read afterwards, so a node shared
    // between them would be read after its release.
    cJSON_Delete(tags);
    EXPECT_EQ(printed(cJSON_GetObjectItem(event.get(), "tags")), tags_json);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);

    // The opposite order: the event is a temporary destroyed at the end of the next statement, and
    // the caller's tags must still print unchanged.
    json_ptr kept(cJSON_Parse(tags_json));
    EXPECT_NE(create(1, content, kept.get(), fixed_time), nullptr); // released at once
    EXPECT_EQ(printed(kept.get()), tags_json);
}

// Creation tests no value: an event outside the rules is signed all the same
// and rejected later by full validation.
TEST_F(Creation, OutOfRangeValuesAreSignedThenRejectedByValidation) {
    // The last row borrows this pointer, so the object has to outlive the loop.
    json_ptr string_tags(cJSON_CreateString("not an array"));
    struct row {
        int kind;
        time_t timestamp;
        const cJSON *tags;
        int validate;
    };
    // 65535 and 65536 sit on either side of the highest valid kind. The time -5 is kept as given,
    // unlike 0, which would be replaced by the current time.
    const row rows[] = {
        {-1, fixed_time, nullptr, NOSTR_ERROR_EVENT_INVALID_KIND},
        {65536, fixed_time, nullptr, NOSTR_ERROR_EVENT_INVALID_KIND},
        {65535, fixed_time, nullptr, NOSTR_SUCCESS},
        {1, -5, nullptr, NOSTR_ERROR_EVENT_INVALID_CREATED_AT},
        {1, fixed_time, string_tags.get(), NOSTR_ERROR_EVENT_INVALID_TAGS},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.kind);
        SCOPED_TRACE(r.timestamp);
        json_ptr event = create(r.kind, "x", r.tags, r.timestamp);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "kind")), r.kind);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "created_at")),
                  static_cast<double>(r.timestamp));
        // The signature holds for each row, which shows that the refusals below come from the
        // range and type rules alone.
        EXPECT_EQ(nostr_verify_event_signature(event.get()), NOSTR_SUCCESS);
        EXPECT_EQ(nostr_validate_event(event.get()), r.validate);
    }
}

// Nothing is signed that peers refuse: text that is not UTF-8, and a time that
// the canonical text would not carry as its exact integer.
TEST_F(Creation, RefusesInvalidUtf8AndTimesThatDoNotPrintAsIntegers) {
    // The strings break UTF-8 in different ways: an overlong form, a surrogate, a value above
    // U+10FFFF, a sequence cut short, a lone continuation byte and a byte that UTF-8 does not use.
    for (const char *bad :
         {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xe2\x82", "\x80", "\xff"}) {
        SCOPED_TRACE(test_support::to_hex(std::string(bad)));
        EXPECT_EQ(create(1, bad, nullptr, fixed_time), nullptr);
        json_ptr tag_value(cJSON_Parse(R"([["t","x"]])"));
        // Adding the string to the parsed tree puts the bad bytes there directly, without passing
        // them through the JSON parser.
        cJSON_AddItemToArray(cJSON_GetArrayItem(tag_value.get(), 0), cJSON_CreateString(bad));
        EXPECT_EQ(create(1, "x", tag_value.get(), fixed_time), nullptr);
        // tags are copied whatever their type, so every string in them counts
        json_ptr member_name(cJSON_Parse(R"([{"a":"b"}])"));
        cJSON_AddItemToObject(cJSON_GetArrayItem(member_name.get(), 0), bad, cJSON_CreateTrue());
        EXPECT_EQ(create(1, "x", member_name.get(), fixed_time), nullptr);
    }

    struct row {
        time_t timestamp;
        bool signed_;
    };
    // cJSON keeps a number as a double, which is exact for integers up to 2^53 and for just some
    // above. 9007199254740993 rounds to 9007199254740992, so created_at could not carry the time
    // that was signed.
    const row rows[] = {
        {999999999999999, true},      // 15 digits
        {1000000000000000, true},     // cJSON prints 1e+15; the canonical text, digits
        {1234567890123456, true},     // 15 digits do not give it back, 17 do
        {10000000000000000, true},    // cJSON's 1e+16
        {9007199254740992, true},     // 2^53
        {9007199254740994, true},     // 2^53 + 2 is a double
        {9007199254740993, false},    // 2^53 + 1 is none
        {1152921504606846977, false}, // 2^60 + 1: the double is 2^60, written ...847000
        {-1000000000000000, true},    // signed, and refused by validation
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.timestamp);
        json_ptr event = create(1, "x", nullptr, r.timestamp);
        ASSERT_EQ(event != nullptr, r.signed_);
        if (!event) continue;
        // The id is the hash of the text every peer writes: the integer's digits.
        const std::string text = std::string("[0,\"") + vector_pubkey + "\"," +
                                 std::to_string(r.timestamp) + ",1,[],\"x\"]";
        unsigned char hash[32];
        ASSERT_EQ(
            nostr_sha256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), hash),
            NOSTR_SUCCESS);
        // For 1000000000000000 the text above holds all sixteen digits. Hashing cJSON's 1e+15
        // instead would give another id.
        EXPECT_EQ(text_of(event.get(), "id"), test_support::to_hex(hash, sizeof hash));
        // Full validation would refuse the row with the negative time, so the signature alone is
        // checked.
        EXPECT_EQ(nostr_verify_event_signature(event.get()), NOSTR_SUCCESS);
    }

    // Valid multi-byte text is signed as before.
    json_ptr tags(cJSON_Parse(R"([["t","\u00e9\ud83d\ude00"]])"));
    // Holds sequences of two, four and three bytes. The last is U+FFFF, a noncharacter that is
    // still valid UTF-8. In the tag, cJSON joins the escaped surrogate pair into one four-byte
    // sequence.
    json_ptr event = create(1, "caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbf", tags.get(), fixed_time);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
}

// Every cJSON allocation fails in turn: each gives null and leaves nothing
// allocated, until enough succeed for a complete event.
TEST_F(Creation, MemoryFailuresLeaveNothingAllocated) {
    bool created = false;
    // The limit of 300 ends the loop if creation never succeeds, and the check after the loop then
    // fails.
    for (long allowed = 0; allowed < 300 && !created; ++allowed) {
        SCOPED_TRACE(allowed);
        test_support::alloc_guard guard(test_support::alloc_seams::cjson,
                                        static_cast<std::size_t>(allowed));
        // Raw pointers, because both trees have to be deleted before the guard's live count is
        // read at the end of the pass.
        cJSON *tags = cJSON_Parse(R"([["t","a"],["p","b","c"]])");
        cJSON *event = nostr_create_and_sign_event(1, "content", tags, seckey.data(), fixed_time);
        if (!guard.refused_any()) {
            ASSERT_NE(event, nullptr);
            // Validation may allocate too, and must not fail for want of the allowance this pass
            // was given.
            guard.allow_all();
            EXPECT_EQ(nostr_validate_event(event), NOSTR_SUCCESS);
            created = true;
        } else if (tags != nullptr) {
            // Expected only when the tags were parsed. If parsing itself failed, the call received
            // null tags, which are legal and mean an empty list.
            EXPECT_EQ(event, nullptr);
        }
        // cJSON_Delete accepts null, so the failed passes need no case of their own.
        cJSON_Delete(event);
        cJSON_Delete(tags);
        EXPECT_EQ(guard.live(), 0);
    }
    EXPECT_TRUE(created);
}

} // namespace
