/*
 * Holds nostr_verify_event_signature and nostr_validate_event to their expected codes on the same
 * cJSON events. The table's rows change members of a fixture, leaving the id stale or recomputing
 * it, or sign an event on the spot so that unusual member text still carries a signature that
 * holds. The two expected codes part where the calls check in another order or strictness:
 * validation judges the form of pubkey and sig before it compares the id, verification compares
 * the id first. Two further tests run a valid event with the library stopped and with cJSON's
 * allocations refused one by one.
 */
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "event_fixtures.hpp"
#include "nip001/canonical/canonical.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "secp256k1_test_support.hpp"
#include "test_schnorr.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;
using test_support::parse;

// Replaces (or adds) a member with the parsed JSON value, keeping its place.
void set(cJSON *event, const char *name, const std::string &value_json) {
    // The parsed value belongs to the event once it is replaced or added, so nothing here frees
    // it. Bad JSON throws before the event is touched.
    cJSON *value = cJSON_Parse(value_json.c_str());
    if (value == nullptr) throw std::invalid_argument("bad value JSON: " + value_json);
    // The exact-case lookup keeps a member such as ID from being overwritten when id is meant.
    if (cJSON_GetObjectItemCaseSensitive(event, name) != nullptr)
        cJSON_ReplaceItemInObjectCaseSensitive(event, name, value);
    else
        cJSON_AddItemToObject(event, name, value);
}

// Nothing is escaped, so s must hold no quote, backslash or control character; hex text meets
// this.
std::string quoted(const std::string &s) {
    return "\"" + s + "\"";
}

// The member must be there and be a string, as cJSON gives a null pointer otherwise. The text is
// copied, so the tree may be a temporary that dies at the end of the caller's expression.
std::string text_of(const cJSON *event, const char *name) {
    return cJSON_GetStringValue(cJSON_GetObjectItem(event, name));
}

std::string upper(std::string s) {
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Reads the five members that are hashed and neither id nor sig, so it can be called while those
// two are stale or wrong.
nostr::detail::event_digest digest_of(const cJSON *event) {
    nostr::detail::event_digest digest{};
    const nostr::detail::event_members members{
        cJSON_GetObjectItem(event, "pubkey"), cJSON_GetObjectItem(event, "created_at"),
        cJSON_GetObjectItem(event, "kind"), cJSON_GetObjectItem(event, "tags"),
        cJSON_GetObjectItem(event, "content")};
    // A failed digest throws, so that no case goes on with a zeroed id.
    if (nostr::detail::compute_event_digest(members, digest) != nostr::detail::digest_status::ok)
        throw std::runtime_error("digest failed");
    return digest;
}

// Gives the event the id computed over its members, so that the checks after
// the id comparison are reached.
void match_id(cJSON *event) {
    set(event, "id", quoted(digest_of(event).id.data()));
}

std::string as_is(const std::string &s) {
    return s;
}

// An event signed here with the BIP-340 vector 1 key, its pubkey written as
// pubkey_text(the key's lowercase hex), after change(event).
json_ptr own_event(
    const std::function<std::string(const std::string &)> &pubkey_text,
    const std::function<void(cJSON *)> &change = [](cJSON *) {}) {
    static const auto seckey = test_support::from_hex(secp_test::bip340_vector1_secret_hex);
    const test_support::test_schnorr schnorr;
    json_ptr event = parse(event_fixtures::valid_with_tags);
    set(event.get(), "pubkey",
        quoted(pubkey_text(test_support::to_hex(schnorr.xonly_public_key(seckey.data())))));
    // The change comes after the pubkey is set and before the digest, so id and signature cover
    // it. What a caller changes after own_event returns is not signed.
    change(event.get());
    // The digest covers the pubkey as spelled: an uppercase pubkey gives another id than the
    // lowercase one, though the key is the same.
    const auto digest = digest_of(event.get());
    set(event.get(), "id", quoted(digest.id.data()));
    set(event.get(), "sig",
        quoted(test_support::to_hex(schnorr.sign(seckey.data(), digest.hash.data()))));
    return event;
}

struct verify_case {
    const char *name;
    // A function rather than a ready event, so each case builds its own tree when it runs and
    // shares none with another.
    std::function<json_ptr()> make; // null event when it returns null
    // The code expected of nostr_verify_event_signature; validate is the one expected of
    // nostr_validate_event.
    int verify;
    int validate;
};

json_ptr fixture_with(const char *name, const std::string &value_json, bool matching_id = false) {
    json_ptr event = parse(event_fixtures::valid_basic);
    set(event.get(), name, value_json);
    // Must follow the change, as the id is computed over the new value. Without it a changed
    // content fails at the id (-31); a changed sig leaves the id right, since sig is not hashed.
    if (matching_id) match_id(event.get());
    return event;
}

std::vector<verify_case> verify_cases() {
    // As a number this is 2^256 - 1, past the secp256k1 field size: well-formed hex that can be no
    // key's x coordinate.
    const std::string f = std::string(64, 'f');
    const std::string pubkey = text_of(parse(event_fixtures::valid_basic).get(), "pubkey");
    const std::string sig = text_of(parse(event_fixtures::valid_basic).get(), "sig");
    std::vector<verify_case> cases = {
        {"valid basic", [] { return parse(event_fixtures::valid_basic); }, 0, 0},
        {"valid with tags", [] { return parse(event_fixtures::valid_with_tags); }, 0, 0},
        {"valid metadata", [] { return parse(event_fixtures::valid_metadata); }, 0, 0},
        {"null event", [] { return json_ptr(); }, -1, -30},
        {"an array holding the seven named members",
         [] {
             json_ptr event = parse(event_fixtures::valid_basic);
             json_ptr array(cJSON_CreateArray());
             // The members are duplicated because the event still owns them and frees them when
             // the lambda returns. The copies keep their names, so only the type of the container
             // tells this array from an event.
             for (const cJSON *m = event->child; m != nullptr; m = m->next)
                 cJSON_AddItemToArray(array.get(), cJSON_Duplicate(m, 1));
             return array;
         },
         -30, -30},
        {"a string", [] { return parse(R"("event")"); }, -30, -30},
        {"id all zeros", [] { return parse(event_fixtures::wrong_id); }, -31, -31},
        {"sig deadbeef", [] { return parse(event_fixtures::wrong_signature); }, -33, -33},
        {"id in uppercase",
         [] { return fixture_with("id", quoted(upper(event_fixtures::valid_basic_id))); }, -31,
         -31},
        {"id one character too long",
         [] {
             // The first 64 characters are the right id, so a comparison that stopped there would
             // accept it.
             return fixture_with("id", quoted(std::string(event_fixtures::valid_basic_id) + "0"));
         },
         -31, -31},
        {"id a number", [] { return fixture_with("id", "1"); }, -31, -31},
        {"content changed, id kept", [] { return fixture_with("content", R"("Test event 2")"); },
         -31, -31},
        {"id and sig both wrong",
         [] {
             json_ptr event = parse(event_fixtures::wrong_signature);
             set(event.get(), "id", quoted(std::string(64, '0')));
             return event;
         },
         -31, -31},
        {"a wrong ID, which is not id, before the right id",
         [] {
             // substr(1) drops the opening brace, giving {"ID":"00...","id":... . A lookup that
             // ignores case would meet the zeros first and report a wrong id.
             const std::string text = event_fixtures::valid_basic;
             return parse(("{\"ID\":\"" + std::string(64, '0') + "\"," + text.substr(1)).c_str());
         },
         0, 0},
        {"pubkey a number, id over it", [] { return fixture_with("pubkey", "123", true); }, -30,
         -32},
        {"sig a number", [] { return fixture_with("sig", "123"); }, -30, -33},
        // The id is compared before pubkey and sig are looked at.
        {"pubkey of 63 digits, id wrong",
         [pubkey] { return fixture_with("pubkey", quoted(pubkey.substr(1))); }, -31, -32},
        {"sig a number, id wrong",
         [] {
             // Two faults, one reported by each call: verification stops at the id (-31),
             // validation at the form of sig (-33).
             json_ptr event = fixture_with("sig", "123");
             set(event.get(), "id", quoted(std::string(64, '0')));
             return event;
         },
         -31, -33},
        {"pubkey not on the curve, id over it",
         [f] { return fixture_with("pubkey", quoted(f), true); }, -32, -32},
        {"pubkey of 63 digits, id over it",
         [pubkey] { return fixture_with("pubkey", quoted(pubkey.substr(1)), true); }, -2, -32},
        {"pubkey with a non-hex digit, id over it",
         [pubkey] { return fixture_with("pubkey", quoted("g" + pubkey.substr(1)), true); }, -2,
         -32},
        {"sig of 127 digits", [sig] { return fixture_with("sig", quoted(sig.substr(1))); }, -2,
         -33},
        {"sig with a non-hex digit",
         [sig] { return fixture_with("sig", quoted(sig.substr(1) + "x")); }, -2, -33},
        {"sig in uppercase", [sig] { return fixture_with("sig", quoted(upper(sig))); }, 0, -33},
        {"signature of another event",
         [] {
             // A well-formed signature over another hash, so only the signature check itself can
             // refuse it.
             return fixture_with(
                 "sig", quoted(text_of(parse(event_fixtures::valid_metadata).get(), "sig")));
         },
         -33, -33},
        {"pubkey in uppercase, signed over it", [] { return own_event(upper); }, 0, -32},
        {"own event", [] { return own_event(as_is); }, 0, 0},
        {"signed with created_at 0, carrying -0",
         [] {
             // Signed over 0 and then respelled without a new id: it passes only if -0 is hashed
             // as 0.
             json_ptr event = own_event(as_is, [](cJSON *e) { set(e, "created_at", "0"); });
             set(event.get(), "created_at", "-0");
             return event;
         },
         0, 0},
        // The first content is the signed one; readers that keep the last show the other.
        {"content repeated after the signed one",
         [] {
             json_ptr event = parse(event_fixtures::valid_basic);
             // Appends a second content where set would replace the first. The id and signature
             // still hold for the first one, so the refusal comes from the repetition.
             cJSON_AddItemToObject(event.get(), "content", cJSON_CreateString("other"));
             return event;
         },
         -30, -30},
        {"member names in other letter cases",
         [] {
             return parse(
                 R"({"KIND":1,"ID":"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0","PubKey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","Created_At":1755599338,"Tags":[],"CONTENT":"Test event 1","Sig":"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640"})");
         },
         -30, -30},
    };
    for (const char *member : {"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}) {
        cases.push_back({member,
                         [member] {
                             json_ptr event = parse(event_fixtures::valid_basic);
                             // For kind the wrong type goes to tags instead, because set adds a
                             // missing member and would put kind back.
                             cJSON_DeleteItemFromObjectCaseSensitive(event.get(), member);
                             // another member of a wrong type changes nothing
                             set(event.get(), std::string(member) == "kind" ? "tags" : "kind",
                                 R"("x")");
                             return event;
                         },
                         -30, -30});
    }
    return cases;
}

using Verification = secp_test::library_started;

TEST_F(Verification, CaseTable) {
    for (const verify_case &c : verify_cases()) {
        SCOPED_TRACE(c.name);
        json_ptr event = c.make();
        // Printed before the calls and again after them, to catch a call that alters the event it
        // was given.
        nostr::detail::json_text before(event ? cJSON_PrintUnformatted(event.get()) : nullptr);
        EXPECT_EQ(nostr_verify_event_signature(event.get()), c.verify);
        EXPECT_EQ(nostr_validate_event(event.get()), c.validate);
        if (event) {
            nostr::detail::json_text after(cJSON_PrintUnformatted(event.get()));
            EXPECT_STREQ(before.get(), after.get()) << "the event was changed";
        }
    }
}

TEST_F(Verification, RejectsEveryKeyWithoutTheLibraryStarted) {
    json_ptr event = parse(event_fixtures::valid_basic);
    nostr_cleanup();
    EXPECT_EQ(nostr_verify_event_signature(event.get()), NOSTR_ERROR_EVENT_INVALID_PUBKEY);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_ERROR_EVENT_INVALID_PUBKEY);
    // The same event must validate once the library runs again, which shows that the refusals came
    // from the stopped library and not from the event.
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
}

// Every allocation of the canonical text fails in turn: each gives -3 and
// leaves nothing allocated, until enough succeed for the event to verify.
TEST_F(Verification, MemoryFailuresLeaveNothingAllocated) {
    // Parsed before any guard exists, so the tree's own allocations are neither counted nor
    // refused.
    json_ptr event = parse(event_fixtures::valid_with_tags);
    bool verified = false;
    // If a call made five allocations, rounds 0 to 4 would each refuse one and round 5 would
    // verify. The bound of 200 ends the loop if no round ever does.
    for (long allowed = 0; allowed < 200 && !verified; ++allowed) {
        SCOPED_TRACE(allowed);
        test_support::alloc_guard guard(test_support::alloc_seams::cjson,
                                        static_cast<std::size_t>(allowed));
        const int result = nostr_verify_event_signature(event.get());
        EXPECT_EQ(guard.live(), 0);
        // No refusal means the whole call fitted in the allowance, so it must succeed and there is
        // no later failure point to try.
        if (guard.refused_any()) {
            EXPECT_EQ(result, NOSTR_ERROR_MEMORY_FAILED);
        } else {
            EXPECT_EQ(result, NOSTR_SUCCESS);
            verified = true;
        }
    }
    // Fails if the bound was reached first, when some failure points would have gone untested.
    EXPECT_TRUE(verified);
}

} // namespace
