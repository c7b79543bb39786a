// NIP-77 on the relay: a client's negentropy initiator against NEG-OPEN and
// NEG-MSG over a store filled directly, through a filter; NEG-ERR blocked:
// past the record limit and closed: after the idle time-out; a re-used
// subscription id; NEG-CLOSE; malformed messages.
#include <poll.h>

#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "pg_server.hpp"
#include "raw_websocket.hpp"
#include "relay/open_store.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using nostr::detail::json_ptr;

// An event as the store sees it (the store does not check signatures).
std::string stored_event(int n, int kind) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", n * 7919 + 13);
    return R"({"id":")" + std::string(id) + R"(","pubkey":")" + std::string(64, 'b') +
           R"(","created_at":)" + std::to_string(1000 + n / 3) + R"(,"kind":)" +
           std::to_string(kind) + R"(,"tags":[],"content":"","sig":")" + std::string(128, 'c') +
           "\"}";
}

struct stored {
    std::uint64_t created_at;
    nostr::negentropy_id id;
    int kind;
};

std::vector<stored> fill(const std::string &db, int n) {
    std::string why;
    nostr::detail::relay::store_place place{db, "", 64u << 20, 0};
    place.live = false;
    const std::unique_ptr<nostr::detail::relay::event_store> opened =
        nostr::detail::relay::open_event_store(place, why);
    EXPECT_TRUE(opened) << why;
    if (!opened) return {};
    nostr::detail::relay::event_store &s = *opened;
    std::vector<std::string> texts;
    std::vector<json_ptr> trees;
    std::vector<nostr::detail::relay::put_item> items;
    std::vector<stored> out;
    for (int i = 0; i < n; ++i) {
        const int kind = i % 4 == 0 ? 7 : 1;
        texts.push_back(stored_event(i, kind));
        const auto id = nostr::from_hex<32>(texts.back().substr(7, 64));
        out.push_back({static_cast<std::uint64_t>(1000 + i / 3), *id, kind});
    }
    for (const std::string &t : texts) {
        trees.emplace_back(cJSON_Parse(t.c_str()));
        items.push_back({trees.back().get(), t});
    }
    s.put_all(items);
    return out;
}

class relay_on {
  public:
    relay_on(const std::string &db, std::size_t max_records = 0, unsigned idle = 0) {
        nostr_relay_options o{};
        o.db_dir = db.c_str();
        o.negentropy_max_records = max_records;
        o.negentropy_idle_seconds = idle;
        if (nostr_relay_start(&o, &relay_) != NOSTR_SUCCESS) relay_ = nullptr;
    }
    ~relay_on() { nostr_relay_stop(relay_); }
    relay_on(const relay_on &) = delete;
    relay_on &operator=(const relay_on &) = delete;
    bool ok() const { return relay_ != nullptr; }
    int port() const { return nostr_relay_port(relay_); }

  private:
    nostr_relay *relay_ = nullptr;
};

class client {
  public:
    explicit client(int port) : ws_(port) {}
    bool ok() const { return ws_.ok(); }
    bool send(const std::string &text) { return ws_.send_text(text); }
    // The next frame other than AUTH, or "" after timeout_ms.
    std::string next(int timeout_ms = 10000) {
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
    std::string ask(const std::string &text) { return send(text) ? next() : ""; }

  private:
    raw_ws::client ws_;
    std::deque<std::string> frames_;
};

// The [type, sub, payload] of a frame; empty type when it is not one.
struct neg_frame {
    std::string type, sub, payload;
};
neg_frame read_frame(const std::string &text) {
    const json_ptr a(cJSON_Parse(text.c_str()));
    neg_frame f;
    if (cJSON_GetArraySize(a.get()) != 3) return f;
    for (auto [i, field] : {std::pair{0, &f.type}, {1, &f.sub}, {2, &f.payload}}) {
        const char *s = cJSON_GetStringValue(cJSON_GetArrayItem(a.get(), i));
        if (s == nullptr) return {};
        *field = s;
    }
    return f;
}

struct outcome {
    std::set<nostr::negentropy_id> have, need;
    std::string error; // a NEG-ERR's reason
};

// Reconciles mine with what the relay holds for filter, as the initiator.
outcome reconcile(client &c, const std::string &sub, const std::string &filter,
                  const std::vector<stored> &mine) {
    outcome o;
    nostr::negentropy_storage storage;
    for (const stored &s : mine)
        EXPECT_TRUE(storage.add(s.created_at, s.id).ok());
    EXPECT_TRUE(storage.seal().ok());
    // Its hex must fit the relay's largest message (128 KiB), as nostr-tools' does.
    auto n = nostr::negentropy::create(storage, 60000);
    EXPECT_TRUE(n.ok());
    std::string msg = nostr::to_hex(*n->initiate());
    std::string out = "[\"NEG-OPEN\",\"" + sub + "\"," + filter + ",\"" + msg + "\"]";
    for (int round = 0; round < 100; ++round) {
        const std::string answer = c.ask(out);
        const neg_frame f = read_frame(answer);
        if (f.type.empty()) ADD_FAILURE() << "round " << round << ": " << answer.substr(0, 200);
        if (f.type == "NEG-ERR") {
            o.error = f.payload;
            return o;
        }
        EXPECT_EQ(f.type, "NEG-MSG");
        EXPECT_EQ(f.sub, sub);
        const auto bytes = nostr::from_hex(f.payload);
        if (f.type != "NEG-MSG" || !bytes) return o;
        auto step = n->reconcile_ids(*bytes);
        EXPECT_TRUE(step.ok());
        if (!step) return o;
        o.have.insert(step->have.begin(), step->have.end());
        o.need.insert(step->need.begin(), step->need.end());
        if (step->done()) return o;
        out = "[\"NEG-MSG\",\"" + sub + "\",\"" + nostr::to_hex(step->next) + "\"]";
    }
    ADD_FAILURE() << "no end";
    return o;
}

TEST(RelayNegentropy, ReconcilesAClientsSetWithTheEventsItsFilterMatches) {
    scratch_dir dir;
    const std::string db = pg_test::test_store(dir.path("db"));
    const std::vector<stored> all = fill(db, 3000);
    relay_on relay(db);
    ASSERT_TRUE(relay.ok());
    client c(relay.port());
    ASSERT_TRUE(c.ok());

    // The client lacks every tenth event and has 40 the relay lacks.
    std::vector<stored> mine;
    std::set<nostr::negentropy_id> need_all, need_kind1, have;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i % 10 == 3) {
            need_all.insert(all[i].id);
            if (all[i].kind == 1 && all[i].created_at >= 1500) need_kind1.insert(all[i].id);
        } else {
            mine.push_back(all[i]);
        }
    }
    for (int i = 0; i < 40; ++i) {
        nostr::negentropy_id id{};
        id[0] = 0xee;
        id[31] = static_cast<unsigned char>(i);
        mine.push_back({static_cast<std::uint64_t>(1200 + i), id, 1});
        have.insert(id);
    }
    const outcome whole = reconcile(c, "all", "{}", mine);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.need, need_all);
    EXPECT_EQ(whole.have, have);

    // Through a filter: the client offers only what matches it too.
    std::vector<stored> mine_kind1;
    std::set<nostr::negentropy_id> have_kind1;
    for (const stored &s : mine)
        if (s.kind == 1 && s.created_at >= 1500) {
            mine_kind1.push_back(s);
            if (have.count(s.id)) have_kind1.insert(s.id);
        }
    const outcome part = reconcile(c, "part", R"({"kinds":[1],"since":1500})", mine_kind1);
    EXPECT_EQ(part.error, "");
    EXPECT_EQ(part.need, need_kind1);
    EXPECT_EQ(part.have, have_kind1);
    EXPECT_FALSE(need_kind1.empty());
}

TEST(RelayNegentropy, ErrorsClosuresAndReusedIds) {
    scratch_dir dir;
    const std::string db = pg_test::test_store(dir.path("db"));
    const std::vector<stored> all = fill(db, 120);
    relay_on relay(db, 100, 1);
    ASSERT_TRUE(relay.ok());
    client c(relay.port());
    ASSERT_TRUE(c.ok());

    // Past the record limit.
    const outcome big = reconcile(c, "big", "{}", {});
    EXPECT_EQ(big.error.rfind("blocked:", 0), 0u) << big.error;
    // Within it (the 90 kind-1 events), and the session then stays open until
    // the idle time-out closes it.
    EXPECT_EQ(read_frame(c.ask(R"(["NEG-OPEN","s",{"kinds":[1]},"6100000200"])")).type, "NEG-MSG");
    // Another protocol version: answered with version 1 alone.
    EXPECT_EQ(read_frame(c.ask(R"(["NEG-MSG","s","62"])")).payload, "61");
    // A re-used id replaces the session: this one holds the 30 kind-7 events.
    const neg_frame seven = read_frame(c.ask(R"(["NEG-OPEN","s",{"kinds":[7]},"6100000200"])"));
    EXPECT_EQ(seven.payload.size(), 2 * (5 + 30 * 32u));
    const neg_frame again = read_frame(c.ask(R"(["NEG-MSG","s","6100000200"])"));
    EXPECT_EQ(again.payload, seven.payload);
    const auto started = std::chrono::steady_clock::now();
    const neg_frame idle = read_frame(c.next(8000));
    EXPECT_EQ(idle.type, "NEG-ERR");
    EXPECT_EQ(idle.sub, "s");
    EXPECT_EQ(idle.payload.rfind("closed:", 0), 0u) << idle.payload;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(read_frame(c.ask(R"(["NEG-MSG","s","6100000200"])")).payload.rfind("closed:", 0), 0u);

    // Closed by the client.
    EXPECT_EQ(read_frame(c.ask(R"(["NEG-OPEN","t",{"kinds":[7]},"6100000200"])")).type, "NEG-MSG");
    ASSERT_TRUE(c.send(R"(["NEG-CLOSE","t"])"));
    EXPECT_EQ(read_frame(c.ask(R"(["NEG-MSG","t","6100000200"])")).payload.rfind("closed:", 0), 0u);

    // Malformed: refused with NEG-ERR, and the session is gone.
    const std::pair<const char *, const char *> bad[] = {
        {R"(["NEG-OPEN","u",{"kinds":[7]},"61zz"])", "invalid:"},
        {R"(["NEG-OPEN","u",{"kinds":[7]},"6101"])", "invalid:"},
        {R"(["NEG-OPEN","u",{"kinds":"x"},"6100000200"])", "invalid:"},
        {R"(["NEG-OPEN","u",{}])", "invalid:"},
    };
    for (const auto &[message, prefix] : bad) {
        const neg_frame f = read_frame(c.ask(message));
        EXPECT_EQ(f.type, "NEG-ERR") << message;
        EXPECT_EQ(f.payload.rfind(prefix, 0), 0u) << message << " " << f.payload;
    }
    EXPECT_EQ(read_frame(c.ask(R"(["NEG-MSG","u","6100000200"])")).payload.rfind("closed:", 0), 0u);
    // The connection still serves REQ.
    EXPECT_EQ(c.ask(R"(["COUNT","n",{"kinds":[7]}])"), R"(["COUNT","n",{"count":30}])");
}

} // namespace
