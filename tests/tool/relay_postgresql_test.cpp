// The relay on PostgreSQL, as its operator runs it: `nostr relay serve --db
// postgresql://...` processes on one database of a server the test starts.
// Bad --db values end the tool with one line and status 2; two front-ends
// share their events live and agree on the one version of an address;
// acknowledged events survive a front-end killed mid-stream and a server
// restarted mid-stream, after which the front-ends carry on by themselves;
// export and import move a store between LMDB and PostgreSQL.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "pg_server.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using namespace std::chrono_literals;

// `nostr relay serve` on a free port, killed (SIGKILL) at the end.
class front_end {
  public:
    explicit front_end(const std::string &db, const std::vector<std::string> &extra = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        std::vector<std::string> args = {NOSTR_TOOL_PATH, "relay",      "serve", "--db", db,
                                         "--listen",      "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // "listening on ws://127.0.0.1:PORT"
        std::string line;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        close(out[0]);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) == 0) url_ = line.substr(prefix.size());
    }
    ~front_end() { kill(); }
    front_end(const front_end &) = delete;
    front_end &operator=(const front_end &) = delete;

    const std::string &url() const { return url_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
    std::string url_;
};

// A client connection; the relay's AUTH challenges are passed over.
class client {
  public:
    explicit client(const std::string &url) {
        if (nostr_ws_connect(url.c_str(), 5000, &ws_) != NOSTR_SUCCESS) ws_ = nullptr;
    }
    bool ok() const { return ws_ != nullptr; }
    ~client() { nostr_ws_close(ws_); }
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    bool send(const std::string &message) {
        return ws_ != nullptr &&
               nostr_ws_send(ws_, message.data(), message.size(), 5000) == NOSTR_SUCCESS;
    }
    // The next message, or "" when none comes within timeout_ms or the
    // connection is gone.
    std::string next(int timeout_ms = 5000) {
        for (;;) {
            char *text = nullptr;
            std::size_t len = 0;
            if (ws_ == nullptr || nostr_ws_receive(ws_, timeout_ms, &text, &len) != NOSTR_SUCCESS)
                return "";
            std::string reply(text, len);
            nostr_ws_free(text);
            if (reply.rfind("[\"AUTH\",", 0) != 0) return reply;
        }
    }

  private:
    nostr_ws *ws_ = nullptr;
};

std::string signed_event(int kind, const std::string &content, std::time_t created_at,
                         const std::vector<std::vector<std::string>> &tags = {}) {
    const std::vector<unsigned char> secret =
        test_support::from_hex(nip06_vectors()[0].private_key);
    const std::optional<nostr::signer> key = nostr::signer::from(nostr::span32(secret.data(), 32));
    EXPECT_TRUE(key);
    nostr::tag_builder builder;
    for (const auto &t : tags)
        builder.add(std::vector<std::string_view>(t.begin(), t.end()));
    std::optional<nostr::event> e = key->create_event(kind, content, builder, created_at);
    EXPECT_TRUE(e);
    return std::string(nostr::json{cJSON_Duplicate(e->get(), 1)}.print_unformatted().view());
}

run_options from_file(const std::string &path) {
    run_options o;
    o.input_path = path;
    return o;
}

std::string id_of(const std::string &event) {
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(event).get(), "id"));
}

// The ids of the events a REQ with this filter gets before EOSE.
std::vector<std::string> ids_of(client &c, const std::string &filter) {
    EXPECT_TRUE(c.send(R"(["REQ","q",)" + filter + "]"));
    std::vector<std::string> out;
    for (;;) {
        const std::string m = c.next();
        const auto tree = parse(m);
        const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(tree.get(), 0));
        if (type == nullptr || std::string(type) != "EVENT") break;
        out.push_back(cJSON_GetStringValue(
            cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(tree.get(), 2), "id")));
    }
    EXPECT_TRUE(c.send(R"(["CLOSE","q"])"));
    return out;
}

// Whether an OK message accepts: the id it is for in id.
bool ok_of(const std::string &message, std::string &id) {
    const auto tree = parse(message);
    const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(tree.get(), 0));
    if (type == nullptr || std::string(type) != "OK") return false;
    id = cJSON_GetStringValue(cJSON_GetArrayItem(tree.get(), 1));
    return cJSON_IsTrue(cJSON_GetArrayItem(tree.get(), 2));
}

class RelayPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
        ASSERT_TRUE(pg_test::shared().ok()) << pg_test::shared().why();
    }
    scratch_dir dir;
};

TEST_F(RelayPostgres, BadDatabasesEndWithOneLineAndStatusTwo) {
    pg_test::server &pg = pg_test::shared();
    // A schema newer than the tool knows.
    const std::string newer = pg.new_database();
    bool failed = true;
    pg.sql(newer,
           "CREATE TABLE nostr_schema (version integer PRIMARY KEY, applied_at "
           "timestamptz NOT NULL DEFAULT now()); INSERT INTO nostr_schema VALUES (99)",
           &failed);
    ASSERT_FALSE(failed);
    const struct {
        std::string db, says;
    } cases[] = {
        {"postgresql://%zz@/x", "malformed database URI"},
        {"postgresql:///x?nonsense=1", "malformed database URI"},
        {"postgresql://nostr:secret@localhost/x", "passfile"},
        {"postgresql:///postgres?host=" + dir.path("nowhere") + "&connect_timeout=2",
         "cannot connect to the database"},
        {newer, "schema is version 99"},
    };
    for (const auto &c : cases) {
        for (const char *command : {"serve", "export"}) {
            SCOPED_TRACE(c.db + " " + command);
            const run_result r = run_tool({"relay", command, "--db", c.db});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // The newer schema is left as it was.
    EXPECT_EQ(pg.sql(newer, "SELECT max(version) FROM nostr_schema"), "99\n");
}

TEST_F(RelayPostgres, AnOlderSchemaIsBroughtUpOnce) {
    pg_test::server &pg = pg_test::shared();
    const std::string db = pg.new_database();
    ASSERT_EQ(run_tool({"relay", "export", "--db", db}).status, 0);
    // Back to version 1, as a relay of that version left it.
    bool failed = true;
    pg.sql(db, "DROP TABLE nostr_settings; DELETE FROM nostr_schema WHERE version = 2", &failed);
    ASSERT_FALSE(failed);
    const run_result r = run_tool({"relay", "stats", "--db", db});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pg.sql(db, "SELECT version FROM nostr_schema ORDER BY version"), "1\n2\n");
    pg.sql(db, "SELECT count(*) FROM nostr_settings", &failed);
    EXPECT_FALSE(failed);
}

// --db-read: REQ reads the other database (a standby's place), while EVENTs
// and live events go through the primary.
TEST_F(RelayPostgres, ReadsGoToTheReadDatabase) {
    pg_test::server &pg = pg_test::shared();
    const std::string primary = pg.new_database(), standby = pg.new_database();
    const std::string on_standby = signed_event(1, "on the standby", std::time(nullptr));
    ASSERT_EQ(run_tool({"relay", "import", "--db", standby},
                       from_file(dir.write("standby.jsonl", on_standby + "\n")))
                  .status,
              0);
    front_end f(primary, {"--db-read", standby});
    ASSERT_FALSE(f.url().empty());
    client live(f.url()), c(f.url());
    ASSERT_TRUE(live.send(R"(["REQ","live",{"kinds":[1]}])"));
    EXPECT_NE(live.next().find(id_of(on_standby)), std::string::npos);
    ASSERT_EQ(live.next(), R"(["EOSE","live"])");
    const std::string published = signed_event(1, "published", std::time(nullptr) + 1);
    ASSERT_TRUE(c.send("[\"EVENT\"," + published + "]"));
    std::string id;
    ASSERT_TRUE(ok_of(c.next(), id));
    EXPECT_EQ(live.next(), "[\"EVENT\",\"live\"," + published + "]");
    EXPECT_EQ(ids_of(c, R"({"kinds":[1]})"), std::vector<std::string>{id_of(on_standby)});
    EXPECT_EQ(pg.sql(primary, "SELECT count(*) FROM nostr_events"), "1\n");
}

TEST_F(RelayPostgres, TwoFrontEndsShareLiveEventsAndOneVersionOfAnAddress) {
    const std::string db = pg_test::shared().new_database();
    front_end a(db), b(db);
    ASSERT_FALSE(a.url().empty());
    ASSERT_FALSE(b.url().empty());
    EXPECT_EQ(pg_test::shared().sql(db, "SELECT version FROM nostr_schema ORDER BY version"),
              "1\n2\n");

    client on_b(b.url()), to_a(a.url());
    ASSERT_TRUE(on_b.send(R"(["REQ","live",{"kinds":[1]}])"));
    ASSERT_EQ(on_b.next(), R"(["EOSE","live"])");
    const std::string note = signed_event(1, "from a", std::time(nullptr));
    ASSERT_TRUE(to_a.send("[\"EVENT\"," + note + "]"));
    std::string id;
    ASSERT_TRUE(ok_of(to_a.next(), id));
    EXPECT_EQ(on_b.next(), "[\"EVENT\",\"live\"," + note + "]");

    // Versions of one address sent to both at once, rounds of four: each
    // front-end then holds the same one, NIP-01's newest (lowest id on a tie).
    const std::time_t now = std::time(nullptr);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> versions;
        for (int i = 0; i < 4; ++i)
            versions.push_back(signed_event(0, "v" + std::to_string(round * 4 + i),
                                            now + round + (i < 2 ? 1 : 0)));
        client c1(a.url()), c2(b.url());
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE((i % 2 == 0 ? c1 : c2).send("[\"EVENT\"," + versions[i] + "]"));
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(c1.next(), "");
            EXPECT_NE(c2.next(), "");
        }
        const std::string winner = std::min(id_of(versions[0]), id_of(versions[1]));
        for (client *c : {&c1, &c2})
            EXPECT_EQ(ids_of(*c, R"({"kinds":[0]})"), std::vector<std::string>{winner});
    }
    EXPECT_EQ(pg_test::shared().sql(db, "SELECT count(*) FROM nostr_events WHERE kind = 0"), "1\n");
}

// Publishes events one after the other until stop, recording those
// acknowledged with OK true; the others were answered otherwise or not at all.
// Stops when the front-end goes away.
struct publisher {
    std::set<std::string> acknowledged;
    std::vector<std::string> refusals;
    int sent = 0;
    std::atomic<int> *acks = nullptr; // counts the acknowledgements of all, when set

    void run(const std::string &url, int count, const std::function<void(int)> &before) {
        client c(url);
        for (int i = 0; i < count; ++i) {
            before(i);
            const std::string e = signed_event(1, "stream " + url + " " + std::to_string(i),
                                               std::time(nullptr), {{"t", "stream"}});
            if (!c.send("[\"EVENT\"," + e + "]")) return;
            ++sent;
            const std::string answer = c.next(10000);
            if (answer.empty()) return;
            std::string id;
            if (ok_of(answer, id)) {
                acknowledged.insert(id);
                if (acks != nullptr) ++*acks;
            } else {
                refusals.push_back(answer);
            }
        }
    }
};

TEST_F(RelayPostgres, AcknowledgedEventsSurviveAKilledFrontEnd) {
    const std::string db = pg_test::shared().new_database();
    auto a = std::make_unique<front_end>(db);
    front_end b(db);
    ASSERT_FALSE(a->url().empty());
    std::set<std::string> acknowledged;
    {
        // Several connections at once, so that groups are in flight; the
        // front-end is killed once some events are in.
        std::vector<std::thread> threads;
        std::vector<publisher> publishers(4);
        std::atomic<int> acks{0};
        for (publisher &p : publishers) {
            p.acks = &acks;
            threads.emplace_back([&p, &a] { p.run(a->url(), 2000, [](int) {}); });
        }
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (acks.load() < 40 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        a->kill();
        for (std::thread &t : threads)
            t.join();
        for (const publisher &p : publishers) {
            EXPECT_LT(p.sent, 2000); // cut off mid-stream
            acknowledged.insert(p.acknowledged.begin(), p.acknowledged.end());
        }
    }
    EXPECT_FALSE(acknowledged.empty());
    client c(b.url());
    const std::vector<std::string> stored = ids_of(c, R"({"#t":["stream"],"limit":500})");
    for (const std::string &id : acknowledged)
        EXPECT_NE(std::find(stored.begin(), stored.end(), id), stored.end()) << id;
}

TEST_F(RelayPostgres, FrontEndsCarryOnAcrossAnImmediateServerRestart) {
    // A server of this test's own, since it is restarted.
    pg_test::server pg;
    ASSERT_TRUE(pg.ok()) << pg.why();
    const std::string db = pg.new_database();
    front_end a(db), b(db);
    ASSERT_FALSE(a.url().empty());
    ASSERT_FALSE(b.url().empty());
    client live(b.url());
    ASSERT_TRUE(live.send(R"(["REQ","live",{"#t":["stream"]}])"));
    ASSERT_EQ(live.next(), R"(["EOSE","live"])");

    publisher p;
    bool restarted = false;
    p.run(a.url(), 120, [&](int i) {
        if (i == 40) restarted = pg.restart_immediate();
        // Give the front-ends time to find the server again before the end.
        if (i == 80) std::this_thread::sleep_for(1500ms);
    });
    ASSERT_TRUE(restarted);
    // Every refusal says why, as "error:".
    for (const std::string &r : p.refusals)
        EXPECT_NE(r.find("\"error: "), std::string::npos) << r;
    // Every acknowledged event is stored, and the front-ends took events
    // again after the restart.
    const std::string count = pg.sql(db, "SELECT count(*) FROM nostr_events");
    EXPECT_GE(std::stoul(count), p.acknowledged.size());
    EXPECT_GT(p.acknowledged.size(), 80u);
    client c(a.url());
    const std::vector<std::string> stored = ids_of(c, R"({"#t":["stream"],"limit":500})");
    for (const std::string &id : p.acknowledged)
        EXPECT_NE(std::find(stored.begin(), stored.end(), id), stored.end()) << id;
    // The live subscriber on the other front-end got every event stored
    // from shortly after the restart on: those of the last 40.
    std::set<std::string> seen;
    for (std::string m; !(m = live.next(3000)).empty();) {
        const auto tree = parse(m);
        const cJSON *e = cJSON_GetArrayItem(tree.get(), 2);
        if (e != nullptr)
            seen.insert(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e, "id")));
        if (seen.size() == stored.size()) break;
    }
    std::size_t late = 0;
    for (std::size_t i = 0; i < stored.size() && i < 40; ++i) { // newest first
        ++late;
        EXPECT_EQ(seen.count(stored[i]), 1u) << stored[i];
    }
    EXPECT_EQ(late, 40u);
}

TEST_F(RelayPostgres, ExportAndImportMoveAStoreBetweenLmdbAndPostgres) {
    const std::string lmdb = dir.path("lmdb"), back = dir.path("back");
    std::string events;
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < 5; ++i)
        events += signed_event(1, "note " + std::to_string(i), now + i) + "\n";
    events += signed_event(0, "old profile", now) + "\n" + signed_event(0, "profile", now + 1) +
              "\n" + signed_event(30023, "article", now, {{"d", "x"}}) + "\n";
    const std::string input = dir.write("events.jsonl", events);
    ASSERT_EQ(run_tool({"relay", "import", "--db", lmdb}, from_file(input)).status, 0);
    const run_result exported = run_tool({"relay", "export", "--db", lmdb});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(lines_of(exported.out).size(), 7u);

    const std::string db = pg_test::shared().new_database();
    const std::string moved = dir.write("moved.jsonl", exported.out);
    const run_result imported = run_tool({"relay", "import", "--db", db}, from_file(moved));
    ASSERT_EQ(imported.status, 0) << imported.err;
    const run_result from_pg = run_tool({"relay", "export", "--db", db});
    ASSERT_EQ(from_pg.status, 0) << from_pg.err;
    EXPECT_EQ(from_pg.out, exported.out);
    const run_result stats = run_tool({"relay", "stats", "--db", db, "--json"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("\"events\":7"), std::string::npos) << stats.out;

    const std::string again = dir.write("again.jsonl", from_pg.out);
    ASSERT_EQ(run_tool({"relay", "import", "--db", back}, from_file(again)).status, 0);
    EXPECT_EQ(run_tool({"relay", "export", "--db", back}).out, exported.out);
}

} // namespace
