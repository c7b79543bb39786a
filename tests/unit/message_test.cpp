/*
 * Checks the parsing and building of relay protocol messages, JSON arrays whose first element
 * names the type. Parsing goes mostly through the parsed helper, which holds the typed form and
 * releases it; successful building goes through built, which returns the text. What a verb means
 * depends on the side it comes from, so the side is passed along with the text: AUTH carries an
 * event from a client and a challenge from a relay. The round-trip test joins the two halves, and
 * the tests of malformed and incomplete input pin down the error codes.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "nostr/nip001_message.h"
#include "nostr/nostr_common.h"
#include "test_support.hpp"

namespace {

using test_support::parse;

// Parses in the constructor and releases in the destructor, so a failed ASSERT does not leak the
// message. m starts zeroed because the release also runs after a refused parse, which leaves m as
// it was. The text is often a temporary that is gone once the constructor returns, so the strings
// in m must not point into it. Objects stay where they are made and are not copied, since every
// copy would release the same message.
struct parsed {
    nostr_message m{}; // before code, which fills it
    int code;
    parsed(std::string_view text, int from)
        : code(nostr_message_parse(text.data(), text.size(), from, &m)) {}
    ~parsed() { nostr_message_release(&m); }
};

// A null item also prints as "(null)", so a tree that was not filled in shows up as a mismatch.
std::string printed(const cJSON *item) {
    nostr::detail::json_text text(cJSON_PrintUnformatted(item));
    return text ? text.get() : "(null)";
}

// EXPECT is used because ASSERT needs a function that returns void. If text stays null the result
// is empty; otherwise it is copied before cJSON_free gives the buffer back.
std::string built(const nostr_message &m) {
    char *text = nullptr;
    const int code = nostr_message_build(&m, &text);
    EXPECT_EQ(code, NOSTR_SUCCESS);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

const std::string id(64, 'f');

TEST(Message, ClientMessagesParseIntoTheirTypedForm) {
    {
        parsed p(R"(["EVENT",{"kind":1,"content":"hi"}])", NOSTR_FROM_CLIENT);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_EVENT);
        EXPECT_EQ(p.m.from, NOSTR_FROM_CLIENT);
        EXPECT_EQ(p.m.subscription_id, nullptr);
        EXPECT_EQ(printed(p.m.event), R"({"kind":1,"content":"hi"})");
    }
    for (const char *verb : {"REQ", "COUNT"}) {
        // REQ and COUNT share one layout. The third element and those after it are gathered into
        // one filters array, here of two, and spaces between elements or after the closing bracket
        // do not matter. A space inside the subscription ID is kept.
        const std::string text = std::string(R"([")") + verb +
                                 R"(", "sub 1", {"kinds":[1]}, {"#t":["x"],"search":"y"}] )";
        parsed p(text, NOSTR_FROM_CLIENT);
        ASSERT_EQ(p.code, NOSTR_SUCCESS) << verb;
        EXPECT_EQ(p.m.type, verb[0] == 'R' ? NOSTR_MESSAGE_REQ : NOSTR_MESSAGE_COUNT);
        EXPECT_STREQ(p.m.subscription_id, "sub 1");
        EXPECT_EQ(printed(p.m.filters), R"([{"kinds":[1]},{"#t":["x"],"search":"y"}])");
    }
    {
        parsed p(R"(["CLOSE","sub"])", NOSTR_FROM_CLIENT);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_CLOSE);
        EXPECT_STREQ(p.m.subscription_id, "sub");
    }
    {
        parsed p(R"(["AUTH",{"kind":22242}])", NOSTR_FROM_CLIENT);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_AUTH);
        EXPECT_EQ(printed(p.m.event), R"({"kind":22242})");
    }
}

TEST(Message, RelayMessagesParseIntoTheirTypedForm) {
    {
        parsed p(R"(["EVENT","s",{"kind":1}])", NOSTR_FROM_RELAY);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_EVENT);
        EXPECT_STREQ(p.m.subscription_id, "s");
        EXPECT_EQ(printed(p.m.event), R"({"kind":1})");
    }
    struct reason_case {
        const char *text;
        int reason;
        const char *message;
    };
    // A known prefix is cut off with its colon and the space after it, if there is one: "pow:
    // difficulty 26 is less than 30" gives NOSTR_REASON_POW and "difficulty 26 is less than 30",
    // and "invalid:no space" works as well. Other text gives NOSTR_REASON_NONE and is kept whole.
    // The last row shows that the full word before the colon must match, as "errors" merely begins
    // with "error".
    const reason_case reasons[] = {
        {"", NOSTR_REASON_NONE, ""},
        {"duplicate: already have this event", NOSTR_REASON_DUPLICATE, "already have this event"},
        {"pow: difficulty 26 is less than 30", NOSTR_REASON_POW, "difficulty 26 is less than 30"},
        {"blocked: you are banned", NOSTR_REASON_BLOCKED, "you are banned"},
        {"rate-limited: slow down", NOSTR_REASON_RATE_LIMITED, "slow down"},
        {"invalid:no space", NOSTR_REASON_INVALID, "no space"},
        {"restricted: not allowed to write.", NOSTR_REASON_RESTRICTED, "not allowed to write."},
        {"auth-required: sign in", NOSTR_REASON_AUTH_REQUIRED, "sign in"},
        {"mute: no one was listening", NOSTR_REASON_MUTE, "no one was listening"},
        {"error: could not connect", NOSTR_REASON_ERROR, "could not connect"},
        {"unsupported: filter contains unknown elements", NOSTR_REASON_NONE,
         "unsupported: filter contains unknown elements"},
        {"errors: not a prefix", NOSTR_REASON_NONE, "errors: not a prefix"},
    };
    for (const reason_case &r : reasons) {
        parsed ok(R"(["OK",")" + id + R"(",false,")" + r.text + R"("])", NOSTR_FROM_RELAY);
        ASSERT_EQ(ok.code, NOSTR_SUCCESS) << r.text;
        EXPECT_EQ(ok.m.type, NOSTR_MESSAGE_OK);
        EXPECT_EQ(ok.m.event_id, id);
        EXPECT_EQ(ok.m.accepted, 0);
        EXPECT_EQ(ok.m.reason, r.reason) << r.text;
        EXPECT_STREQ(ok.m.message, r.message);
        // CLOSED carries its reason in the same form as OK, so each row is run through both.
        parsed closed(R"(["CLOSED","s",")" + std::string(r.text) + R"("])", NOSTR_FROM_RELAY);
        ASSERT_EQ(closed.code, NOSTR_SUCCESS) << r.text;
        EXPECT_EQ(closed.m.type, NOSTR_MESSAGE_CLOSED);
        EXPECT_EQ(closed.m.reason, r.reason) << r.text;
        EXPECT_STREQ(closed.m.message, r.message);
        // The lookup the other way gives the prefix back, each of them.
        const std::string text = r.text;
        if (r.reason != NOSTR_REASON_NONE) {
            const char *prefix = nostr_reason_prefix(r.reason);
            EXPECT_EQ(prefix != nullptr ? prefix : "(null)", text.substr(0, text.find(':')));
        }
    }
    EXPECT_EQ(nostr_reason_prefix(NOSTR_REASON_NONE), nullptr);
    EXPECT_EQ(nostr_reason_prefix(NOSTR_REASON_ERROR + 1), nullptr);
    EXPECT_EQ(nostr_reason_prefix(-1), nullptr);
    {
        parsed p(R"(["OK",")" + id + R"(",true,""])", NOSTR_FROM_RELAY);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.accepted, 1);
    }
    {
        parsed p(R"(["EOSE","s"])", NOSTR_FROM_RELAY);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_EOSE);
        EXPECT_STREQ(p.m.subscription_id, "s");
    }
    {
        parsed p(R"(["NOTICE","hello"])", NOSTR_FROM_RELAY);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_NOTICE);
        EXPECT_STREQ(p.m.message, "hello");
    }
    {
        // The challenge arrives in message and event stays null, which tells it from a client's
        // AUTH.
        parsed p(R"(["AUTH","challenge-1"])", NOSTR_FROM_RELAY);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_AUTH);
        EXPECT_STREQ(p.m.message, "challenge-1");
        EXPECT_EQ(p.m.event, nullptr);
    }
    {
        parsed p(R"(["COUNT","s",{"count":238,"approximate":true,"hll":"00"}])", NOSTR_FROM_RELAY);
        ASSERT_EQ(p.code, NOSTR_SUCCESS);
        EXPECT_EQ(p.m.type, NOSTR_MESSAGE_COUNT);
        EXPECT_EQ(p.m.count, 238u);
        EXPECT_EQ(p.m.approximate, 1);
        parsed exact(R"(["COUNT","s",{"count":0}])", NOSTR_FROM_RELAY);
        ASSERT_EQ(exact.code, NOSTR_SUCCESS);
        EXPECT_EQ(exact.m.approximate, 0);
    }
}

TEST(Message, MalformedMessagesGetTheirCode) {
    const std::string long_id(65, 's');
    const std::string max_id(64, 's');
    struct bad {
        const char *what;
        std::string text;
        int from;
        int code;
    };
    const int C = NOSTR_FROM_CLIENT, R = NOSTR_FROM_RELAY;
    // The codes tell how far a message got. Text that is not one JSON array fails first, then a
    // verb unknown for that side, such as OK from a client. REQ with no ID is BAD_ELEMENTS, REQ
    // with an empty ID is BAD_SUBSCRIPTION_ID, and REQ with a good ID but no filter is BAD_FILTER.
    // The count of 1000000000000000 is one above 999999999999999, which the round-trip test shows
    // to be accepted.
    const bad cases[] = {
        {"not JSON", R"(["EVENT",)", C, NOSTR_ERROR_MESSAGE_NOT_ARRAY},
        {"an object", R"({"EVENT":1})", C, NOSTR_ERROR_MESSAGE_NOT_ARRAY},
        {"a string", R"("REQ")", C, NOSTR_ERROR_MESSAGE_NOT_ARRAY},
        {"text after the array", R"(["CLOSE","s"] x)", C, NOSTR_ERROR_MESSAGE_NOT_ARRAY},
        {"empty", "", C, NOSTR_ERROR_MESSAGE_NOT_ARRAY},
        {"empty array", "[]", C, NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE},
        {"verb not a string", R"([1,"s"])", C, NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE},
        {"unknown verb", R"(["PUBLISH",{}])", C, NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE},
        {"lowercase verb", R"(["event",{}])", C, NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE},
        {"OK from a client", R"(["OK",")" + id + R"(",true,""])", C,
         NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE},
        {"REQ from a relay", R"(["REQ","s",{}])", R, NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE},
        {"EVENT without event", R"(["EVENT"])", C, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"EVENT not an object", R"(["EVENT","x"])", C, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"EVENT extra element", R"(["EVENT",{},{}])", C, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"relay EVENT without sub", R"(["EVENT",{}])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"relay EVENT sub not a string", R"(["EVENT",1,{}])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"REQ without sub", R"(["REQ"])", C, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"REQ sub not a string", R"(["REQ",7,{}])", C, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"REQ empty sub", R"(["REQ","",{}])", C, NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID},
        {"REQ sub of 65", R"(["REQ",")" + long_id + R"(",{}])", C,
         NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID},
        {"CLOSE sub of 65", R"(["CLOSE",")" + long_id + R"("])", C,
         NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID},
        {"EOSE empty sub", R"(["EOSE",""])", R, NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID},
        {"REQ without filter", R"(["REQ","s"])", C, NOSTR_ERROR_MESSAGE_BAD_FILTER},
        {"REQ filter not an object", R"(["REQ","s",[]])", C, NOSTR_ERROR_MESSAGE_BAD_FILTER},
        {"REQ bad second filter", R"(["REQ","s",{},{"kinds":"1"}])", C,
         NOSTR_ERROR_MESSAGE_BAD_FILTER},
        {"COUNT without filter", R"(["COUNT","s"])", C, NOSTR_ERROR_MESSAGE_BAD_FILTER},
        {"CLOSE extra", R"(["CLOSE","s","t"])", C, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"AUTH not an event", R"(["AUTH","x"])", C, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"OK short", R"(["OK",")" + id + R"(",true])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"OK flag not bool", R"(["OK",")" + id + R"(",1,""])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"OK id not a string", R"(["OK",1,true,""])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"OK reason not a string", R"(["OK",")" + id + R"(",true,null])", R,
         NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"OK of five elements", R"(["OK",")" + id + R"(",true,"","more"])", R,
         NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"CLOSED without reason", R"(["CLOSED","s"])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"NOTICE not a string", R"(["NOTICE",{}])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"AUTH challenge not a string", R"(["AUTH",{}])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"COUNT no count", R"(["COUNT","s",{}])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"COUNT negative", R"(["COUNT","s",{"count":-1}])", R, NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"COUNT of 16 digits", R"(["COUNT","s",{"count":1000000000000000}])", R,
         NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
        {"COUNT approximate not bool", R"(["COUNT","s",{"count":1,"approximate":1}])", R,
         NOSTR_ERROR_MESSAGE_BAD_ELEMENTS},
    };
    for (const bad &c : cases) {
        nostr_message m{};
        m.type = 77; // stays: nothing is written on failure
        EXPECT_EQ(nostr_message_parse(c.text.data(), c.text.size(), c.from, &m), c.code) << c.what;
        EXPECT_EQ(m.type, 77) << c.what;
    }
    // 64 characters is the longest ID, counted in code points: 64 two-byte é.
    std::string accents;
    // That makes 128 bytes, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 64; ++i)
        accents += "\xc3\xa9";
    for (const std::string &sub : {max_id, accents}) {
        parsed p(R"(["CLOSE",")" + sub + R"("])", NOSTR_FROM_CLIENT);
        EXPECT_EQ(p.code, NOSTR_SUCCESS) << sub;
    }
    nostr_message m{};
    // 3 is neither side, and that is reported ahead of the text: "[]" from a client gives
    // UNKNOWN_TYPE.
    EXPECT_EQ(nostr_message_parse("[]", 2, 3, &m), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_message_parse(nullptr, 0, NOSTR_FROM_CLIENT, &m), NOSTR_ERROR_INVALID_INPUT);
    // The length is honoured: the text need not end in NUL.
    const char unterminated[] = {'[', '"', 'E', 'O', 'S', 'E', '"', ',', '"', 's', '"', ']', 'x'};
    // The length leaves out the final x; if it were read, it would count as text after the array
    // and the parse would fail.
    parsed p(std::string_view(unterminated, sizeof unterminated - 1), NOSTR_FROM_RELAY);
    EXPECT_EQ(p.code, NOSTR_SUCCESS);
}

// Every message built from its typed form parses back into the same form.
TEST(Message, BuiltMessagesRoundTrip) {
    // event and filters own the trees and the messages below borrow them, so both must live until
    // the last comparison, and the messages in the vector are not released.
    auto event = parse(R"({"id":"x","kind":1,"tags":[["t","a"]],"content":"q\"uote"})");
    const std::string filters_text =
        R"([{"kinds":[1],"#t":["a"]},{"authors":[")" + std::string(64, 'a') + R"("]}])";
    auto filters = parse(filters_text.c_str());
    std::vector<nostr_message> messages;
    // Returns a reference into the vector, good until the next call, which may move the elements.
    // Each use below fills in its fields before add is called again.
    auto add = [&](int type, int from) -> nostr_message & {
        nostr_message m{};
        m.type = type;
        m.from = from;
        messages.push_back(m);
        return messages.back();
    };
    const int C = NOSTR_FROM_CLIENT, R = NOSTR_FROM_RELAY;
    // The order of these entries matters at the end of the test, which picks out numbers 0 and 6.
    add(NOSTR_MESSAGE_EVENT, C).event = event.get();
    {
        auto &m = add(NOSTR_MESSAGE_REQ, C);
        m.subscription_id = "sub";
        m.filters = filters.get();
    }
    add(NOSTR_MESSAGE_CLOSE, C).subscription_id = "sub";
    {
        auto &m = add(NOSTR_MESSAGE_COUNT, C);
        m.subscription_id = "c";
        m.filters = filters.get();
    }
    add(NOSTR_MESSAGE_AUTH, C).event = event.get();
    {
        auto &m = add(NOSTR_MESSAGE_EVENT, R);
        m.subscription_id = "sub";
        m.event = event.get();
    }
    {
        auto &m = add(NOSTR_MESSAGE_OK, R);
        m.event_id = id.c_str();
        m.accepted = 0;
        m.reason = NOSTR_REASON_RATE_LIMITED;
        m.message = "slow down";
    }
    {
        auto &m = add(NOSTR_MESSAGE_OK, R);
        m.event_id = id.c_str();
        m.accepted = 1;
        m.message = "";
    }
    add(NOSTR_MESSAGE_EOSE, R).subscription_id = "sub";
    {
        // A prefix with no words after it must still be recognised: parsing has to give back the
        // reason and an empty message.
        auto &m = add(NOSTR_MESSAGE_CLOSED, R);
        m.subscription_id = "sub";
        m.reason = NOSTR_REASON_AUTH_REQUIRED;
        m.message = "";
    }
    add(NOSTR_MESSAGE_NOTICE, R).message = "a \"notice\"";
    add(NOSTR_MESSAGE_AUTH, R).message = "challenge";
    {
        auto &m = add(NOSTR_MESSAGE_COUNT, R);
        m.subscription_id = "c";
        m.count = 999999999999999ull; // the largest printed exactly
        m.approximate = 1;
    }

    // Each form is built, parsed as coming from the same side and compared field by field. Fields
    // that the type does not use must stay zero or null in both.
    for (const nostr_message &m : messages) {
        const std::string text = built(m);
        parsed p(text, m.from);
        ASSERT_EQ(p.code, NOSTR_SUCCESS) << text;
        EXPECT_EQ(p.m.type, m.type) << text;
        auto same_text = [&](const char *a, const char *b) {
            if (a == nullptr || b == nullptr) {
                EXPECT_EQ(a, b) << text;
            } else {
                EXPECT_STREQ(a, b) << text;
            }
        };
        same_text(p.m.subscription_id, m.subscription_id);
        same_text(p.m.event_id, m.event_id);
        same_text(p.m.message, m.message);
        EXPECT_EQ(p.m.accepted, m.accepted) << text;
        EXPECT_EQ(p.m.reason, m.reason) << text;
        EXPECT_EQ(p.m.count, m.count) << text;
        EXPECT_EQ(p.m.approximate, m.approximate) << text;
        // The parsed event is a tree of its own, so printed text is compared and not pointers;
        // member order counts too.
        if (m.event != nullptr) {
            EXPECT_EQ(printed(p.m.event), printed(m.event));
        }
        if (m.filters != nullptr) {
            EXPECT_EQ(printed(p.m.filters), printed(m.filters));
        }
        // Building the parsed form gives the same text again.
        EXPECT_EQ(built(p.m), text);
    }
    // Entry 6 is the rate-limited OK, entry 0 the client EVENT. The exact text is pinned here
    // because a round trip alone would also pass if building and parsing shared the same mistake.
    EXPECT_EQ(built(messages[6]), R"(["OK",")" + id + R"(",false,"rate-limited: slow down"])");
    EXPECT_EQ(built(messages[0]),
              R"(["EVENT",{"id":"x","kind":1,"tags":[["t","a"]],"content":"q\"uote"}])");
    // The caller's trees are only read.
    EXPECT_EQ(printed(event.get()),
              R"({"id":"x","kind":1,"tags":[["t","a"]],"content":"q\"uote"})");
}

TEST(Message, BuildingRefusesIncompleteForms) {
    auto empty_filters = parse("[]");
    auto bad_filters = parse(R"([{"ids":"x"}])");
    char *text = nullptr;
    // Takes a copy of the form and shares one text variable, so the null check further down covers
    // the refusals before it.
    auto code = [&](nostr_message m) { return nostr_message_build(&m, &text); };
    // One form is changed step by step so that each refusal has a new cause: a type the client may
    // not send, then no event, an empty subscription ID, an empty filters array and a filter whose
    // ids is not an array.
    nostr_message m{};
    m.from = NOSTR_FROM_CLIENT;
    m.type = NOSTR_MESSAGE_OK;
    EXPECT_EQ(code(m), NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE);
    m.type = NOSTR_MESSAGE_EVENT;
    EXPECT_EQ(code(m), NOSTR_ERROR_MESSAGE_BAD_ELEMENTS);
    m.type = NOSTR_MESSAGE_REQ;
    m.subscription_id = "";
    EXPECT_EQ(code(m), NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID);
    m.subscription_id = "s";
    m.filters = empty_filters.get();
    EXPECT_EQ(code(m), NOSTR_ERROR_MESSAGE_BAD_FILTER);
    m.filters = bad_filters.get();
    EXPECT_EQ(code(m), NOSTR_ERROR_MESSAGE_BAD_FILTER);
    nostr_message ok{};
    ok.from = NOSTR_FROM_RELAY;
    ok.type = NOSTR_MESSAGE_OK;
    ok.event_id = "x";
    ok.message = "m";
    // accepted is a flag and takes 0 or 1. It is then set to 1 so that the next refusal comes from
    // reason alone, where 10 is outside the known codes.
    ok.accepted = 2;
    EXPECT_EQ(code(ok), NOSTR_ERROR_MESSAGE_BAD_ELEMENTS);
    ok.accepted = 1;
    ok.reason = 10;
    EXPECT_EQ(code(ok), NOSTR_ERROR_MESSAGE_BAD_ELEMENTS);
    EXPECT_EQ(text, nullptr);
    // The side is looked at first: reason is still 10, yet the code is the one for invalid input.
    ok.from = 0;
    EXPECT_EQ(code(ok), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_STREQ(nostr_reason_prefix(NOSTR_REASON_RATE_LIMITED), "rate-limited");
    EXPECT_STREQ(nostr_reason_prefix(NOSTR_REASON_AUTH_REQUIRED), "auth-required");
    EXPECT_EQ(nostr_reason_prefix(NOSTR_REASON_NONE), nullptr);
    EXPECT_EQ(nostr_reason_prefix(10), nullptr);
}

} // namespace
