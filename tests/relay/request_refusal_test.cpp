// What the relay answers to a client message it cannot parse: CLOSED under
// the subscription id of a REQ or COUNT whenever that id can be read, with
// the fault named; a NOTICE only when there is no id to answer under.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nip001_message.h"
#include "nostr/nostr_common.h"
#include "relay/request_refusal.hpp"

namespace {

using nostr::detail::relay::refusal_frame;
using nostr::detail::relay::subscription_of_head;

const std::string hex64(64, 'a');

TEST(RequestRefusal, RefusedRequestsAreClosedUnderTheirIdAndTheRestGetANotice) {
    // Where the message has two filters the fault names the position, counted from 1, as in
    // "(filter 2)"; with a single filter it is left out. An id that is itself the fault, empty or
    // 65 characters long, is still echoed in CLOSED, and a quote inside an id is escaped again.
    // CLOSE gets a NOTICE even though its id can be read.
    const struct {
        std::string message, frame;
    } cases[] = {
        {R"j(["REQ","s",{"kinds":[70000]}])j",
         R"j(["CLOSED","s","invalid: \"kinds\" must hold integers from 0 to 65535"])j"},
        {R"j(["REQ","s",{"kinds":[1.5]}])j",
         R"j(["CLOSED","s","invalid: \"kinds\" must hold integers from 0 to 65535"])j"},
        {R"j(["COUNT","c",{"ids":["abcd"]}])j",
         R"j(["CLOSED","c","invalid: \"ids\" must hold 64-character lowercase hex ids (prefixes are not supported)"])j"},
        {R"j(["REQ","s",{"authors":["ABCD"]}])j",
         R"j(["CLOSED","s","invalid: \"authors\" must hold 64-character lowercase hex pubkeys (prefixes are not supported)"])j"},
        {R"j(["REQ","s",{"#e":[1]}])j", R"j(["CLOSED","s","invalid: \"#e\" must hold strings"])j"},
        {R"j(["REQ","s",{"since":"yesterday"}])j",
         R"j(["CLOSED","s","invalid: \"since\" must be an integer"])j"},
        {R"j(["REQ","s",{"limit":-1}])j",
         R"j(["CLOSED","s","invalid: \"limit\" must be a non-negative integer"])j"},
        {R"j(["REQ","s",{"kinds":[1]},{"kinds":[1],"kinds":[2]}])j",
         R"j(["CLOSED","s","invalid: \"kinds\" is given twice (filter 2)"])j"},
        {R"j(["REQ","s",{},[]])j",
         R"j(["CLOSED","s","invalid: a filter must be an object (filter 2)"])j"},
        {R"j(["REQ","s"])j", R"j(["CLOSED","s","invalid: a REQ needs at least one filter"])j"},
        {R"j(["COUNT","s"])j", R"j(["CLOSED","s","invalid: a COUNT needs at least one filter"])j"},
        {R"j(["REQ","",{}])j",
         R"j(["CLOSED","","invalid: a subscription id must be 1 to 64 characters"])j"},
        {"[\"REQ\",\"" + std::string(65, 'x') + "\",{}]",
         "[\"CLOSED\",\"" + std::string(65, 'x') +
             "\",\"invalid: a subscription id must be 1 to 64 characters\"]"},
        {R"j(["REQ","q\"uote",{"kinds":["1"]}])j",
         R"j(["CLOSED","q\"uote","invalid: \"kinds\" must hold integers from 0 to 65535"])j"},
        // No subscription id to answer under.
        {R"j(["REQ",7,{}])j", R"j(["NOTICE","invalid: Message has wrong elements"])j"},
        {R"j(["REQ"])j", R"j(["NOTICE","invalid: Message has wrong elements"])j"},
        {R"j(["CLOSE",""])j", R"j(["NOTICE","invalid: Message has an invalid subscription ID"])j"},
        {R"j(["HELLO","s"])j", R"j(["NOTICE","invalid: Message has an unknown type"])j"},
        {R"j(["REQ","s",{})j", R"j(["NOTICE","invalid: Message is not a JSON array"])j"},
        {R"j({"REQ":"s"})j", R"j(["NOTICE","invalid: Message is not a JSON array"])j"},
    };
    for (const auto &c : cases) {
        nostr_message m{};
        // The refusal is made in two steps: the parser's return code says what kind of fault it
        // was, and refusal_frame takes it together with the message text, from which the id has to
        // come.
        const int rc =
            nostr_message_parse(c.message.data(), c.message.size(), NOSTR_FROM_CLIENT, &m);
        // A message that parses has no refusal to compare, so a row that is accepted by mistake
        // stops the test here.
        ASSERT_NE(rc, NOSTR_SUCCESS) << c.message;
        // The whole frame is compared, so the wording, the filter position and the escapes are all
        // fixed by the table; a reworded reason needs its row changed too.
        EXPECT_EQ(refusal_frame(c.message, rc), c.frame) << c.message;
    }
}

// The subscription id of a request too large to keep, from its first bytes.
TEST(RequestRefusal, TheSubscriptionIdOfARequestIsReadFromItsFirstBytes) {
    const struct {
        std::string head;
        std::optional<std::string> sub;
    } cases[] = {
        {R"j(["REQ","s",{"kinds":[1],"#t":["xxxx)j", "s"},
        {R"j( [ "COUNT" , "a\"b\u00e9" ,{)j", "a\"b\xc3\xa9"},
        {R"j(["REQ","",{)j", ""},
        {R"j(["REQ","unfinished)j", std::nullopt},
        {R"j(["REQ","ends in an escape\)j", std::nullopt},
        {R"j(["REQ",7,{)j", std::nullopt},
        {R"j(["EVENT",{"id":"x)j", std::nullopt},
        {R"j(["CLOSE","s"])j", std::nullopt},
        {R"j(["REQ""s",{)j", std::nullopt},
        {R"j({"REQ":"s")j", std::nullopt},
        {R"j(["REQ","bad \q escape",{)j", std::nullopt},
        {"", std::nullopt},
    };
    // An empty id and no id are different results: the row with "" expects an optional that holds
    // an empty string, not nullopt.
    for (const auto &c : cases)
        EXPECT_EQ(subscription_of_head(c.head), c.sub) << c.head;
}

} // namespace
