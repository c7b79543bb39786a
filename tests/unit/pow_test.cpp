/*
 * Tests proof of work on Nostr events in three stages: counting the leading zero bits of an ID,
 * checking an event against a demanded difficulty, and mining signed events. The check tests use
 * hand-written JSON, so the ID and the nonce tag can be varied freely without a valid signature.
 * The mining tests feed their output back through event validation, the difficulty count and the
 * check, so the stages must agree with each other. Mining signs with a secret key and therefore
 * runs in a fixture that starts the library around each test.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nip001.h"
#include "nostr/nip013.h"
#include "nostr/nostr_common.h"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using test_support::parse;

// The mined note of NIP-13.
constexpr const char *nip13_example = R"({
  "id": "000006d8c378af1779d2feebc7603a125d99eca0ccf1085959b307f64e5dd358",
  "pubkey": "a48380f4cfcc1ad5378294fcac36439770f9c878dd880ffa94bb74ea54a6f243",
  "created_at": 1651794653,
  "kind": 1,
  "tags": [["nonce", "776797", "20"]],
  "content": "It's just me mining my own business",
  "sig": "284622fc0a3f4f1303455d5175f7ba962a3300d136085b9566801bc2e0699de0c7e31e44c81fb40ad9049173742e904713c3594a1da0fc5d2382a25c11aba977"
})";

TEST(Pow, DifficultyIsTheLeadingZeroBits) {
    struct difficulty_case {
        std::string id;
        int bits;
    };
    // Each zero hex digit gives 4 bits, and the first other digit adds its own leading zeros.
    // "000006d8..." has five zero digits, 20 bits, and 6 is binary 0110, which adds one: 21.
    // "002f..." gives 8 plus 2 for binary 0010, so 10. An ID of zeros alone has no digit to stop
    // at and gives the full 256. The last row shows that upper-case hex is counted as well.
    const difficulty_case cases[] = {
        {"000006d8c378af1779d2feebc7603a125d99eca0ccf1085959b307f64e5dd358", 21}, // NIP-13
        {"000000000e9d97a1ab09fc381030b346cdd7a142ad57e6df0b46dc9bef6c7e2d", 36}, // NIP-13
        {"002f" + std::string(60, 'f'), 10},                                      // NIP-13
        {std::string(64, 'f'), 0},
        {"8" + std::string(63, '0'), 0},
        {"7" + std::string(63, 'f'), 1},
        {"00"
         "01" +
             std::string(60, 'f'),
         15},
        {std::string(63, '0') + "1", 255},
        {std::string(64, '0'), 256},
        {"000006D8C378AF1779D2FEEBC7603A125D99ECA0CCF1085959B307F64E5DD358", 21},
    };
    for (const difficulty_case &c : cases) {
        EXPECT_EQ(nostr_pow_difficulty_hex(c.id.c_str()), c.bits) << c.id;
        // The same ID goes through the binary entry point, decoded by the tests' own hex code, so
        // both functions must give one answer.
        const auto bytes = test_support::from_hex(c.id);
        EXPECT_EQ(nostr_pow_difficulty(bytes.data()), c.bits) << c.id;
    }
    EXPECT_EQ(nostr_pow_difficulty_hex(std::string(63, '0').c_str()), NOSTR_ERROR_INVALID_INPUT);
    // The length is right here, and the bad character stands last behind 63 valid digits, so the
    // text has to be examined to its end.
    EXPECT_EQ(nostr_pow_difficulty_hex((std::string(63, '0') + "g").c_str()),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_pow_difficulty_hex(nullptr), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_pow_difficulty(nullptr), NOSTR_ERROR_INVALID_INPUT);
}

TEST(Pow, CheckRefusesTooLittleWorkAndTooLowACommittedTarget) {
    auto example = parse(nip13_example);
    EXPECT_EQ(nostr_pow_check(example.get(), 0, 0), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_pow_check(example.get(), 20, 0), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_pow_check(example.get(), 20, NOSTR_POW_REQUIRE_COMMITMENT), NOSTR_SUCCESS);
    // 21 zero bits, but the miner aimed at 20: a lucky hit is not enough.
    EXPECT_EQ(nostr_pow_check(example.get(), 21, 0), NOSTR_ERROR_POW_TARGET_TOO_LOW);
    // The example fails both demands at 22, with 21 zero bits and a committed target of 20. The
    // code returned is the one for too little work, so that result takes precedence over the
    // target's.
    EXPECT_EQ(nostr_pow_check(example.get(), 22, 0), NOSTR_ERROR_POW_TOO_LOW);

    // The ID string is left open, and each case closes it with the quote that starts its suffix.
    // With 256 zero bits the work always meets the 30 demanded below, so the nonce tag and the
    // flags alone decide the cases built on it.
    const std::string zero_id = std::string(R"({"id":")") + std::string(64, '0');
    struct check_case {
        std::string event;
        unsigned flags;
        int code;
    };
    // Without the flag, a missing target is accepted, but a target that is present must still be a
    // number of at least 30: "29", "3x" and the empty text fail. With the flag, having no nonce
    // tag, or one without a third element, fails too. The last two cases have no usable ID: one
    // lacks it, the other writes it in upper case, which the check refuses although the hex
    // counter accepts it.
    const check_case cases[] = {
        {zero_id + R"(","tags":[]})", 0, NOSTR_SUCCESS},
        {zero_id + R"(","tags":[]})", NOSTR_POW_REQUIRE_COMMITMENT, NOSTR_ERROR_POW_TARGET_TOO_LOW},
        {zero_id + R"(","tags":[["nonce","1"]]})", NOSTR_POW_REQUIRE_COMMITMENT,
         NOSTR_ERROR_POW_TARGET_TOO_LOW},
        {zero_id + R"(","tags":[["nonce","1","30"]]})", NOSTR_POW_REQUIRE_COMMITMENT,
         NOSTR_SUCCESS},
        {zero_id + R"(","tags":[["nonce","1","29"]]})", 0, NOSTR_ERROR_POW_TARGET_TOO_LOW},
        {zero_id + R"(","tags":[["nonce","1","3x"]]})", 0, NOSTR_ERROR_POW_TARGET_TOO_LOW},
        {zero_id + R"(","tags":[["nonce","1",""]]})", 0, NOSTR_ERROR_POW_TARGET_TOO_LOW},
        {zero_id + R"(","tags":[["nonce","1","99999999999"]]})", 0, NOSTR_SUCCESS},
        // Numbers that a 32-bit sum would wrap to 0 and to a negative value.
        {zero_id + R"(","tags":[["nonce","1","4294967296"]]})", 0, NOSTR_SUCCESS},
        {zero_id + R"(","tags":[["nonce","1","2147483648"]]})", 0, NOSTR_SUCCESS},
        {zero_id + R"(","tags":[["nonce","1","18446744073709551616"]]})", 0, NOSTR_SUCCESS},
        // A target that is not a text commits to nothing valid: too low, not absent.
        {zero_id + R"(","tags":[["nonce","1",30]]})", 0, NOSTR_ERROR_POW_TARGET_TOO_LOW},
        {zero_id + R"(","tags":[["nonce","1",null]]})", 0, NOSTR_ERROR_POW_TARGET_TOO_LOW},
        // The first nonce tag is the one that commits.
        {zero_id + R"(","tags":[["nonce","1","10"],["nonce","2","30"]]})", 0,
         NOSTR_ERROR_POW_TARGET_TOO_LOW},
        {R"({"tags":[]})", 0, NOSTR_ERROR_EVENT_INVALID_ID},
        {R"({"id":")" + std::string(64, 'A') + R"("})", 0, NOSTR_ERROR_EVENT_INVALID_ID},
    };
    for (const check_case &c : cases) {
        auto event = parse(c.event.c_str());
        EXPECT_EQ(nostr_pow_check(event.get(), 30, c.flags), c.code) << c.event;
    }
    EXPECT_EQ(nostr_pow_check(nullptr, 0, 0), NOSTR_ERROR_INVALID_INPUT);
    // The same event and difficulty pass with flags 0 at the top of this test, so the flag value 2
    // alone causes the refusal.
    EXPECT_EQ(nostr_pow_check(example.get(), 0, 2), NOSTR_ERROR_INVALID_INPUT);
}

class PowMining : public secp_test::library_started {};

// Mines over combinations of thread count and difficulty and checks each result with the library's
// own validation and work check, then tries arguments that must yield no event.
TEST_F(PowMining, MinedEventsValidateAndMeetTheirTarget) {
    auto example = parse(nip13_example);
    EXPECT_EQ(nostr_validate_event(example.get()), NOSTR_SUCCESS);

    const secp_test::bytes32 key = secp_test::key_one();
    // The stale nonce tag sits in the middle on purpose. Dropping it moves "e" from index 2 to
    // index 1, and appending the new one brings the count back to 3.
    auto tags = parse(R"([["t","pow"],["nonce","stale","99"],["e","x"]])");
    for (unsigned threads : {1u, 3u}) {
        // Difficulty 0 is met by any ID, yet the mined event must still carry a nonce tag with the
        // target "0".
        for (int difficulty : {0, 1, 12}) {
            // The quotes in the content must be escaped in the text that is hashed for the ID, so
            // a mistake there would show up in validation.
            nostr::detail::json_ptr event(nostr_pow_create_and_sign_event(
                1, "mined \"text\"", tags.get(), key.data(), 1700000000, difficulty, threads));
            ASSERT_NE(event, nullptr) << difficulty;
            EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
            const char *id = cJSON_GetStringValue(cJSON_GetObjectItem(event.get(), "id"));
            // The ID may have more zero bits than asked for, hence "at least". The committed
            // target, compared further down, has to be exactly the requested one.
            EXPECT_GE(nostr_pow_difficulty_hex(id), difficulty);
            EXPECT_EQ(nostr_pow_check(event.get(), difficulty, NOSTR_POW_REQUIRE_COMMITMENT),
                      NOSTR_SUCCESS);
            // The caller's tags stay, without their nonce tag; the new one comes last.
            const cJSON *t = cJSON_GetObjectItem(event.get(), "tags");
            ASSERT_EQ(cJSON_GetArraySize(t), 3);
            EXPECT_STREQ(cJSON_GetArrayItem(cJSON_GetArrayItem(t, 1), 0)->valuestring, "e");
            const cJSON *nonce = cJSON_GetArrayItem(t, 2);
            EXPECT_STREQ(cJSON_GetArrayItem(nonce, 0)->valuestring, "nonce");
            EXPECT_EQ(std::string(cJSON_GetArrayItem(nonce, 2)->valuestring),
                      std::to_string(difficulty));
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(event.get(), "created_at")),
                      1700000000.0);
        }
    }
    // Content long enough that the nonce lies past several whole blocks.
    const std::string long_content(300, 'z');
    // Null tags are accepted. The check below demands a commitment, so the nonce tag must have
    // been added even though the caller gave no list.
    nostr::detail::json_ptr long_one(nostr_pow_create_and_sign_event(
        1, long_content.c_str(), nullptr, key.data(), 1700000000, 8, 2));
    ASSERT_NE(long_one, nullptr);
    EXPECT_EQ(nostr_validate_event(long_one.get()), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_pow_check(long_one.get(), 8, NOSTR_POW_REQUIRE_COMMITMENT), NOSTR_SUCCESS);

    auto not_array = parse(R"({"t":1})");
    EXPECT_EQ(nostr_pow_create_and_sign_event(1, "", not_array.get(), key.data(), 1, 1, 1),
              nullptr);
    // An ID has 256 bits, so 257 can never be reached. It has to be refused up front, because a
    // search for it would not end.
    EXPECT_EQ(nostr_pow_create_and_sign_event(1, "", nullptr, key.data(), 1, 257, 1), nullptr);
    EXPECT_EQ(nostr_pow_create_and_sign_event(1, "", nullptr, key.data(), 1, -1, 1), nullptr);
    EXPECT_EQ(nostr_pow_create_and_sign_event(1, "", nullptr, nullptr, 1, 1, 1), nullptr);
    const secp_test::bytes32 zero{};
    EXPECT_EQ(nostr_pow_create_and_sign_event(1, "", nullptr, zero.data(), 1, 1, 1), nullptr);
}

} // namespace

// Progress comes on the calling thread, from the start, and counts up; the
// event is the one mined without it.
TEST_F(PowMining, ProgressIsReportedOnTheCallingThreadWithoutChangingTheResult) {
    // Collects what the callback sees. The caller's thread ID is taken when the object is built,
    // on the test's own thread. Nothing here is locked, which relies on the reports arriving on
    // that same thread.
    struct seen {
        std::vector<std::uint64_t> tried;
        bool other_thread = false;
        std::thread::id caller = std::this_thread::get_id();
    } s;
    const secp_test::bytes32 key = secp_test::key_one();
    // The lambda captures nothing, so it can be passed as a plain function pointer, and its state
    // travels through the user pointer instead.
    nostr::detail::json_ptr with(nostr_pow_create_and_sign_event_progress(
        1, "progress", nullptr, key.data(), 1700000000, 14, 1,
        [](std::uint64_t tried, void *user) {
            auto *out = static_cast<seen *>(user);
            out->tried.push_back(tried);
            out->other_thread |= std::this_thread::get_id() != out->caller;
        },
        &s));
    // Both runs use one thread and equal inputs, so they should stop at the same nonce. The ID
    // covers the tags, nonce included, but not the signature, so equal IDs show that the same
    // event was mined.
    nostr::detail::json_ptr without(
        nostr_pow_create_and_sign_event(1, "progress", nullptr, key.data(), 1700000000, 14, 1));
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(with.get(), "id")),
                 cJSON_GetStringValue(cJSON_GetObjectItem(without.get(), "id")));
    ASSERT_FALSE(s.tried.empty());
    // The first report comes with a count of 0. The sorted check after it lets a count repeat but
    // not fall.
    EXPECT_EQ(s.tried.front(), 0u);
    EXPECT_TRUE(std::is_sorted(s.tried.begin(), s.tried.end()));
    EXPECT_FALSE(s.other_thread);
}
