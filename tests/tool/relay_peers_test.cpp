// Relays that stream from and sync with other relays, all in this process on
// 127.0.0.1: live events, the write policy's source, no echo to the relay an
// event came from, NIP-77 repair at the start and on schedule, a filter, and
// a stream that comes back after its upstream relay was restarted.
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "relay/peer_links.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using nostr::detail::json_ptr;

// A relay on a store directory of the test's, which may be stopped and
// started again on the same port.
class node {
  public:
    node(std::string db, nostr_relay_options options = {}) : db_(std::move(db)), options_(options) {
        options_.db_dir = db_.c_str();
        EXPECT_EQ(nostr_init(), NOSTR_SUCCESS);
        start();
    }
    ~node() { nostr_relay_stop(relay_); }
    node(const node &) = delete;
    node &operator=(const node &) = delete;

    void start() {
        ASSERT_EQ(nostr_relay_start(&options_, &relay_), NOSTR_SUCCESS);
        options_.port = nostr_relay_port(relay_);
    }
    void stop() {
        nostr_relay_stop(relay_);
        relay_ = nullptr;
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(options_.port); }

  private:
    std::string db_;
    nostr_relay_options options_;
    nostr_relay *relay_ = nullptr;
};

// True when the relay answered OK true.
bool publish(session &s, const std::string &event) {
    return s.ask("[\"EVENT\"," + event + "]").find(",true,") != std::string::npos;
}

int count(session &s, const std::string &filter = "{}") {
    const json_ptr m = parse(s.ask("[\"COUNT\",\"n\"," + filter + "]"));
    return static_cast<int>(
        cJSON_GetNumberValue(cJSON_GetObjectItem(cJSON_GetArrayItem(m.get(), 2), "count")));
}

// Polls until done() holds, for at most 20 s (links connect and retry on
// their own schedule).
bool eventually(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string id_of(const std::string &event) {
    return cJSON_GetStringValue(cJSON_GetObjectItem(parse(event).get(), "id"));
}

std::vector<std::string> events(int first, int n, long long at = 1755599338) {
    std::vector<std::string> out;
    for (int i = first; i < first + n; ++i)
        out.push_back(make_event(i % 2 == 0 ? 1 : 7, "peer note " + std::to_string(i), at + i));
    return out;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RelayPeers, AStreamBringsLiveEventsToSubscribersAndThePolicySeesStream) {
    scratch_dir dir;
    node upstream(dir.path("up"));
    const std::string url = upstream.url();
    const char *from[] = {url.c_str()};
    const std::string log = dir.path("policy.log");
    const std::string plugin = "tee -a " + log + " | " + FAKE_POLICY_PLUGIN + " accept";
    nostr_relay_options o{};
    o.stream_from = from;
    o.stream_from_count = 1;
    o.plugin = plugin.c_str();
    node down(dir.path("down"), o);
    session watcher(down.url());
    ASSERT_TRUE(watcher.send(R"(["REQ","w",{}])"));
    ASSERT_NE(watcher.next().find("EOSE"), std::string::npos);

    session publisher(url);
    // The stream asks only for what is new, so events go by until its REQ is
    // in; from the first that the subscriber downstream gets, all arrive.
    const std::vector<std::string> batch = events(0, 20);
    std::size_t sent = 0;
    ASSERT_TRUE(eventually([&] {
        if (sent < batch.size()) publish(publisher, batch[sent++]);
        return !watcher.next(50).empty();
    }));
    while (sent < batch.size())
        ASSERT_TRUE(publish(publisher, batch[sent++]));
    const std::string last_id = id_of(batch.back());
    std::string m;
    do
        m = watcher.next();
    while (!m.empty() && m.find(last_id) == std::string::npos);
    EXPECT_FALSE(m.empty());
    session c(down.url());
    EXPECT_EQ(count(c, R"({"ids":[")" + last_id + R"("]})"), 1);
    EXPECT_NE(read_file(log).find(R"("sourceType":"Stream","sourceInfo":")" + url + "\""),
              std::string::npos);
}

TEST(RelayPeers, AnEventIsNotSentBackToTheRelayItCameFrom) {
    scratch_dir dir;
    node origin(dir.path("origin"));
    const std::string url = origin.url();
    const char *from[] = {url.c_str()};
    nostr_relay_options o{};
    o.stream_from = from;
    o.stream_from_count = 1;
    node mirror(dir.path("mirror"), o);
    // On the mirror, a subscription named as the origin names itself (as the
    // origin's own stream would be) and a plain one.
    session as_origin(mirror.url()), plain(mirror.url());
    const std::string tag = nostr::detail::relay::peer_tag(url);
    EXPECT_EQ(tag, nostr::detail::relay::peer_tag(url + "/"));
    EXPECT_EQ(nostr::detail::relay::peer_tag("ws://Relay.EXAMPLE.com/"),
              nostr::detail::relay::peer_tag("ws://relay.example.com:80"));
    EXPECT_NE(nostr::detail::relay::peer_tag("wss://relay.example.com"),
              nostr::detail::relay::peer_tag("ws://relay.example.com"));
    ASSERT_TRUE(as_origin.send(R"(["REQ",")" + tag + R"(",{}])"));
    ASSERT_NE(as_origin.next().find("EOSE"), std::string::npos);
    ASSERT_TRUE(plain.send(R"(["REQ","plain",{}])"));
    ASSERT_NE(plain.next().find("EOSE"), std::string::npos);

    session publisher(url);
    const std::vector<std::string> batch = events(100, 40);
    std::size_t sent = 0;
    std::string from_origin;
    // Until the stream is up, events go by; the first that the mirror sends
    // on is one that came from the origin.
    ASSERT_TRUE(eventually([&] {
        if (sent < batch.size()) publish(publisher, batch[sent++]);
        from_origin = plain.next(50);
        return !from_origin.empty();
    }));
    ASSERT_NE(from_origin.find("peer note"), std::string::npos) << from_origin;
    // Then one sent to the mirror itself: the origin's subscription gets
    // that one first, and never the one from the origin.
    const std::string own = make_event(1, "mirror's own", 1755599000);
    session direct(mirror.url());
    ASSERT_TRUE(publish(direct, own));
    const std::string got = as_origin.next();
    EXPECT_NE(got.find(id_of(own)), std::string::npos) << got;
}

TEST(RelayPeers, SyncRepairsAtTheStartAndOnScheduleWithinTheFilter) {
    scratch_dir dir;
    node upstream(dir.path("up"));
    session up(upstream.url());
    for (const std::string &e : events(0, 30))
        ASSERT_TRUE(publish(up, e));
    const std::string url = upstream.url();
    const char *from[] = {url.c_str()};
    const std::string log = dir.path("policy.log");
    const std::string plugin = "tee -a " + log + " | " + FAKE_POLICY_PLUGIN + " accept";
    nostr_relay_options o{};
    o.sync_from = from;
    o.sync_from_count = 1;
    o.sync_every_seconds = 1;
    o.peer_filter = R"({"kinds":[1]})";
    o.plugin = plugin.c_str();
    node down(dir.path("down"), o);
    session c(down.url());
    ASSERT_TRUE(eventually([&] { return count(c) == 15; }));
    EXPECT_EQ(count(c, R"({"kinds":[7]})"), 0);
    // Later events, older and newer than those held, come on the schedule.
    for (const std::string &e : events(30, 10, 1700000000))
        ASSERT_TRUE(publish(up, e));
    ASSERT_TRUE(eventually([&] { return count(c) == 20; }));
    EXPECT_EQ(count(c, R"({"kinds":[7]})"), 0);
    EXPECT_NE(read_file(log).find(R"("sourceType":"Sync")"), std::string::npos);
}

TEST(RelayPeers, AStreamComesBackAfterItsUpstreamRestartsAndSyncFillsTheGap) {
    scratch_dir dir;
    nostr_relay_options one{};
    one.max_limit = 1;
    node upstream(dir.path("up"), one);
    const std::string url = upstream.url();
    const char *from[] = {url.c_str()};
    nostr_relay_options o{};
    o.stream_from = from;
    o.stream_from_count = 1;
    o.sync_from = from;
    o.sync_from_count = 1;
    o.sync_every_seconds = 3600; // only at the start and after reconnections
    node down(dir.path("down"), o);
    session c(down.url());
    {
        session up(url);
        ASSERT_TRUE(publish(up, make_event(1, "before", 1755590000)));
        ASSERT_TRUE(eventually([&] { return count(c) == 1; }));
    }
    upstream.stop();
    // Published while no stream was up, on the upstream's store: the stream,
    // back, asks for the newest stored events, of which the upstream gives
    // one; only a sync after the reconnection brings the older one.
    {
        nostr_relay_options side{};
        const std::string db = dir.path("up");
        side.db_dir = db.c_str();
        nostr_relay *r = nullptr;
        ASSERT_EQ(nostr_relay_start(&side, &r), NOSTR_SUCCESS);
        session up("ws://127.0.0.1:" + std::to_string(nostr_relay_port(r)));
        ASSERT_TRUE(publish(up, make_event(1, "while away", 1600000000)));
        ASSERT_TRUE(publish(up, make_event(1, "newest while away", 1755599990)));
        nostr_relay_stop(r);
    }
    upstream.start();
    session up(url);
    ASSERT_TRUE(eventually([&] { return count(c) == 3; }));
    ASSERT_TRUE(publish(up, make_event(1, "after", 1755599999)));
    ASSERT_TRUE(eventually([&] { return count(c) == 4; }));
}

TEST(RelayPeers, UnusableUrlsAndFiltersAreRefusedAtTheStart) {
    scratch_dir dir;
    const std::string db = dir.path("db");
    const char *bad_url[] = {"http://127.0.0.1:1"};
    const char *good_url[] = {"ws://127.0.0.1:1"};
    struct row {
        const char *const *stream;
        const char *const *sync;
        const char *filter;
    } rows[] = {{bad_url, nullptr, nullptr},
                {nullptr, bad_url, nullptr},
                {good_url, nullptr, R"({"limit":5})"},
                {good_url, nullptr, R"({"kinds":"x"})"},
                {nullptr, good_url, "not json"}};
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    for (const row &r : rows) {
        nostr_relay_options o{};
        o.db_dir = db.c_str();
        o.stream_from = r.stream;
        o.stream_from_count = r.stream != nullptr ? 1 : 0;
        o.sync_from = r.sync;
        o.sync_from_count = r.sync != nullptr ? 1 : 0;
        o.peer_filter = r.filter;
        nostr_relay *relay = nullptr;
        EXPECT_EQ(nostr_relay_start(&o, &relay), NOSTR_ERROR_INVALID_INPUT);
        EXPECT_EQ(relay, nullptr);
    }
}

} // namespace
