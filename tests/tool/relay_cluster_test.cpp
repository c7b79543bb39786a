// Three `nostr relay serve` processes on 127.0.0.1, each on its own LMDB
// store, streaming from and syncing with the two others: an event published
// to any node reaches every node, and after one node is killed (SIGKILL)
// during a run of publishes and started again, all three hold the same set,
// which holds every event any node acknowledged, as REQ and NIP-77 tell.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nip077/session.hpp"
#include "relay/peer_exchange.hpp"
#include "tool_child.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using nostr::detail::json_ptr;

constexpr int nodes = 3;

// Free ports of 127.0.0.1 for the nodes, which must know each other's
// before they start.
std::array<int, nodes> free_ports() {
    std::array<int, nodes> ports{};
    std::array<int, nodes> fds{};
    for (int i = 0; i < nodes; ++i) {
        fds[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fds[i], reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fds[i], reinterpret_cast<sockaddr *>(&a), &len);
        ports[i] = ntohs(a.sin_port);
    }
    for (const int fd : fds)
        close(fd);
    return ports;
}

class cluster {
  public:
    cluster() : ports_(free_ports()) {
        for (int i = 0; i < nodes; ++i)
            start(i);
    }

    std::string url(int i) const { return "ws://127.0.0.1:" + std::to_string(ports_[i]); }

    void start(int i) {
        std::vector<std::string> args = {"relay",        "serve",
                                         "--db",         dir_.path("node" + std::to_string(i)),
                                         "--listen",     "127.0.0.1:" + std::to_string(ports_[i]),
                                         "--sync-every", "2"};
        for (int j = 0; j < nodes; ++j)
            if (j != i)
                for (const char *link : {"--stream-from", "--sync-from"}) {
                    args.emplace_back(link);
                    args.push_back(url(j));
                }
        procs_[i] = std::make_unique<child>(args);
        ASSERT_EQ(procs_[i]->line(), "listening on " + url(i));
    }
    void kill_node(int i) {
        procs_[i]->signal(SIGKILL);
        procs_[i]->wait();
        procs_[i].reset();
    }

  private:
    scratch_dir dir_;
    std::array<int, nodes> ports_;
    std::array<std::unique_ptr<child>, nodes> procs_;
};

// True when the relay answered OK true.
bool publish(session &s, const std::string &event) {
    return s.ask("[\"EVENT\"," + event + "]").find(",true,") != std::string::npos;
}

std::string id_of(const std::string &event) {
    return cJSON_GetStringValue(cJSON_GetObjectItem(parse(event).get(), "id"));
}

// The ids a node holds, by REQ (the tests stay under the relay's limit).
std::set<std::string> ids_at(const std::string &url) {
    session s(url);
    std::set<std::string> ids;
    if (!s.send(R"(["REQ","all",{"limit":500}])")) return ids;
    for (std::string m = s.next(); !m.empty() && m.rfind("[\"EOSE\"", 0) != 0; m = s.next())
        if (const json_ptr tree = parse(m); tree)
            if (const char *id = cJSON_GetStringValue(
                    cJSON_GetObjectItem(cJSON_GetArrayItem(tree.get(), 2), "id")))
                ids.insert(id);
    return ids;
}

bool eventually(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// What NIP-77 finds between the events of records and a node: ids either
// side lacks, or SIZE_MAX when the node does not answer.
std::size_t differences(const std::map<std::string, long long> &records, const std::string &url) {
    nostr::detail::nip077::storage mine;
    for (const auto &[id, created_at] : records) {
        std::array<std::uint8_t, 32> bytes{};
        EXPECT_EQ(nostr_hex_to_bytes(id.c_str(), bytes.data(), bytes.size()), NOSTR_SUCCESS);
        mine.add(static_cast<std::uint64_t>(created_at), bytes);
    }
    mine.seal();
    nostr_ws *ws = nullptr;
    if (nostr_ws_connect(url.c_str(), 5000, &ws) != NOSTR_SUCCESS) return SIZE_MAX;
    nostr::detail::relay::relay_exchange relay(ws, 5000);
    nostr::detail::relay::reconciled r;
    std::string why;
    const int rc =
        nostr::detail::relay::reconcile_with_relay(relay, mine, parse("{}").get(), "check", r, why);
    nostr_ws_close(ws);
    return rc == NOSTR_SUCCESS ? r.have.size() + r.need.size() : SIZE_MAX;
}

class RelayCluster : public ::testing::Test {
  protected:
    cluster nodes_;
    std::map<std::string, long long> sent_; // id, created_at
    std::set<std::string> acknowledged_;    // OK true from some node
    long long at_ = 1755500000;

    std::string next_event(int node) {
        ++at_;
        const std::string e =
            make_event(1, "to node " + std::to_string(node) + ", " + std::to_string(at_), at_);
        sent_.emplace(id_of(e), at_);
        return e;
    }
    // Publishes count events to node i, one answer at a time.
    void publish_to(int i, int count) {
        session s(nodes_.url(i));
        for (int n = 0; n < count; ++n) {
            const std::string e = next_event(i);
            if (publish(s, e)) acknowledged_.insert(id_of(e));
        }
    }
    // Every node holds the same set, with every acknowledged event in it, as
    // REQ shows and NIP-77 finds against each node.
    void expect_all_in_step() {
        std::set<std::string> first;
        ASSERT_TRUE(eventually([&] {
            first = ids_at(nodes_.url(0));
            if (!std::includes(first.begin(), first.end(), acknowledged_.begin(),
                               acknowledged_.end()))
                return false;
            for (int i = 1; i < nodes; ++i)
                if (ids_at(nodes_.url(i)) != first) return false;
            return true;
        }));
        std::map<std::string, long long> held;
        for (const std::string &id : first)
            held.emplace(id, sent_.at(id));
        for (int i = 0; i < nodes; ++i)
            EXPECT_EQ(differences(held, nodes_.url(i)), 0u) << "node " << i;
    }
};

TEST_F(RelayCluster, AnEventPublishedToAnyNodeReachesEveryNode) {
    for (int i = 0; i < nodes; ++i)
        publish_to(i, 10);
    ASSERT_EQ(acknowledged_.size(), 30u);
    expect_all_in_step();
    EXPECT_EQ(ids_at(nodes_.url(1)), acknowledged_);
}

TEST_F(RelayCluster, ANodeKilledDuringPublishesComesBackInStepAndNothingAcknowledgedIsLost) {
    publish_to(0, 5);
    // A run of EVENTs to node 2, killed once 20 are answered: those answered
    // OK true are on its disk and must reach the others.
    {
        session s(nodes_.url(2));
        for (int n = 0; n < 100; ++n)
            ASSERT_TRUE(s.send("[\"EVENT\"," + next_event(2) + "]"));
        int answers = 0;
        for (std::string m = s.next(); !m.empty(); m = s.next()) {
            const json_ptr ok = parse(m);
            if (cJSON_IsTrue(cJSON_GetArrayItem(ok.get(), 2)))
                acknowledged_.insert(cJSON_GetStringValue(cJSON_GetArrayItem(ok.get(), 1)));
            if (++answers == 20) nodes_.kill_node(2);
        }
    }
    ASSERT_GE(acknowledged_.size(), 25u);
    publish_to(0, 15);
    publish_to(1, 15);
    nodes_.start(2);
    publish_to(1, 5);
    publish_to(2, 5);
    expect_all_in_step();
}

} // namespace
