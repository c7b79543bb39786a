// The relay's NIP-11 document over plain HTTP, as a web page's script asks
// for it: across origins, after a CORS preflight.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"

namespace {

using namespace tool_test;

struct http_response {
    int status = 0;
    std::string head; // the header lines, names in lowercase
    std::string body;

    // The value of a header, or "" when it is missing.
    std::string header(const std::string &name) const {
        const std::string key = "\r\n" + name + ":";
        const std::size_t at = head.find(key);
        if (at == std::string::npos) return "";
        std::size_t from = at + key.size();
        while (from < head.size() && head[from] == ' ')
            ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// Sends one request and reads its response (head and Content-Length body).
http_response exchange(int port, const std::string &request) {
    http_response r;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return r;
    }
    std::string got;
    char buffer[4096];
    for (;;) {
        const std::size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = got.substr(0, end + 2);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            r.head = head;
            const std::string length = r.header("content-length");
            const std::size_t want = length.empty() ? 0 : std::stoul(length);
            if (got.size() >= end + 4 + want) {
                r.body = got.substr(end + 4, want);
                break;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (got.rfind("HTTP/1.1 ", 0) == 0) r.status = std::stoi(got.substr(9, 3));
    return r;
}

TEST(RelayInformation, TheDocumentAndItsPreflightAllowAnyOrigin) {
    nostr_relay_options options{};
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
    for (const http_response *r : {&preflight, &document}) {
        EXPECT_EQ(r->header("access-control-allow-origin"), "*") << r->head;
        EXPECT_EQ(r->header("access-control-allow-headers"), "*") << r->head;
        const std::string methods = r->header("access-control-allow-methods");
        EXPECT_NE(methods.find("get"), std::string::npos) << r->head;
        EXPECT_NE(methods.find("options"), std::string::npos) << r->head;
    }
    EXPECT_EQ(document.header("content-type"), "application/nostr+json");
    auto doc = parse(document.body);
    ASSERT_TRUE(doc) << document.body;
    const cJSON *limits = cJSON_GetObjectItemCaseSensitive(doc.get(), "limitation");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(limits, "max_subscriptions")),
              7);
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
    const std::size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + name.size() + 2));
}

TEST(RelayMetrics, CountersInThePrometheusTextFormat) {
    embedded_relay relay;
    {
        session s(relay);
        ASSERT_TRUE(s.send("[\"EVENT\"," + make_event(1, "counted") + "]"));
        EXPECT_NE(s.next().find("true"), std::string::npos);
        const std::string bad = with_member(make_event(1, "bad"), "content", "\"changed\"");
        ASSERT_TRUE(s.send("[\"EVENT\"," + bad + "]"));
        EXPECT_NE(s.next().find("invalid:"), std::string::npos);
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
        EXPECT_EQ(sample(m, "nostr_relay_event_seconds_count"), 2);
        EXPECT_EQ(sample(m, R"(nostr_relay_event_seconds_bucket{le="+Inf"})"), 2);
        EXPECT_EQ(sample(m, "nostr_relay_req_seconds_count"), 1);
        EXPECT_GT(sample(m, "nostr_relay_store_bytes"), 0);
        // Every line is a comment or a sample of a name with a number.
        std::size_t from = 0;
        while (from < m.size()) {
            const std::size_t nl = m.find('\n', from);
            ASSERT_NE(nl, std::string::npos);
            const std::string line = m.substr(from, nl - from);
            from = nl + 1;
            if (line.rfind("# ", 0) == 0) continue;
            const std::size_t space = line.rfind(' ');
            ASSERT_NE(space, std::string::npos) << line;
            EXPECT_NO_THROW((void)std::stod(line.substr(space + 1))) << line;
        }
    }
}

} // namespace
