// NIP-98 HTTP authorization: events made and checked, each failure with its
// own code, and the Authorization header both ways.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using Nip98 = secp_test::library_started;

// The checks take the time as an argument, so a fixed one keeps the results independent of the
// clock.
constexpr std::time_t now = 1700000000;
// Has a query string, so that a difference in the query alone can be tested below.
constexpr char url[] = "https://api.example.com/upload?x=1";

// Uses EXPECT because a function that returns a value cannot use ASSERT. The signer is moved out
// of the result that held it.
nostr::signer key() {
    auto s = nostr::signer::from(
        nostr::span32(test_support::from_hex(secp_test::bip340_vector1_secret_hex).data(), 32));
    EXPECT_TRUE(s);
    return std::move(*s);
}

TEST_F(Nip98, MadeEventPassesAndEachMismatchHasItsCode) {
    const nostr::signer s = key();
    const std::string body = R"({"file":"a.png"})";
    auto made = nostr::nip98::create(s, url, "POST", body, now);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->kind(), NOSTR_NIP98_KIND);
    EXPECT_EQ(made->content(), "");
    // The payload tag is the SHA-256 of the body.
    const auto tags = made->tags();
    // The size is checked first because the next line reads the third tag by its index.
    ASSERT_TRUE(tags && tags->size() == 3);
    EXPECT_EQ((*tags)[2][1], nostr::to_hex(nostr::sha256(nostr::byte_view(body))));

    // Signed anew over the same tags, so this event is valid in itself and only its kind is wrong.
    auto wrong_kind = s.sign_event(1, "", cJSON_GetObjectItem(made->get(), "tags"), now);
    // Made without a body, so it carries no payload tag for a later body to be compared with.
    auto no_payload = nostr::nip98::create(s, url, "POST", std::nullopt, now);
    ASSERT_TRUE(wrong_kind && no_payload);
    // The event is held by reference, so the three events above have to outlive the table.
    struct row {
        const char *what;
        const nostr::event &e;
        nostr::nip98::request r;
        int code;
    };
    // The window counts in both directions and includes its edge: a distance of 60 seconds passes
    // and 61 does not, unless the request brings a wider window such as 120. URL and method must
    // match exactly, including query and letter case. A body of nullopt skips the payload check,
    // while an empty string is a body like any other, whose hash differs from the tag's.
    const row rows[] = {
        {"all match", *made, {url, "POST", body, now}, NOSTR_SUCCESS},
        {"body not checked", *made, {url, "POST", std::nullopt, now}, NOSTR_SUCCESS},
        {"60 s before", *made, {url, "POST", body, now + 60}, NOSTR_SUCCESS},
        {"60 s after", *made, {url, "POST", body, now - 60}, NOSTR_SUCCESS},
        {"61 s old", *made, {url, "POST", body, now + 61}, NOSTR_ERROR_NIP98_OUTSIDE_WINDOW},
        {"61 s ahead", *made, {url, "POST", body, now - 61}, NOSTR_ERROR_NIP98_OUTSIDE_WINDOW},
        {"wider window", *made, {url, "POST", body, now + 61, 120}, NOSTR_SUCCESS},
        {"kind", *wrong_kind, {url, "POST", body, now}, NOSTR_ERROR_NIP98_WRONG_KIND},
        {"query differs",
         *made,
         {"https://api.example.com/upload?x=2", "POST", body, now},
         NOSTR_ERROR_NIP98_URL_MISMATCH},
        {"method case", *made, {url, "post", body, now}, NOSTR_ERROR_NIP98_METHOD_MISMATCH},
        {"method", *made, {url, "PUT", body, now}, NOSTR_ERROR_NIP98_METHOD_MISMATCH},
        {"other body", *made, {url, "POST", "{}", now}, NOSTR_ERROR_NIP98_PAYLOAD_MISMATCH},
        {"empty body", *made, {url, "POST", "", now}, NOSTR_ERROR_NIP98_PAYLOAD_MISMATCH},
        {"body, no payload tag",
         *no_payload,
         {url, "POST", body, now},
         NOSTR_ERROR_NIP98_PAYLOAD_MISMATCH},
    };
    for (const row &r : rows)
        EXPECT_EQ(nostr::nip98::check(r.e, r.r).code(), r.code) << r.what;
}

TEST_F(Nip98, AlteredEventFailsTheEventCheckFirst) {
    auto made = nostr::nip98::create(key(), url, "GET", std::nullopt, now);
    ASSERT_TRUE(made);
    // The content is changed after signing, so the id in the event is no longer the hash of its
    // members. The cast is needed because the tree is reached through a const pointer.
    cJSON_ReplaceItemInObject(made->get() == nullptr ? nullptr : const_cast<cJSON *>(made->get()),
                              "content", cJSON_CreateString("x"));
    // Even with every other check failing too, the event check comes first.
    EXPECT_EQ(nostr::nip98::check(*made, {"https://other", "PUT", "b", 0}).code(),
              NOSTR_ERROR_EVENT_INVALID_ID);
}

// The NIP's own example: an unpadded header whose event's id is not the hash
// of its members (nostr-tools' verifyEvent refuses it too).
constexpr char example_header[] =
    "Nostr "
    "eyJpZCI6ImZlOTY0ZTc1ODkwMzM2MGYyOGQ4NDI0ZDA5MmRhODQ5NGVkMjA3Y2JhODIzMTEwYmUzYTU3ZGZlNGI1Nzg3Mz"
    "QiLCJwdWJrZXkiOiI2M2ZlNjMxOGRjNTg1ODNjZmUxNjgxMGY4NmRkMDllMThiZmQ3NmFhYmMyNGEwMDgxY2UyODU2ZjMz"
    "MDUwNGVkIiwiY29udGVudCI6IiIsImtpbmQiOjI3MjM1LCJjcmVhdGVkX2F0IjoxNjgyMzI3ODUyLCJ0YWdzIjpbWyJ1Ii"
    "wiaHR0cHM6Ly9hcGkuc25vcnQuc29jaWFsL2FwaS92MS9uNXNwL2xpc3QiXSxbIm1ldGhvZCIsIkdFVCJdXSwic2lnIjoi"
    "NWVkOWQ4ZWM5NThiYzg1NGY5OTdiZGMyNGFjMzM3ZDAwNWFmMzcyMzI0NzQ3ZWZlNGEwMGUyNGY0YzMwNDM3ZmY0ZGQ4Mz"
    "A4Njg0YmVkNDY3ZDlkNmJlM2U1YTUxN2JiNDNiMTczMmNjN2QzMzk0OWEzYWFmODY3MDVjMjIxODQifQ";

TEST_F(Nip98, DecodesTheExampleHeaderOfTheNipAndFindsItsIdWrong) {
    const nostr::nip98::request r{"https://api.snort.social/api/v1/n5sp/list", "GET", std::nullopt,
                                  1682327852};
    // Getting the event check's code, and not the one for a bad header, shows that the unpadded
    // token was decoded and parsed. With "*" added, a character outside the base64 alphabet, it
    // already stops at the header.
    EXPECT_EQ(nostr::nip98::check_header(example_header, r).code(), NOSTR_ERROR_EVENT_INVALID_ID);
    EXPECT_EQ(nostr::nip98::check_header(std::string(example_header) + "*", r).code(),
              NOSTR_ERROR_NIP98_INVALID_HEADER);
}

TEST_F(Nip98, HeaderRoundTripsAndOtherValuesAreRefused) {
    auto made = nostr::nip98::create(key(), url, "GET", std::nullopt, now);
    ASSERT_TRUE(made);
    auto header = nostr::nip98::header(*made);
    ASSERT_TRUE(header);
    // rfind with position 0 looks only at the start of the string, so this asks whether the header
    // begins with the scheme.
    EXPECT_EQ(header->rfind("Nostr ", 0), 0u);
    const nostr::nip98::request r{url, "GET", std::nullopt, now};
    auto back = nostr::nip98::check_header(*header, r);
    ASSERT_TRUE(back);
    // check_header returns the decoded event, so a caller can see who signed it without parsing
    // the header again.
    EXPECT_EQ(back->id(), made->id());
    // The scheme and its space take six characters; the rest is the base64 token.
    std::string token = header->substr(6);
    // Cuts at the first padding sign. Without padding, find returns npos and the whole token is
    // kept.
    const std::string unpadded = token.substr(0, token.find('='));
    // One value tries four liberties at once: a lower-case scheme, two spaces, no padding and a
    // space at the end.
    EXPECT_TRUE(nostr::nip98::check_header("nostr  " + unpadded + " ", r)) << "scheme any case";

    // Covers a missing scheme or token, another scheme, one that merely begins like the right one,
    // a bad character inside the token, JSON that is no object, JSON cut short, and a value longer
    // than the limit. In the sixth, character 20 of the token is replaced, so the length stays the
    // same.
    const std::string refused[] = {
        "",
        "Nostr",
        "Nostr ",
        "Bearer " + token,
        "Nostrx " + token,
        "Nostr " + token.substr(0, 20) + "*" + token.substr(21),
        "Nostr " + nostr::to_base64(nostr::byte_view("[1,2]")),
        "Nostr " + nostr::to_base64(nostr::byte_view("{\"kind\":")),
        "Nostr " + std::string(NOSTR_NIP98_MAX_HEADER_LEN, 'A'),
    };
    // The message shows only the first 40 characters, since the last value is longer than the
    // header limit.
    for (const std::string &value : refused)
        EXPECT_EQ(nostr::nip98::check_header(value, r).code(), NOSTR_ERROR_NIP98_INVALID_HEADER)
            << value.substr(0, 40);
    // A decoded object that is not a valid event gets the event check's code.
    EXPECT_EQ(
        nostr::nip98::check_header("Nostr " + nostr::to_base64(nostr::byte_view("{}")), r).code(),
        NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
}

TEST_F(Nip98, CApiRefusesNullsAndWritesNothing) {
    cJSON *tags = nullptr;
    // Refused in turn are a null URL, an empty URL, and a null body that claims a length of 3. The
    // same pointer is passed to each, so one check at the end covers the three.
    EXPECT_EQ(nostr_nip98_tags(nullptr, "GET", nullptr, 0, &tags), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip98_tags("", "GET", nullptr, 0, &tags), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip98_tags(url, "GET", nullptr, 3, &tags), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(tags, nullptr);
    cJSON *event = nullptr;
    // The header is bad too, but the null URL is reported, so the arguments are checked before the
    // header is read.
    EXPECT_EQ(nostr_nip98_check_header("x", 1, nullptr, "GET", nullptr, 0, 0, 60, &event),
              NOSTR_ERROR_INVALID_INPUT);
    // The length of 9 is six for the scheme with its space and three for the token. The token gets
    // past the header stage and fails as an event, and even then no event is handed out.
    EXPECT_EQ(nostr_nip98_check_header("Nostr e30", 9, url, "GET", nullptr, 0, now, 60, &event),
              NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(nostr_nip98_check(nullptr, url, "GET", nullptr, 0, 0, 60), NOSTR_ERROR_INVALID_INPUT);
}

} // namespace
