// The relay's NIP-11 document over plain HTTP, as a web page's script asks
// for it: across origins, after a CORS preflight.
#include <string>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "http_exchange.hpp"

namespace {

using namespace tool_test;

// Requests written out by hand go to an embedded relay's port, and the plain HTTP answers are
// checked header by header and value by value. The first test sends what a browser sends, a
// preflight and then the request itself, and reads the relay information document. The second
// talks to the relay over a WebSocket session and then fetches /metrics from the same port, so its
// expected counters are the sum of the messages sent just before. Adding or removing a message
// there changes the numbers to expect.
TEST(RelayInformation, TheDocumentAndItsPreflightAllowAnyOrigin) {
    nostr_relay_options options{};
    // A value set here and looked for in the document's limitation member shows that the document
    // follows the options of the running relay.
    options.max_subscriptions = 7;
    embedded_relay relay(options);
    const http_response preflight =
        exchange(relay.port(), "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Origin: https://client.example\r\n"
                               "Access-Control-Request-Method: GET\r\n"
                               "Access-Control-Request-Headers: accept\r\n\r\n");
    const http_response document = exchange(relay.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                          "Origin: https://client.example\r\n"
                                                          "Accept: application/nostr+json\r\n\r\n");
    EXPECT_EQ(preflight.status, 204) << preflight.head;
    EXPECT_EQ(document.status, 200) << document.head;
    // Browsers look for the allowed origin on the actual response as well as on the preflight, so
    // one without the header would be enough to block a page.
    for (const http_response *r : {&preflight, &document}) {
        EXPECT_EQ(r->header("access-control-allow-origin"), "*") << r->head;
        // A wildcard, and the header of the management API's calls, which
        // it does not cover.
        EXPECT_EQ(r->header("access-control-allow-headers"), "*, authorization") << r->head;
        const std::string methods = r->header("access-control-allow-methods");
        // The search is case-sensitive, so the names must match the lower case in which header
        // returns the list.
        for (const char *m : {"get", "post", "options"})
            EXPECT_NE(methods.find(m), std::string::npos) << m << "\n" << r->head;
    }
    EXPECT_EQ(document.header("content-type"), "application/nostr+json");
    auto doc = parse(document.body);
    ASSERT_TRUE(doc) << document.body;
    const cJSON *limits = cJSON_GetObjectItemCaseSensitive(doc.get(), "limitation");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(limits, "max_subscriptions")),
              7);
    // Looks for NIP-77, the negentropy sync, anywhere in the list, so that adding other NIPs does
    // not break the test.
    bool negentropy = false;
    const cJSON *nip = nullptr;
    cJSON_ArrayForEach(nip, cJSON_GetObjectItemCaseSensitive(doc.get(), "supported_nips")) {
        negentropy = negentropy || cJSON_GetNumberValue(nip) == 77;
    }
    EXPECT_TRUE(negentropy) << document.body;
    // A page that asks for anything else gets 404, as before.
    EXPECT_EQ(exchange(relay.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 404);
}

} // namespace

namespace {

// The value of one sample line of a Prometheus text, or -1 when it is missing.
double sample(const std::string &text, const std::string &name) {
    // The newline before and the space after pin the whole name: "x" matches neither "x_count" nor
    // a "# HELP x" line. Labels are part of the name and must be spelled as printed. The two added
    // characters step over that newline and space, and stod stops at the end of the number. A
    // sample on the very first line has no newline before it and counts as missing.
    const std::size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + name.size() + 2));
}

TEST(RelayMetrics, CountersInThePrometheusTextFormat) {
    embedded_relay relay;
    {
        // The session stays open until the metrics have been read, which is why one connection is
        // expected below.
        session s(relay);
        ASSERT_TRUE(s.send("[\"EVENT\"," + make_event(1, "counted") + "]"));
        EXPECT_NE(s.next().find("true"), std::string::npos);
        // The content is changed after signing, so id and signature no longer fit it. The message
        // still counts as an EVENT, but with the result invalid.
        const std::string bad = with_member(make_event(1, "bad"), "content", "\"changed\"");
        ASSERT_TRUE(s.send("[\"EVENT\"," + bad + "]"));
        EXPECT_NE(s.next().find("invalid:"), std::string::npos);
        // The empty filter matches whatever is stored. One event and then EOSE shows that the
        // refused one was not kept, and having read the EOSE, the test knows that the REQ has been
        // dealt with before it asks for the counters.
        EXPECT_EQ(s.ask(R"(["REQ","s",{}])").rfind("[\"EVENT\"", 0), 0u);
        EXPECT_EQ(s.next(), R"(["EOSE","s"])");
        const http_response metrics =
            exchange(relay.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_EQ(metrics.status, 200);
        EXPECT_EQ(metrics.header("content-type").rfind("text/plain", 0), 0u);
        const std::string &m = metrics.body;
        EXPECT_EQ(sample(m, "nostr_relay_connections"), 1);
        EXPECT_EQ(sample(m, R"(nostr_relay_messages_total{type="EVENT"})"), 2);
        EXPECT_EQ(sample(m, R"(nostr_relay_messages_total{type="REQ"})"), 1);
        EXPECT_EQ(sample(m, R"(nostr_relay_events_total{result="accepted"})"), 1);
        EXPECT_EQ(sample(m, R"(nostr_relay_events_total{result="invalid"})"), 1);
        // Refused events are timed too: one accepted and one invalid make 2. Prometheus buckets
        // are cumulative, so the +Inf bucket has to equal the count.
        EXPECT_EQ(sample(m, "nostr_relay_event_seconds_count"), 2);
        EXPECT_EQ(sample(m, R"(nostr_relay_event_seconds_bucket{le="+Inf"})"), 2);
        EXPECT_EQ(sample(m, "nostr_relay_req_seconds_count"), 1);
        EXPECT_GT(sample(m, "nostr_relay_store_bytes"), 0);
        // Every line is a comment or a sample of a name with a number.
        std::size_t from = 0;
        while (from < m.size()) {
            const std::size_t nl = m.find('\n', from);
            // The text must end with a newline, the last line included; otherwise this stops the
            // loop.
            ASSERT_NE(nl, std::string::npos);
            const std::string line = m.substr(from, nl - from);
            from = nl + 1;
            if (line.rfind("# ", 0) == 0) continue;
            // Label values may hold spaces, so the number is what follows the last space, not the
            // first.
            const std::size_t space = line.rfind(' ');
            ASSERT_NE(space, std::string::npos) << line;
            EXPECT_NO_THROW((void)std::stod(line.substr(space + 1))) << line;
        }
    }
}

} // namespace
