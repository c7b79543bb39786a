// The relay's handling of connections that misbehave at the WebSocket level:
// frames it must refuse, and connections that hold a slot without using it.
// Each relay runs in the test's process with the options under test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "raw_websocket.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;

struct frame {
    int opcode;
    std::string payload;
};

// What the relay sent until it closed the connection or sent a close frame
// (closed set), or sent nothing for quiet_ms.
struct heard {
    std::vector<frame> frames;
    bool closed = false;

    // The status of the close frame, or -1 when none came.
    int close_status() const {
        for (const frame &f : frames)
            if (f.opcode == 8 && f.payload.size() >= 2)
                return (static_cast<unsigned char>(f.payload[0]) << 8) |
                       static_cast<unsigned char>(f.payload[1]);
        return -1;
    }
    // The text frames other than the AUTH challenge.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const frame &f : frames)
            if (f.opcode == 1 && f.payload.rfind("[\"AUTH\",", 0) != 0) out.push_back(f.payload);
        return out;
    }
};

// Reads until the connection closes, want text frames came or nothing came
// for quiet_ms.
heard listen(raw_ws::client &c, std::size_t want = SIZE_MAX, int quiet_ms = 2000) {
    heard h;
    while (h.texts().size() < want) {
        pollfd p{c.fd(), POLLIN, 0};
        if (poll(&p, 1, quiet_ms) <= 0) return h;
        if (!c.read_frames([&](int opcode, std::string_view payload) {
                h.frames.push_back({opcode, std::string(payload)});
            }) ||
            h.close_status() != -1) {
            h.closed = true;
            return h;
        }
    }
    return h;
}

TEST(RelayConnection, FramesTheRelayCannotTakeFailTheConnection) {
    embedded_relay relay;
    struct bad_frame {
        const char *name;
        std::string bytes;
        int status; // RFC 6455 section 7.4.1
    } cases[] = {
        {"invalid UTF-8 in a text frame", raw_ws::frame("[\"REQ\",\"\xc3\x28\",{}]"), 1007},
        {"a surrogate encoded in UTF-8", raw_ws::frame("[\"REQ\",\"\xed\xa0\x80\",{}]"), 1007},
        {"a sequence cut by the end of a message", raw_ws::frame("[\"CLOSE\",\"\xe2\x82"), 1007},
        {"invalid UTF-8 split over fragments",
         raw_ws::frame("[\"REQ\",\"\xf0\x9f", 1, false) + raw_ws::frame("\x28\x28\",{}]", 0), 1007},
        {"a binary frame", raw_ws::frame(R"(["REQ","s",{}])", 2), 1003},
    };
    for (const bad_frame &c : cases) {
        SCOPED_TRACE(c.name);
        raw_ws::client ws(relay.port());
        ASSERT_TRUE(ws.ok());
        ASSERT_TRUE(ws.write_all(c.bytes));
        const heard h = listen(ws);
        EXPECT_TRUE(h.closed);
        EXPECT_EQ(h.close_status(), c.status);
        // Nothing of the message is answered, let alone echoed.
        EXPECT_TRUE(h.texts().empty()) << h.texts().front();
    }
    // Valid UTF-8 of every length, split over fragments, is taken.
    raw_ws::client ws(relay.port());
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(ws.write_all(raw_ws::frame("[\"REQ\",\"\xc3\xa9\xe2\x82", 1, false) +
                             raw_ws::frame("\xac\xf0\x9f\x98\x80\",{}]", 0)));
    const heard h = listen(ws, 1);
    EXPECT_FALSE(h.closed);
    EXPECT_EQ(h.texts(),
              std::vector<std::string>{"[\"EOSE\",\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]"});
}

} // namespace

TEST(RelayConnection, AReqForAnOpenSubscriptionIdReplacesItEvenAtTheLimit) {
    nostr_relay_options options{};
    options.max_subscriptions = 2;
    embedded_relay relay(options);
    session ws(relay), publisher(relay);
    const std::string one = make_event(1, "one", 1000), three = make_event(3, "three", 1001);
    ASSERT_NE(publisher.ask("[\"EVENT\"," + one + "]").find(",true,"), std::string::npos);
    EXPECT_EQ(ws.ask(R"(["REQ","a",{"kinds":[1]}])"), "[\"EVENT\",\"a\"," + one + "]");
    EXPECT_EQ(ws.next(), R"(["EOSE","a"])");
    EXPECT_EQ(ws.ask(R"(["REQ","b",{"kinds":[2]}])"), R"(["EOSE","b"])");
    EXPECT_EQ(ws.ask(R"(["REQ","a",{"kinds":[3]}])"), R"(["EOSE","a"])");
    EXPECT_EQ(ws.ask(R"(["REQ","c",{}])").rfind(R"(["CLOSED","c","blocked:)", 0), 0u);
    // "a" now follows kind 3 only.
    ASSERT_NE(publisher.ask("[\"EVENT\"," + make_event(1, "two", 1002) + "]").find(",true,"),
              std::string::npos);
    ASSERT_NE(publisher.ask("[\"EVENT\"," + three + "]").find(",true,"), std::string::npos);
    EXPECT_EQ(ws.next(), "[\"EVENT\",\"a\"," + three + "]");
    EXPECT_EQ(ws.next(100), "");
}

// An EVENT message of exactly size bytes (the content padded to it).
std::string event_message_of(std::size_t size, std::string &id) {
    const std::size_t bare = ("[\"EVENT\"," + make_event(1, "", 1000) + "]").size();
    const std::string e = make_event(1, std::string(size - bare, 'x'), 1000);
    id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(e).get(), "id"));
    return "[\"EVENT\"," + e + "]";
}

TEST(RelayConnection, MessagesOverTheLimitAreRefusedAndTheConnectionKept) {
    constexpr std::size_t limit = 1000;
    nostr_relay_options options{};
    options.max_message_bytes = limit;
    embedded_relay relay(options);
    raw_ws::client ws(relay.port());
    ASSERT_TRUE(ws.ok());
    std::string id;
    auto in_two = [](const std::string &m, std::size_t last) {
        return raw_ws::frame(m.substr(0, m.size() - last), 1, false) +
               raw_ws::frame(m.substr(m.size() - last), 0);
    };
    const std::string refusal =
        "\"invalid: the message is over the relay's limit of " + std::to_string(limit) + " bytes\"";
    const std::string at_limit = event_message_of(limit, id);
    ASSERT_TRUE(ws.write_all(in_two(at_limit, 10)));
    EXPECT_EQ(listen(ws, 1).texts(), std::vector<std::string>{"[\"OK\",\"" + id + "\",true,\"\"]"});

    struct too_large {
        const char *name;
        std::string bytes;
        std::string answer_head; // "" when the id is to be read
    };
    std::string over_id, late_id;
    const std::string over = event_message_of(limit + 1, over_id);
    // Members in another order: the id comes after the content.
    std::string late = event_message_of(3 * limit, late_id);
    const std::string id_member = "\"id\":\"" + late_id + "\",";
    late.erase(late.find(id_member), id_member.size());
    late.insert(late.size() - 2, ",\"id\":\"" + late_id + "\"");
    const std::string long_req = R"(["REQ","s",{"#t":[")" + std::string(limit, 'x') + R"("]}])";
    const too_large cases[] = {
        {"one byte over in its last fragment", in_two(over, 10),
         "[\"OK\",\"" + over_id + "\",false,"},
        {"one byte over in one frame", raw_ws::frame(over), "[\"OK\",\"" + over_id + "\",false,"},
        {"the id after the content", raw_ws::frame(late), "[\"OK\",\"" + late_id + "\",false,"},
        {"over the limit in its first fragment", in_two(late, 10),
         "[\"OK\",\"" + late_id + "\",false,"},
        {"a REQ", raw_ws::frame(long_req), "[\"CLOSED\",\"s\","},
        // Its subscription id in the first of three fragments, with an escape.
        {"a COUNT in fragments",
         raw_ws::frame(R"(["COUNT", "c\"1",)", 1, false) +
             raw_ws::frame(R"({"#t":[")" + std::string(limit, 'x'), 0, false) +
             raw_ws::frame("\"]}]", 0),
         "[\"CLOSED\",\"c\\\"1\","},
        {"no subscription id", raw_ws::frame(R"(["REQ",7,")" + std::string(limit, 'x') + "\"]"),
         "[\"NOTICE\","},
        {"neither an EVENT nor a request",
         raw_ws::frame(R"(["NOTICE",")" + std::string(limit, 'x') + "\"]"), "[\"NOTICE\","},
    };
    for (const too_large &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ws.write_all(c.bytes));
        const heard h = listen(ws, 1);
        EXPECT_FALSE(h.closed);
        EXPECT_EQ(h.texts(), std::vector<std::string>{c.answer_head + refusal + "]"});
    }
    // The same connection goes on, and nothing of the refused was stored.
    ASSERT_TRUE(ws.send_text(R"(["COUNT","n",{}])"));
    EXPECT_EQ(listen(ws, 1).texts(), std::vector<std::string>{R"(["COUNT","n",{"count":1}])"});
}

// A TCP connection to the relay that says nothing of itself.
int tcp_connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
}

// Whether the relay ends the connection within ms (what it sends is read
// and dropped).
bool ended_within(int fd, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        if (read(fd, buffer, sizeof buffer) <= 0) return true;
    }
}

// Time-outs of a second, against waits of several: only a relay that never
// times out fails these.
constexpr int wait_ms = 6000;

TEST(RelayConnection, HandshakesAndMessagesThatDoNotEndInTimeAreClosed) {
    nostr_relay_options options{};
    options.handshake_seconds = 1;
    options.message_seconds = 1;
    embedded_relay relay(options);
    raw_ws::client good(relay.port());
    ASSERT_TRUE(good.ok());

    const int silent = tcp_connect(relay.port());
    const int half_upgrade = tcp_connect(relay.port());
    ASSERT_EQ(write(half_upgrade, "GET / HTTP/1.1\r\nHost: 127", 26), 26);
    raw_ws::client fragment(relay.port()), half_frame(relay.port());
    ASSERT_TRUE(fragment.ok() && half_frame.ok());
    ASSERT_TRUE(fragment.write_all(raw_ws::frame(R"(["REQ","s",)", 1, false)));
    const std::string whole = raw_ws::frame(R"(["REQ","s",{}])");
    ASSERT_TRUE(half_frame.write_all(whole.substr(0, whole.size() - 4)));
    EXPECT_TRUE(ended_within(silent, wait_ms));
    EXPECT_TRUE(ended_within(half_upgrade, wait_ms));
    EXPECT_TRUE(ended_within(fragment.fd(), wait_ms));
    EXPECT_TRUE(ended_within(half_frame.fd(), wait_ms));
    close(silent);
    close(half_upgrade);
    // A connection that is only idle is not closed for it.
    ASSERT_TRUE(good.send_text(R"(["REQ","s",{}])"));
    EXPECT_EQ(listen(good, 1).texts(), std::vector<std::string>{R"(["EOSE","s"])"});
}

TEST(RelayConnection, ConnectionsWithNothingOpenThatSayNothingAreClosed) {
    nostr_relay_options options{};
    options.idle_seconds = 1;
    embedded_relay relay(options);
    raw_ws::client quiet(relay.port()), subscribed(relay.port()), done(relay.port());
    ASSERT_TRUE(quiet.ok() && subscribed.ok() && done.ok());
    ASSERT_TRUE(subscribed.send_text(R"(["REQ","s",{}])"));
    EXPECT_EQ(listen(subscribed, 1).texts(), std::vector<std::string>{R"(["EOSE","s"])"});
    ASSERT_TRUE(done.send_text(R"(["REQ","s",{}])"));
    EXPECT_EQ(listen(done, 1).texts(), std::vector<std::string>{R"(["EOSE","s"])"});
    ASSERT_TRUE(done.send_text(R"(["CLOSE","s"])"));
    EXPECT_TRUE(ended_within(quiet.fd(), wait_ms));
    EXPECT_TRUE(ended_within(done.fd(), wait_ms));
    // An open subscription keeps a connection however quiet it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(subscribed.send_text(R"(["COUNT","n",{}])"));
    EXPECT_EQ(listen(subscribed, 1).texts(),
              std::vector<std::string>{R"(["COUNT","n",{"count":0}])"});
}

TEST(RelayConnection, QuietConnectionsArePingedAndThoseThatDoNotAnswerClosed) {
    nostr_relay_options options{};
    options.ping_seconds = 1;
    embedded_relay relay(options);
    raw_ws::client dead(relay.port()), alive(relay.port());
    ASSERT_TRUE(dead.ok() && alive.ok());
    int pinged_dead = 0, pinged_alive = 0;
    bool dead_ended = false, alive_ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!dead_ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{dead.fd(), POLLIN, 0}, {alive.fd(), POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        if (p[0].revents != 0)
            dead_ended = !dead.read_frames([&](int opcode, std::string_view) {
                pinged_dead += opcode == 9;
                dead_ended = dead_ended || opcode == 8;
            }) || dead_ended;
        if (p[1].revents != 0)
            alive_ended = !alive.read_frames([&](int opcode, std::string_view payload) {
                if (opcode != 9) return;
                ++pinged_alive;
                alive.write_all(raw_ws::frame(payload, 10));
            });
    }
    EXPECT_TRUE(dead_ended);
    EXPECT_GE(pinged_dead, 1);
    EXPECT_GE(pinged_alive, 1);
    EXPECT_FALSE(alive_ended);
    ASSERT_TRUE(alive.send_text(R"(["REQ","s",{}])"));
    EXPECT_EQ(listen(alive, 1).texts(), std::vector<std::string>{R"(["EOSE","s"])"});
}

TEST(RelayConnection, ConnectionsFromOneAddressAreCapped) {
    nostr_relay_options options{};
    options.max_connections_per_ip = 3;
    embedded_relay relay(options);
    // Counted from the TCP accept: connections that have not upgraded yet
    // hold their place too.
    const int waiting = tcp_connect(relay.port());
    auto first = std::make_unique<raw_ws::client>(relay.port());
    raw_ws::client second(relay.port());
    ASSERT_TRUE(first->ok() && second.ok());
    raw_ws::client refused(relay.port());
    EXPECT_FALSE(refused.ok());
    // A place that comes free is taken again.
    first.reset();
    close(waiting);
    bool taken = false;
    for (int i = 0; i < 50 && !taken; ++i) {
        raw_ws::client again(relay.port());
        taken = again.ok();
        if (!taken) usleep(20000);
    }
    EXPECT_TRUE(taken);
}

TEST(RelayConnection, ReqCountAndAuthAreRateLimitedPerConnection) {
    nostr_relay_options options{};
    options.requests_per_second = 1;
    embedded_relay relay(options);
    session ws(relay), other(relay);
    // One a second, with a burst of one: of twenty sent at once, nearly all
    // are refused however slow the machine.
    constexpr int sent = 20;
    const std::string auth = make_event(22242, "", 1000, R"([["challenge","none"]])");
    struct kind {
        std::string message, refused_head;
    } kinds[] = {
        {R"(["REQ","s",{}])", R"(["CLOSED","s","rate-limited:)"},
        {R"(["COUNT","c",{}])", R"(["CLOSED","c","rate-limited:)"},
        {"[\"AUTH\"," + auth + "]",
         "[\"OK\",\"" +
             std::string(
                 cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(auth).get(), "id"))) +
             "\",false,\"rate-limited:"},
    };
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.message);
        for (int i = 0; i < sent; ++i)
            ASSERT_TRUE(ws.send(k.message));
        int refused = 0;
        for (int i = 0; i < sent; ++i) {
            const std::string reply = ws.next();
            refused += reply.rfind(k.refused_head, 0) == 0;
            // A REQ that passes brings its EOSE as well.
            if (reply == R"(["EOSE","s"])") --i;
        }
        EXPECT_GE(refused, sent / 2);
    }
    // Each connection has its own allowance, and CLOSE takes none.
    EXPECT_EQ(other.ask(R"(["REQ","s",{}])"), R"(["EOSE","s"])");
}

TEST(RelayConnection, AReqRightAfterAnAuthIsServedAsAuthenticated) {
    nostr_relay_options options{};
    options.auth_required = 1;
    embedded_relay relay(options);
    raw_ws::client ws(relay.port());
    ASSERT_TRUE(ws.ok());
    std::string challenge;
    while (challenge.empty() && ws.read_frames([&](int, std::string_view payload) {
        if (payload.rfind("[\"AUTH\",\"", 0) == 0) challenge = payload.substr(9, 32);
    })) {
    }
    ASSERT_EQ(challenge.size(), 32u);
    const std::string tags =
        R"([["relay",")" + relay.url() + R"("],["challenge",")" + challenge + "\"]]";
    const std::string auth = make_event(22242, "", std::time(nullptr), tags.c_str());
    // Sent together, in one write.
    ASSERT_TRUE(ws.write_all(raw_ws::frame("[\"AUTH\"," + auth + "]") +
                             raw_ws::frame(R"(["REQ","s",{}])") +
                             raw_ws::frame(R"(["COUNT","c",{}])")));
    const std::vector<std::string> replies = listen(ws, 3).texts();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_NE(replies[0].find("\",true,"), std::string::npos) << replies[0];
    // The REQ and the COUNT run side by side on the query threads: either may answer first.
    std::vector<std::string> answers(replies.begin() + 1, replies.end());
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers,
              (std::vector<std::string>{R"(["COUNT","c",{"count":0}])", R"(["EOSE","s"])"}));
}
