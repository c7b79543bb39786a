// nostr_relay_reload: what can change while the relay runs changes for what
// comes next; the rest keeps what the relay started with.
#include <string>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "http_exchange.hpp"

namespace {

using namespace tool_test;

// Fetches the relay information document with a plain HTTP GET; the Accept header is what asks for
// that document on the port that also serves websockets. The blank line at the end of the request
// completes it. The caller owns the parsed tree and must keep it while it reads strings out of it.
nostr::detail::json_ptr information(int port) {
    return parse(tool_test::exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Accept: application/nostr+json\r\n\r\n")
                     .body);
}

// A missing "limitation" object or limit comes back from cJSON as NaN, which equals no number, so
// the comparison fails instead of passing as zero.
double limit(const cJSON *document, const char *name) {
    return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(document, "limitation"), name));
}

TEST(RelayReload, LimitsListsAndTextsChangeLive) {
    nostr_relay_options options{};
    options.name = "before";
    options.max_filters = 3;
    embedded_relay relay(options);
    session s(relay);
    // Two filters fit under the limit of three, so the empty store answers with EOSE. The same REQ
    // is sent again after the reload, when two exceed the new limit of one.
    EXPECT_EQ(s.ask(R"(["REQ","two",{"kinds":[1]},{"kinds":[7]}])"), R"(["EOSE","two"])");
    ASSERT_TRUE(s.send(R"(["CLOSE","two"])"));
    EXPECT_NE(s.ask("[\"EVENT\"," + make_event(7, "+", 1755599338) + "]").find("true"),
              std::string::npos);

    nostr_relay_options next{};
    next.name = "after";
    next.description = "reloaded";
    next.max_filters = 1;
    // The options hold a pointer and a count, so this array and the next one must outlive the
    // reload call. Kind 7 is denied and also absent from the allowed list; the answer expected
    // below is "blocked", so the denied list has the first word. Kind 0 is merely not allowed and
    // gets "restricted".
    const unsigned denied[] = {7};
    next.denied_kinds = denied;
    next.denied_kinds_count = 1;
    const unsigned allowed[] = {1};
    next.allowed_kinds = allowed;
    next.allowed_kinds_count = 1;
    next.port = 1; // not a live option: the relay stays where it listens
    ASSERT_EQ(nostr_relay_reload(relay.get(), &next), NOSTR_SUCCESS);

    // Asking on the old port after passing port 1 also shows that the relay still listens where it
    // did.
    const auto document = information(relay.port());
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), "name")),
                 "after");
    EXPECT_STREQ(
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), "description")),
        "reloaded");
    EXPECT_EQ(limit(document.get(), "max_filters"), 1);
    // Defaults stand in for the zeros, as at start.
    EXPECT_EQ(limit(document.get(), "max_subscriptions"), 20);
    // The connection open since before gets the new limits too.
    EXPECT_EQ(s.ask(R"(["REQ","two",{"kinds":[1]},{"kinds":[7]}])").rfind("[\"CLOSED\",\"two\"", 0),
              0u);
    EXPECT_NE(s.ask("[\"EVENT\"," + make_event(7, "-", 1755599339) + "]").find("false,\"blocked:"),
              std::string::npos);
    EXPECT_NE(
        s.ask("[\"EVENT\"," + make_event(0, "{}", 1755599339) + "]").find("false,\"restricted:"),
        std::string::npos);
    EXPECT_NE(s.ask("[\"EVENT\"," + make_event(1, "a note", 1755599339) + "]").find("true"),
              std::string::npos);
    EXPECT_EQ(nostr_relay_reload(nullptr, &next), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_relay_reload(relay.get(), nullptr), NOSTR_ERROR_INVALID_INPUT);
}

} // namespace
