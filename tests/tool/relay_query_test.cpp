// The relay's REQ and COUNT path on an embedded relay over a store filled
// directly: answers far larger than what the relay queues for a connection
// arrive whole and in order, as the client reads them.
#include <poll.h>

#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "raw_websocket.hpp"
#include "relay/store.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using nostr::detail::json_ptr;
using nostr::detail::relay::put_item;
using nostr::detail::relay::store;

// An event as the store sees it (the store does not check signatures): id
// from n, created_at 1000 + n.
std::string stored_event(int n, std::size_t content_bytes, int kind = 1) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", n);
    return R"({"id":")" + std::string(id) + R"(","pubkey":")" + std::string(64, 'b') +
           R"(","created_at":)" + std::to_string(1000 + n) + R"(,"kind":)" + std::to_string(kind) +
           R"(,"tags":[],"content":")" + std::string(content_bytes, 'x') + R"(","sig":")" +
           std::string(128, 'c') + "\"}";
}

void fill(const std::string &db, const std::vector<std::string> &texts) {
    store s;
    ASSERT_TRUE(s.open(db, 256u << 20));
    std::vector<json_ptr> trees;
    std::vector<put_item> items;
    for (const std::string &t : texts) {
        trees.emplace_back(cJSON_Parse(t.c_str()));
        items.push_back({trees.back().get(), t});
    }
    s.put_all(items);
    for (const put_item &i : items)
        ASSERT_EQ(i.result, nostr::detail::relay::put_result::stored);
}

class embedded_relay {
  public:
    explicit embedded_relay(const std::string &db, std::size_t max_limit = 0) {
        nostr_relay_options options{};
        options.db_dir = db.c_str();
        options.max_limit = max_limit;
        if (nostr_relay_start(&options, &relay_) != NOSTR_SUCCESS) relay_ = nullptr;
    }
    ~embedded_relay() { nostr_relay_stop(relay_); }
    embedded_relay(const embedded_relay &) = delete;
    embedded_relay &operator=(const embedded_relay &) = delete;
    bool ok() const { return relay_ != nullptr; }
    int port() const { return nostr_relay_port(relay_); }

  private:
    nostr_relay *relay_ = nullptr;
};

// A client that reads one answer at a time.
class client {
  public:
    explicit client(int port) : ws_(port) {}
    bool ok() const { return ws_.ok(); }
    bool send(const std::string &text) { return ws_.send_text(text); }

    // The next frame other than AUTH, or "" after timeout_ms without one or at
    // the connection's end.
    std::string next(int timeout_ms) {
        while (frames_.empty()) {
            pollfd p{ws_.fd(), POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return "";
            const bool open = ws_.read_frames([&](std::string_view f) {
                if (f.rfind("[\"AUTH\",", 0) != 0) frames_.emplace_back(f);
            });
            if (!open && frames_.empty()) return "";
        }
        std::string f = std::move(frames_.front());
        frames_.pop_front();
        return f;
    }

  private:
    raw_ws::client ws_;
    std::deque<std::string> frames_;
};

// The frames of one answer: each EVENT's event text, until the frame that
// ends it (EOSE, CLOSED, COUNT or OK, in last), or "" in last when none came.
struct answer {
    std::vector<std::string> events;
    std::string last;
};

answer read_answer(client &c, const std::string &sub, int timeout_ms = 10000) {
    answer a;
    const std::string head = "[\"EVENT\",\"" + sub + "\",";
    for (;;) {
        std::string f = c.next(timeout_ms);
        if (f.rfind(head, 0) != 0) {
            a.last = std::move(f);
            return a;
        }
        a.events.push_back(f.substr(head.size(), f.size() - head.size() - 1));
    }
}

TEST(RelayQuery, AnswersLargerThanTheSendQueueArriveWhole) {
    scratch_dir dir;
    const std::string db = dir.path("db");
    // 600 events of 3.5 KB: 2.1 MB, past the 1.5 MiB a connection may have
    // queued.
    std::vector<std::string> texts;
    for (int n = 0; n < 600; ++n)
        texts.push_back(stored_event(n, 3500));
    fill(db, texts);
    embedded_relay relay(db);
    ASSERT_TRUE(relay.ok());
    client c(relay.port());
    ASSERT_TRUE(c.ok());

    ASSERT_TRUE(c.send(R"(["REQ","big",{"limit":500}])"));
    const answer big = read_answer(c, "big");
    EXPECT_EQ(big.last, R"(["EOSE","big"])");
    ASSERT_EQ(big.events.size(), 500u);
    for (std::size_t i = 0; i < big.events.size(); ++i)
        ASSERT_EQ(big.events[i], texts[599 - i]) << i; // newest first

    // Ten filters of 60 events each (the relay's most), and one that repeats
    // them all: every event once.
    std::string ten = R"(["REQ","ten")";
    for (int f = 0; f < 9; ++f)
        ten += R"(,{"since":)" + std::to_string(1000 + 60 * f) + R"(,"until":)" +
               std::to_string(1059 + 60 * f) + "}";
    ten += R"(,{"kinds":[1],"limit":500}])";
    ASSERT_TRUE(c.send(ten));
    const answer all = read_answer(c, "ten");
    EXPECT_EQ(all.last, R"(["EOSE","ten"])");
    EXPECT_EQ(all.events.size(), 600u);
    EXPECT_EQ(std::set<std::string>(all.events.begin(), all.events.end()).size(), 600u);

    // The connection is still served.
    ASSERT_TRUE(c.send(R"(["COUNT","n",{"kinds":[1]}])"));
    EXPECT_EQ(read_answer(c, "n").last, R"(["COUNT","n",{"count":600}])");
}

// The OK for an EVENT sent on c.
std::string publish(client &c, const std::string &event) {
    if (!c.send("[\"EVENT\"," + event + "]")) return "";
    return read_answer(c, "").last;
}

TEST(RelayQuery, EventsStoredWhileAnAnswerIsOutComeOnceAfterItsEose) {
    scratch_dir dir;
    const std::string db = dir.path("db");
    // 20 MB, more than the sockets between relay and client hold, so that
    // the answer is still going out when the events below are published.
    constexpr int stored = 4000;
    std::vector<std::string> texts;
    for (int n = 0; n < stored; ++n)
        texts.push_back(stored_event(n, 5000));
    fill(db, texts);
    embedded_relay relay(db, stored);
    ASSERT_TRUE(relay.ok());
    client reader(relay.port()), publisher(relay.port());
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(publisher.ok());
    ASSERT_TRUE(reader.send(R"(["REQ","all",{}])"));
    // Not read until both are answered: one stored, one ephemeral.
    const std::string later = make_event(1, "later"), now = make_event(20001, "now");
    EXPECT_NE(publish(publisher, later).find("true"), std::string::npos);
    EXPECT_NE(publish(publisher, now).find("true"), std::string::npos);
    const answer a = read_answer(reader, "all");
    EXPECT_EQ(a.last, R"(["EOSE","all"])");
    ASSERT_EQ(a.events.size(), static_cast<std::size_t>(stored));
    EXPECT_EQ(a.events.front(), texts.back());
    const answer after = read_answer(reader, "all", 500);
    EXPECT_EQ(after.events, (std::vector<std::string>{later, now}));
}

} // namespace
