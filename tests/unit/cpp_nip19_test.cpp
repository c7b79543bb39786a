// The NIP-19 part of the C++ layer (nostr/nip019.hpp, through nostr.hpp): the
// variant agrees with the C entities both ways.
#include <cstdlib>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "test_support.hpp"

namespace {

using test_support::json_cases;
using test_support::json_string;

// Sends a text through the C functions, first into a cJSON entity and then back into text, as the
// reference for the C++ result. A failure in either step gives an empty string.
std::string c_round_trip(const std::string &text) {
    cJSON *entity = nullptr;
    if (nostr_nip19_decode(text.c_str(), &entity) != 0) return "";
    char *out = nullptr;
    const int code = nostr_nip19_encode(entity, &out);
    cJSON_Delete(entity);
    // The copy has to be made before out is freed. On failure out is not read, since a std::string
    // must not be built from a null pointer, and free accepts null.
    std::string result = code == 0 ? out : "";
    std::free(out);
    return result;
}

TEST(CppNip19, EveryVectorRoundTripsAsTheCApiDoes) {
    for (const char *group : {"published", "computed"}) {
        for (const cJSON *v : json_cases("nip19-vectors.json", group)) {
            const std::string text = json_string(v, "text");
            SCOPED_TRACE(text);
            const auto entity = nostr::nip19::decode(text);
            ASSERT_TRUE(entity.has_value());
            const std::string type = json_string(v, "type");
            // The order must follow the alternatives of the variant, because index() picks the
            // name: index 2 has to be the alternative for "note".
            const char *names[] = {"npub", "nsec", "note", "nprofile", "nevent", "naddr"};
            EXPECT_EQ(names[entity->index()], type);
            const auto again = nostr::nip19::encode(*entity);
            ASSERT_TRUE(again.has_value());
            // The comparison is with what the C encoder writes, not with the vector's own text.
            EXPECT_EQ(*again, c_round_trip(text));
        }
    }
    for (const cJSON *v : json_cases("nip19-vectors.json", "invalid"))
        EXPECT_FALSE(nostr::nip19::decode(json_string(v, "text")).has_value());
}

TEST(CppNip19, FieldsOfEachStruct) {
    const auto profile = nostr::nip19::decode(
        "nprofile1qqsrhuxx8l9ex335q7he0f09aej04zpazpl0ne2cgukyawd24mayt8gpp4mhxue69uhhytnc9e3k7mgp"
        "z4mhxue69uhkg6nzv9ejuumpv34kytnrdaksjlyr9p");
    ASSERT_TRUE(profile && std::holds_alternative<nostr::nip19::nprofile>(*profile));
    const auto &p = std::get<nostr::nip19::nprofile>(*profile);
    EXPECT_EQ(nostr::to_hex(p.public_key),
              "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d");
    EXPECT_EQ(p.relays, (std::vector<std::string>{"wss://r.x.com", "wss://djbas.sadkb.com"}));

    const auto key =
        nostr::from_hex<32>("030e19242f3a45505b66717c87929da8b3bec9d4dfeaf5000b16212c37424d58");
    ASSERT_TRUE(key);
    nostr::nip19::nevent event{*key, {"wss://r.example"}, *key, 7};
    const auto text = nostr::nip19::encode(event);
    ASSERT_TRUE(text && text->starts_with("nevent1"));
    const auto back = nostr::nip19::decode(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<nostr::nip19::nevent>(*back), event);
    // Both members are optional. After the reset they must come back absent, since a decoded kind
    // of 0 would make the comparison below fail.
    event.author.reset();
    event.kind.reset();
    const auto bare = nostr::nip19::decode(nostr::nip19::encode(event).value_or(""));
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<nostr::nip19::nevent>(*bare), event);

    nostr::nip19::naddr address{"ünïcødé ✓", *key, 65535, {}};
    const auto address_text = nostr::nip19::encode(address);
    ASSERT_TRUE(address_text);
    EXPECT_EQ(std::get<nostr::nip19::naddr>(nostr::nip19::decode(*address_text).value()), address);
}

TEST(CppNip19, SecretsTextsWithNulAndUris) {
    const std::string nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
    const auto secret = nostr::nip19::decode(nsec);
    ASSERT_TRUE(secret && std::holds_alternative<nostr::nip19::nsec>(*secret));
    EXPECT_EQ(nostr::to_hex(std::get<nostr::nip19::nsec>(*secret).secret_key),
              "67dea2ed018072d675f5415ecfaed7d2597555e202d85b3d65ea4e58d2d92ffa");
    EXPECT_EQ(nostr::nip19::encode(*secret), nsec);
    // The bare nsec decodes above, but the same secret inside a URI is refused.
    EXPECT_FALSE(nostr::nip19::decode_uri("nostr:" + nsec));
    EXPECT_FALSE(nostr::nip19::decode(nsec.substr(0, 20)));

    const std::string npub = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
    // The scheme is matched without regard to case, yet it is required: the bare npub is refused
    // below.
    const auto from_uri = nostr::nip19::decode_uri("NOSTR:" + npub);
    ASSERT_TRUE(from_uri);
    EXPECT_EQ(nostr::nip19::encode(*from_uri), npub);
    EXPECT_FALSE(nostr::nip19::decode_uri(npub));
    // The string's length includes the NUL, so the decoder must look at all of it. Reading it as a
    // C string would stop at the NUL and see a valid npub.
    EXPECT_FALSE(nostr::nip19::decode(npub + std::string(1, '\0')));

    nostr::nip19::nprofile profile{};
    profile.relays = {std::string("wss://a\0b", 9)};
    EXPECT_FALSE(nostr::nip19::encode(profile));
    // A NIP-19 entry states its length in one byte, so 255 is the most it can hold and 256 has to
    // be refused.
    profile.relays = {std::string(256, 'r')};
    EXPECT_FALSE(nostr::nip19::encode(profile));
}

} // namespace
