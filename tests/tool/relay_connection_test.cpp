// The relay's handling of connections that misbehave at the WebSocket level:
// frames it must refuse, and connections that hold a slot without using it.
// Each relay runs in the test's process with the options under test.
#include <poll.h>

#include <cstdint>

#include <memory>
#include <string>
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
        {"not an EVENT", raw_ws::frame(long_req), "[\"NOTICE\","},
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
