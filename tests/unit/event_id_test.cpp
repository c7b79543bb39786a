/*
 * Computes event ids with nostr_event_compute_id and compares them with a known id, with the id
 * stored by event creation, and with an untouched buffer when the input is refused. The compute
 * helper parses a JSON text and returns the whole output buffer, so one comparison covers the id,
 * its terminator and any stray write.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

// The first valid fixture event of the NIP-01 test suite and its published id.
constexpr char fixture[] =
    R"({"kind":1,"id":"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0",)"
    R"("pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
    R"("created_at":1755599338,"tags":[],"content":"Test event 1","sig":"00"})";
constexpr char fixture_id[] = "f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0";

// Returns all 65 bytes: on success 64 hex digits and the terminator, on refusal the "#" marks. The
// length is passed explicitly because a refused buffer has no terminator to stop at.
std::string compute(const char *json, int expected_code = NOSTR_SUCCESS) {
    json_ptr event(cJSON_Parse(json));
    char id[65];
    std::memset(id, '#', sizeof id);
    EXPECT_EQ(nostr_event_compute_id(event.get(), id), expected_code) << json;
    return std::string(id, sizeof id);
}

TEST(EventComputeId, GivesThePublishedIdOfTheFixture) {
    EXPECT_EQ(compute(fixture), std::string(fixture_id) + '\0');
}

// There is no id or sig here, one member is unknown and the order differs, yet the id is the same.
// The hashed text therefore has its own order.
TEST(EventComputeId, NeedsOnlyTheFiveHashedMembersInAnyOrder) {
    EXPECT_EQ(
        compute(R"({"content":"Test event 1","tags":[],"created_at":1755599338,)"
                R"("pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
                R"("kind":1,"extra":true})"),
        std::string(fixture_id) + '\0');
}

TEST(EventComputeId, MatchesCreatedEvents) {
    // Signing needs the started library, unlike the tests above, which only compute ids.
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    unsigned char key[32] = {};
    // Makes the secret key the number 7, which is within the valid range.
    key[31] = 7;
    json_ptr tags(cJSON_Parse(R"([["t","x","y"]])"));
    json_ptr event(nostr_create_and_sign_event(30023, "a\nb \"c\"", tags.get(), key, 1700000000));
    ASSERT_TRUE(event);
    char id[65];
    ASSERT_EQ(nostr_event_compute_id(event.get(), id), NOSTR_SUCCESS);
    EXPECT_STREQ(id, cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "id")));
}

TEST(EventComputeId, RefusesWithoutWriting) {
    const std::string untouched(65, '#');
    for (const char *member : {"pubkey", "created_at", "kind", "tags", "content"}) {
        json_ptr event(cJSON_Parse(fixture));
        cJSON_DeleteItemFromObject(event.get(), member);
        nostr::detail::json_text text(cJSON_PrintUnformatted(event.get()));
        EXPECT_EQ(compute(text.get(), NOSTR_ERROR_EVENT_INVALID_STRUCTURE), untouched) << member;
    }
    // An array holding the members as named items is still not an object.
    json_ptr event(cJSON_Parse(fixture));
    // Only the type changes and the children keep their names, so a lookup by name alone would
    // still find all five members.
    event->type = cJSON_Array;
    char id[65];
    std::memset(id, '#', sizeof id);
    EXPECT_EQ(nostr_event_compute_id(event.get(), id), NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    EXPECT_EQ(std::string(id, sizeof id), untouched);
    EXPECT_EQ(compute("[]", NOSTR_ERROR_EVENT_INVALID_STRUCTURE), untouched);
    // A repeated member has no one value to hash, and names are exact.
    const std::string text = fixture;
    // Drops the closing brace and appends a second kind, so the object holds both 1 and 2.
    EXPECT_EQ(compute((text.substr(0, text.size() - 1) + R"(,"kind":2})").c_str(),
                      NOSTR_ERROR_EVENT_INVALID_STRUCTURE),
              untouched);
    // The first 7 characters are {"kind", so the rest starts at the colon and only the capital
    // letter differs.
    EXPECT_EQ(compute(("{\"Kind\"" + text.substr(7)).c_str(), NOSTR_ERROR_EVENT_INVALID_STRUCTURE),
              untouched);
    // The buffer still holds its marks from above, so the last check also covers this refusal.
    EXPECT_EQ(nostr_event_compute_id(nullptr, id), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_event_compute_id(event.get(), nullptr), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(std::string(id, sizeof id), untouched);
}

} // namespace
