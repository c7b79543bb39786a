// The relay's REQ and COUNT path on an embedded relay over a store filled
// directly: answers far larger than what the relay queues for a connection
// arrive whole and in order, as the client reads them.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lmdb.h>

#include "fixtures.hpp"
#include "nip001/event_record.hpp"
#include "nip001_filter/compiled_filter.hpp"
#include "nostr/nostr.h"
#include "raw_websocket.hpp"
#include "relay/packed_record.hpp"
#include "relay/store.hpp"
#include "relay/store_query.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using nostr::detail::json_ptr;
using nostr::detail::relay::put_item;
using nostr::detail::relay::store;

// An event as the store sees it (the store does not check signatures): id
// from n, created_at 1000 + n.
std::string stored_event(int n, std::size_t content_bytes, int kind = 1,
                         const std::string &tags = "[]") {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", n);
    return R"({"id":")" + std::string(id) + R"(","pubkey":")" + std::string(64, 'b') +
           R"(","created_at":)" + std::to_string(1000 + n) + R"(,"kind":)" + std::to_string(kind) +
           R"(,"tags":)" + tags + R"(,"content":")" + std::string(content_bytes, 'x') +
           R"(","sig":")" + std::string(128, 'c') + "\"}";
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

// The filters of a REQ or COUNT, as the relay hands them to store_query.
struct filter_set {
    explicit filter_set(const std::string &json) : array(cJSON_Parse(json.c_str())) {
        const cJSON *f = nullptr;
        cJSON_ArrayForEach(f, array.get()) {
            list.push_back(f);
        }
    }
    json_ptr array;
    std::vector<const cJSON *> list;
};

using nostr::detail::relay::store_query;

// Runs a query's scan to its end in slices of no time at all, calling
// between(slice number) after each.
template <class F> store_query::status scan_in_slices(store_query &q, F &&between) {
    store_query::status st;
    int slice = 0;
    while ((st = q.scan(std::chrono::steady_clock::now())) == store_query::status::more)
        between(slice++);
    return st;
}

TEST(RelayStoreQuery, AScanInSlicesAnswersFromTheStoreAsItWasWhenItBegan) {
    scratch_dir dir;
    store s;
    ASSERT_TRUE(s.open(dir.path("db"), 64u << 20));
    std::vector<std::string> texts;
    for (int n = 0; n < 300; ++n)
        texts.push_back(stored_event(n, 10, 1, R"([["t","x"]])"));
    std::vector<json_ptr> trees;
    std::vector<put_item> items;
    for (const std::string &t : texts) {
        trees.emplace_back(cJSON_Parse(t.c_str()));
        items.push_back({trees.back().get(), t});
    }
    s.put_all(items);
    // A tag and a kind: every candidate is read and matched.
    const filter_set filters(R"([{"#t":["x"],"kinds":[1]}])");
    store_query q(s, filters.list, store_query::mode::req, 500, 100000);
    const std::string later = stored_event(-999, 10, 1, R"([["t","x"]])"); // the oldest
    json_ptr later_tree(cJSON_Parse(later.c_str()));
    std::uint64_t later_serial = 0;
    int slices = 0;
    ASSERT_EQ(scan_in_slices(q,
                             [&](int slice) {
                                 slices = slice + 1;
                                 if (slice != 0) return;
                                 put_item item{later_tree.get(), later};
                                 s.put_all(std::span<put_item>(&item, 1));
                                 later_serial = item.serial;
                             }),
              store_query::status::done);
    EXPECT_GT(slices, 1);
    EXPECT_LT(q.snapshot(), later_serial);
    std::vector<std::string> got;
    while (q.left() != 0)
        ASSERT_NE(q.emit(1000, [&](std::string_view t) { got.emplace_back(t); }),
                  store_query::status::failed);
    ASSERT_EQ(got.size(), texts.size());
    EXPECT_EQ(got.front(), texts.back());
}

TEST(RelayStoreQuery, CountsAreExactOrMarkedApproximate) {
    scratch_dir dir;
    store s;
    ASSERT_TRUE(s.open(dir.path("db"), 64u << 20));
    // 200 events of kinds 1, 2 and 4 in turn: every one tagged x, every
    // other one y as well.
    std::vector<std::string> texts;
    const int kinds[] = {1, 2, 4};
    for (int n = 0; n < 200; ++n)
        texts.push_back(stored_event(n, 10, kinds[n % 3],
                                     n % 2 == 0 ? R"([["t","x"],["t","y"]])" : R"([["t","x"]])"));
    std::vector<json_ptr> trees;
    std::vector<put_item> items;
    for (const std::string &t : texts) {
        trees.emplace_back(cJSON_Parse(t.c_str()));
        items.push_back({trees.back().get(), t});
    }
    s.put_all(items);
    struct row {
        const char *filters;
        std::size_t budget;
        std::uint64_t count;
        bool approximate;
    } rows[] = {
        {R"([{}])", 1000, 200, false},
        {R"([{"#t":["x","y"]}])", 1000, 200, false}, // each event once
        {R"([{"kinds":[1]},{"kinds":[2]},{"#t":["y"]}])", 1000, 167, false},
        {R"([{"kinds":[2],"#t":["y"]}])", 1000, 33, false},
        {R"([{"limit":5,"kinds":[1]}])", 1000, 5, false},
        {R"([{}])", 150, 150, true},
        {R"([{"#t":["x","y"]}])", 250, 200, true},
    };
    for (const row &r : rows) {
        const filter_set f(r.filters);
        store_query q(s, f.list, store_query::mode::count, 500, r.budget);
        ASSERT_EQ(scan_in_slices(q, [](int) {}), store_query::status::done) << r.filters;
        EXPECT_EQ(q.approximate(), r.approximate) << r.filters;
        if (r.approximate)
            EXPECT_LE(q.count(), r.count) << r.filters;
        else
            EXPECT_EQ(q.count(), r.count) << r.filters;
    }
}

// NIP-01: among events of one second, the lowest id first, in the answer and
// in what a limit keeps, whatever order the events came in and whichever
// index the filter reads (a scan in slices included).
TEST(RelayStoreQuery, EventsOfOneSecondGoLowestIdFirstWhateverTheirArrival) {
    // 150 events at 5000 between 10 at 5001 and 10 at 4999, with ids of
    // fixed pseudo-random digits.
    std::vector<std::pair<std::string, int>> events; // id, created_at
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (int n = 0; n < 170; ++n) {
        std::string id;
        for (int d = 0; d < 4; ++d) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            char digits[17];
            std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(x));
            id += digits;
        }
        events.emplace_back(id, n < 10 ? 5001 : n < 160 ? 5000 : 4999);
    }
    const auto text_of = [](const std::pair<std::string, int> &e) {
        return R"({"id":")" + e.first + R"(","pubkey":")" + std::string(64, 'b') +
               R"(","created_at":)" + std::to_string(e.second) +
               R"(,"kind":1,"tags":[["t","x"]],"content":"","sig":")" + std::string(128, 'c') +
               "\"}";
    };
    std::vector<std::pair<std::string, int>> expected = events;
    std::sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string all_ids;
    for (const auto &e : events)
        all_ids += (all_ids.empty() ? "\"" : ",\"") + e.first + "\"";
    const std::string author(64, 'b');
    const std::string filters[] = {
        "{}",
        R"({"kinds":[1]})",
        R"({"authors":[")" + author + R"("]})",
        R"({"authors":[")" + author + R"("],"kinds":[1]})",
        R"({"#t":["x"]})",
        R"({"#t":["x"],"kinds":[1]})",
        R"({"ids":[)" + all_ids + "]}",
    };
    std::vector<std::vector<std::pair<std::string, int>>> arrivals = {events, events, events};
    std::sort(arrivals[1].begin(), arrivals[1].end());
    std::sort(arrivals[2].rbegin(), arrivals[2].rend());
    for (const auto &arrival : arrivals) {
        scratch_dir dir;
        std::vector<std::string> texts;
        for (const auto &e : arrival)
            texts.push_back(text_of(e));
        fill(dir.path("db"), texts);
        store s;
        ASSERT_TRUE(s.open(dir.path("db"), 64u << 20));
        for (const std::string &f : filters) {
            for (const int limit : {1, 3, 12, 70, 200}) {
                const std::string one = f.substr(0, f.size() - 1) + (f.size() > 2 ? "," : "") +
                                        "\"limit\":" + std::to_string(limit) + "}";
                // The same filter twice: the answer is merged from both.
                for (const std::string &req :
                     {"[" + one + "]",
                      "[" + one + ",{\"kinds\":[1],\"limit\":" + std::to_string(limit) + "}]"}) {
                    const filter_set set(req);
                    store_query q(s, set.list, store_query::mode::req, 500, 100000);
                    ASSERT_EQ(scan_in_slices(q, [](int) {}), store_query::status::done);
                    std::vector<std::string> got;
                    while (q.left() != 0)
                        ASSERT_NE(
                            q.emit(1 << 20,
                                   [&](std::string_view t) { got.emplace_back(t.substr(7, 64)); }),
                            store_query::status::failed);
                    std::vector<std::string> want;
                    for (std::size_t i = 0; i < expected.size() && i < std::size_t(limit); ++i)
                        want.push_back(expected[i].first);
                    EXPECT_EQ(got, want) << req;
                }
            }
        }
    }
}

TEST(RelayRecord, PackedRecordsMatchAsTheFilterFunctionsDo) {
    using nostr::detail::compile_filter;
    using nostr::detail::event_record;
    using nostr::detail::relay::pack_record;
    using nostr::detail::relay::packed_matches;
    using nostr::detail::relay::packed_record;
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    const std::string events[] = {
        R"({"id":")" + a + R"(","pubkey":")" + b +
            R"(","created_at":1000,"kind":1,"tags":[["e",")" + c + R"(","wss://r"],["p",")" + b +
            R"("],["t","nostr"],["t","relay"],["T","Big"],["x"],["q",7],["title","x"],)" +
            R"(["r","wss://a","wss://b"],["t","caf\u00e9"]],"content":"","sig":""})",
        R"({"id":")" + c + R"(","pubkey":")" + a +
            R"(","created_at":0,"kind":65535,"tags":[],"content":"","sig":""})",
    };
    const std::string filters[] = {
        "{}",
        R"({"ids":[")" + a + R"("]})",
        R"({"ids":[")" + b + R"(",")" + c + R"("]})",
        R"({"authors":[")" + b + R"("]})",
        R"({"authors":[")" + a + R"("],"kinds":[65535]})",
        R"({"kinds":[0,1]})",
        R"({"since":1000})",
        R"({"since":1001})",
        R"({"until":999})",
        R"({"until":0})",
        R"({"#e":[")" + c + R"("]})",
        R"({"#p":[")" + a + R"(",")" + b + R"("],"#t":["relay"]})",
        R"({"#t":["Big"]})",
        R"({"#T":["Big"]})",
        R"({"#t":["x"]})",
        R"({"#x":[""]})",
        R"({"#q":["7"]})",
        R"({"#r":["wss://b"]})",
        R"({"#r":["wss://a"]})",
        R"({"#t":["café"]})",
        R"({"#t":[]})",
        R"({"ids":[")" + a + R"("],"authors":[")" + b +
            R"("],"kinds":[1],"since":1,"until":2000,"#t":["nostr"],"#p":[")" + a + R"("]})",
    };
    for (const std::string &text : events) {
        const json_ptr event(cJSON_Parse(text.c_str()));
        event_record r;
        ASSERT_TRUE(record_of(event.get(), text, r)) << text;
        const nostr::detail::event_view v = nostr::detail::view_event(event.get());
        EXPECT_EQ(r.id, *v.id);
        EXPECT_EQ(r.pubkey, *v.pubkey);
        EXPECT_EQ(static_cast<double>(r.created_at), v.created_at);
        EXPECT_EQ(static_cast<double>(r.kind), v.kind);
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.tags.size(), static_cast<std::size_t>(cJSON_GetArraySize(v.tags)));
        const std::string packed = pack_record(r);
        ASSERT_TRUE(packed_record::fits(packed));
        const packed_record p(packed);
        EXPECT_EQ(p.created_at(), r.created_at);
        EXPECT_EQ(p.kind(), r.kind);
        for (const std::string &f : filters) {
            const json_ptr filter(cJSON_Parse(f.c_str()));
            ASSERT_EQ(nostr_filter_validate(filter.get()), 0) << f;
            EXPECT_EQ(packed_matches(compile_filter(filter.get()), p),
                      nostr_filter_matches(filter.get(), event.get()) == 1)
                << f << " on " << text;
        }
    }
    // A tree without the members of a valid event has no record.
    for (const char *bad : {R"({"id":"x"})", "[]", R"({"kind":-1})"}) {
        const json_ptr tree(cJSON_Parse(bad));
        event_record r;
        EXPECT_FALSE(record_of(tree.get(), bad, r)) << bad;
    }
}

TEST(RelayStoreQuery, AStoreWithoutRecordsGetsThemWhenOpened) {
    scratch_dir dir;
    const std::string db = dir.path("db");
    std::vector<std::string> texts;
    for (int n = 0; n < 50; ++n)
        texts.push_back(stored_event(n, 10, 1 + n % 2, R"([["t","x"]])"));
    fill(db, texts);
    // As a store of the layout before records: its texts and indexes only.
    auto strip = [&](const char *name, bool remove) {
        MDB_env *env = nullptr;
        ASSERT_EQ(mdb_env_create(&env), 0);
        ASSERT_EQ(mdb_env_set_maxdbs(env, 16), 0);
        ASSERT_EQ(mdb_env_open(env, db.c_str(), 0, 0600), 0);
        MDB_txn *txn = nullptr;
        ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
        MDB_dbi dbi{};
        ASSERT_EQ(mdb_dbi_open(txn, name, 0, &dbi), 0);
        if (remove) {
            ASSERT_EQ(mdb_drop(txn, dbi, 1), 0);
        } else {
            std::string key = "layout";
            const unsigned char later = 3;
            MDB_val k{key.size(), key.data()}, v{1, const_cast<unsigned char *>(&later)};
            ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
        }
        ASSERT_EQ(mdb_txn_commit(txn), 0);
        mdb_env_close(env);
    };
    strip("records", true);
    strip("meta", true);
    {
        store s;
        ASSERT_TRUE(s.open(db, 64u << 20));
        const json_ptr filter(cJSON_Parse(R"({"#t":["x"],"kinds":[2]})"));
        std::vector<std::string> got;
        ASSERT_TRUE(s.query(filter.get(), 500, [&](std::string_view t) { got.emplace_back(t); }));
        EXPECT_EQ(got.size(), 25u);
    }
    // A layout this code does not know is not misread.
    strip("meta", false);
    store s;
    EXPECT_FALSE(s.open(db, 64u << 20));
}

class embedded_relay {
  public:
    explicit embedded_relay(const std::string &db, std::size_t max_limit = 0,
                            unsigned ping_seconds = 0) {
        nostr_relay_options options{};
        options.db_dir = db.c_str();
        options.max_limit = max_limit;
        options.ping_seconds = ping_seconds;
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
    explicit client(int port, int receive_buffer = 0) : ws_(port, receive_buffer) {}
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
    // 20 MB, more than the sockets between relay and client hold (the
    // client's receive buffer fixed at 64 KiB), so that the answer is still
    // going out when the events below are published.
    constexpr int stored = 4000;
    std::vector<std::string> texts;
    for (int n = 0; n < stored; ++n)
        texts.push_back(stored_event(n, 5000));
    fill(db, texts);
    embedded_relay relay(db, stored);
    ASSERT_TRUE(relay.ok());
    client reader(relay.port(), 65536), publisher(relay.port());
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(publisher.ok());
    ASSERT_TRUE(reader.send(R"(["REQ","all",{}])"));
    // Its first frame shows that the answer's scan is done; the rest is not
    // read until both events are answered: one stored, one ephemeral.
    const std::string first = reader.next(10000);
    EXPECT_EQ(first, "[\"EVENT\",\"all\"," + texts.back() + "]");
    const std::string later = make_event(1, "later"), now = make_event(20001, "now");
    EXPECT_NE(publish(publisher, later).find("true"), std::string::npos);
    EXPECT_NE(publish(publisher, now).find("true"), std::string::npos);
    const answer a = read_answer(reader, "all");
    EXPECT_EQ(a.last, R"(["EOSE","all"])");
    ASSERT_EQ(a.events.size() + 1, static_cast<std::size_t>(stored));
    const answer after = read_answer(reader, "all", 500);
    EXPECT_EQ(after.events, (std::vector<std::string>{later, now}));
}

TEST(RelayQuery, AClientThatStopsReadingItsAnswerIsLetGo) {
    scratch_dir dir;
    const std::string db = dir.path("db");
    constexpr int stored = 4000; // 20 MB, more than the sockets hold
    std::vector<std::string> texts;
    for (int n = 0; n < stored; ++n)
        texts.push_back(stored_event(n, 5000));
    fill(db, texts);
    // Pinged after a second; a client that does not read cannot be sent the
    // ping, nor answer it, and is closed a second later.
    embedded_relay relay(db, stored, 1);
    ASSERT_TRUE(relay.ok());
    client stalled(relay.port(), 65536);
    ASSERT_TRUE(stalled.ok());
    ASSERT_TRUE(stalled.send(R"(["REQ","all",{}])"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // What the sockets held comes, then the end: no EOSE.
    const answer a = read_answer(stalled, "all", 5000);
    EXPECT_EQ(a.last, "");
    EXPECT_LT(a.events.size(), static_cast<std::size_t>(stored));
}

TEST(RelayQuery, LargeQueriesOfOthersDoNotHoldUpAPublisher) {
    scratch_dir dir;
    const std::string db = dir.path("db");
    std::vector<std::string> texts;
    for (int n = 0; n < 10000; ++n)
        texts.push_back(stored_event(n, 2000, 1, R"([["t","x"]])"));
    fill(db, texts);
    embedded_relay relay(db);
    ASSERT_TRUE(relay.ok());
    // A REQ of ten filters that each read every event and match none: on
    // the service thread, the ten REQs of one connection would hold it for
    // seconds.
    std::string heavy_filters;
    for (int f = 0; f < 10; ++f)
        heavy_filters += R"(,{"#t":["x"],"kinds":[)" + std::to_string(2 + f) + "]}";
    client watcher(relay.port()), publisher(relay.port());
    ASSERT_TRUE(watcher.ok());
    ASSERT_TRUE(publisher.ok());
    const std::string own = nip06_vectors()[0].public_key;
    ASSERT_TRUE(watcher.send(R"(["REQ","w",{"authors":[")" + own + R"("]}])"));
    std::vector<std::unique_ptr<client>> heavy;
    for (int c = 0; c < 4; ++c) {
        heavy.push_back(std::make_unique<client>(relay.port()));
        ASSERT_TRUE(heavy.back()->ok());
    }
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 10; ++r)
            ASSERT_TRUE(heavy[static_cast<std::size_t>(c)]->send(
                R"(["REQ","h)" + std::to_string(r) + "\"" + heavy_filters + "]"));
    }
    // A generous bound: the OKs come in milliseconds; their time is in the
    // RelayQuery benchmarks.
    const auto bound = std::chrono::seconds(2);
    for (int i = 0; i < 10; ++i) {
        const std::string e = make_event(1, "ping " + std::to_string(i), 2000 + i);
        const auto start = std::chrono::steady_clock::now();
        const std::string ok = publish(publisher, e);
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound) << i;
        EXPECT_NE(ok.find("true"), std::string::npos) << ok;
    }
    // Those stored before the watcher's REQ was read come before its EOSE,
    // the others after it.
    const answer stored = read_answer(watcher, "w", 2000);
    EXPECT_EQ(stored.last, R"(["EOSE","w"])");
    std::size_t pings = stored.events.size();
    while (pings < 10 && watcher.next(2000).rfind(R"(["EVENT","w",)", 0) == 0)
        ++pings;
    EXPECT_EQ(pings, 10u);
    heavy.clear(); // their queries are dropped with them
}

} // namespace
