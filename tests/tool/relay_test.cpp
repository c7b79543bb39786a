// The tool's relay (nostr relay serve) against the tool's client (nostr req,
// nostr publish) and the library's WebSocket connection, on 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "http_exchange.hpp"
#include "nostr/nostr.h"
#include "nostr/relay_client.hpp"
#include "pg_server.hpp"
#include "raw_websocket.hpp"
#include "tool_child.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;

// A relay process on a free port of 127.0.0.1.
struct relay_process {
    // Held by pointer because the argument list has to be assembled in the constructor body before
    // the child can be built.
    std::unique_ptr<child> process;
    std::string url;

    // Port 0 lets the system choose a free port, so tests can run side by side. The restart test
    // passes a full address instead, to come back on the same port.
    relay_process(const std::string &db, std::vector<std::string> extra = {},
                  const std::string &listen = "127.0.0.1:0") {
        std::vector<std::string> args = {"relay", "serve", "--db", db, "--listen", listen};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<child>(args);
        // Reading this line does two jobs: it waits until the relay says it is listening, and it
        // is the one place where the port picked for ":0" can be learned.
        const std::string line = process->line();
        const std::string prefix = "listening on ";
        // rfind with position 0 looks at the start of the line only, so it is a "starts with"
        // test. It is used this way throughout these tests.
        if (line.rfind(prefix, 0) == 0) url = line.substr(prefix.size());
    }
};

// Two digits make one byte, so a 64-digit key gives 32 bytes. A bad digit is recorded as a test
// failure, but the vector is still returned at its full size.
std::vector<unsigned char> from_hex_text(const std::string &hex) {
    std::vector<unsigned char> out(hex.size() / 2);
    EXPECT_EQ(nostr_hex_to_bytes(hex.c_str(), out.data(), out.size()), NOSTR_SUCCESS);
    return out;
}

// The text has to be an event with a string "id": cJSON gives null for anything else, and a
// std::string cannot be built from null. The result is copied out before the tree is freed.
std::string id_of(const std::string &event) {
    auto tree = parse(event);
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree.get(), "id"));
}

// Runs "nostr req" with the given options and the relay's URL last, and returns one line per
// event. A non-zero exit is recorded as a failure with the tool's error output, so this suits only
// queries that should succeed.
std::vector<std::string> req(const relay_process &r, std::vector<std::string> args) {
    args.insert(args.begin(), "req");
    args.push_back(r.url);
    const run_result res = run_tool(args);
    EXPECT_EQ(res.status, 0) << res.err;
    return lines_of(res.out);
}

// The set drops order and repeats. Tests that care whether an event came twice count the lines of
// req() instead.
std::set<std::string> req_ids(const relay_process &r, std::vector<std::string> args) {
    std::set<std::string> ids;
    for (const std::string &l : req(r, std::move(args)))
        ids.insert(id_of(l));
    return ids;
}

// The next message other than the AUTH challenge a connection opens with:
// what nostr_ws_receive gives, with the text in reply.
int receive_reply(nostr_ws *ws, std::string &reply, int timeout_ms = 5000) {
    // Each skipped AUTH starts a new wait, so the whole call can last longer than timeout_ms. On
    // failure the code from the connection is returned and reply keeps what it last held.
    for (;;) {
        char *text = nullptr;
        std::size_t len = 0;
        const int rc = nostr_ws_receive(ws, timeout_ms, &text, &len);
        if (rc != NOSTR_SUCCESS) return rc;
        // The text belongs to the library, so it is copied before it is freed.
        reply.assign(text, len);
        nostr_ws_free(text);
        if (reply.rfind("[\"AUTH\",", 0) != 0) return rc;
    }
}

int port_of(const std::string &url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

class RelayTool : public ::testing::Test {
  protected:
    // Declared before db, whose initialiser calls dir.path(): members are initialised in the order
    // they are declared.
    scratch_dir dir;
    // The relay's store: this directory, or a PostgreSQL database (see
    // pg_server.hpp).
    std::string db = pg_test::test_store(dir.path("db"));
};

// Three events that differ in kind, time and tags, so that each filter field picks out a different
// subset of them.
TEST_F(RelayTool, PublishedEventsAreFoundByEveryFilterField) {
    relay_process relay(db);
    ASSERT_FALSE(relay.url.empty());
    const std::string pk = nip06_vectors()[0].public_key;
    const std::string a = make_event(1, "a", 1000, R"([["t","x"]])");
    // The raw strings join to [["t","y"],["p","<pk>"]]. The last piece is an ordinary literal, so
    // its quote is escaped.
    const std::string b_tags = R"([["t","y"],["p",")" + pk + "\"]]";
    const std::string b = make_event(1, "b", 2000, b_tags.c_str());
    const std::string c = make_event(7, "c", 3000, R"([["t","x"]])");
    const run_result pub = run_tool({"publish", relay.url}, {a + "\n" + b + "\n" + c + "\n"});
    ASSERT_EQ(pub.status, 0) << pub.err;
    EXPECT_EQ(lines_of(pub.out).size(), 3u);
    // As long as a real public key but not the author of these events, so the query is valid and
    // finds nothing.
    const std::string other(64, 'a');

    // One row for each run of "nostr req": the options to pass and the exact set of ids that must
    // come back. The events are dated 1000, 2000 and 3000, so "--since 1500 --until 2500" leaves
    // only b, and "--until 2000" includes b because the bound is inclusive.
    struct query {
        std::vector<std::string> args;
        std::set<std::string> want;
    } queries[] = {
        {{}, {id_of(a), id_of(b), id_of(c)}},
        {{"--kind", "1"}, {id_of(a), id_of(b)}},
        {{"--kind", "7", "--kind", "1"}, {id_of(a), id_of(b), id_of(c)}},
        {{"--author", pk}, {id_of(a), id_of(b), id_of(c)}},
        {{"--author", pk, "--kind", "7"}, {id_of(c)}},
        {{"--author", other}, {}},
        {{"--id", id_of(b)}, {id_of(b)}},
        {{"--tag", "t=x"}, {id_of(a), id_of(c)}},
        {{"--tag", "p=" + pk}, {id_of(b)}},
        {{"--tag", "t=z"}, {}},
        {{"--since", "1500"}, {id_of(b), id_of(c)}},
        {{"--until", "2000"}, {id_of(a), id_of(b)}},
        {{"--since", "1500", "--until", "2500"}, {id_of(b)}},
        {{"--limit", "2"}, {id_of(b), id_of(c)}}, // the newest two
        {{"--limit", "0"}, {}},
    };
    for (const query &q : queries) {
        // The options joined into one string, to tell which row failed.
        std::string shown;
        for (const std::string &s : q.args)
            shown += s + " ";
        EXPECT_EQ(req_ids(relay, q.args), q.want) << shown;
    }
    // Two URLs of one relay: each event once.
    const run_result both = run_tool({"req", relay.url, relay.url});
    EXPECT_EQ(both.status, 0);
    // Lines are counted here, not ids in a set, because a set would hide an event printed twice.
    EXPECT_EQ(lines_of(both.out).size(), 3u);
    // Sent again: accepted as a duplicate, and still stored once.
    const run_result again = run_tool({"publish", relay.url}, {a + "\n"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("duplicate:"), std::string::npos);
    // Again a count of lines, so a second stored copy would show as 4.
    EXPECT_EQ(req(relay, {}).size(), 3u);
}

// With a relay URL, "nostr event" prints the signed event first and the relay's answer to it
// second; the event on the first line must be the one the relay then holds.
TEST_F(RelayTool, EventSignsPrintsAndPublishes) {
    relay_process relay(db);
    const std::string key = dir.write("key", nip06_vectors()[0].private_key);
    const run_result made = run_tool(
        {"event", "--content", "hi", "--created-at", "1000", "--sec-file", key, relay.url});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto lines = lines_of(made.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"accepted\":true"), std::string::npos);
    EXPECT_EQ(req_ids(relay, {}), std::set<std::string>{id_of(lines[0])});
    // An http URL is turned down with status 2, unlike the status 1 the tool gives when a relay
    // refuses an event.
    EXPECT_EQ(run_tool({"event", "--sec-file", key, "http://127.0.0.1:1"}).status, 2);
}

// Kind 0 keeps one event per author, while kind 30023 keeps one per author and "d" tag. That is
// why d1_new replaces d1_old but leaves d2 alone.
TEST_F(RelayTool, ReplaceableAndAddressableEventsKeepTheNewest) {
    relay_process relay(db);
    const std::string old_profile = make_event(0, "old", 1000);
    const std::string new_profile = make_event(0, "new", 2000);
    const std::string d1_old = make_event(30023, "1", 1000, R"([["d","one"]])");
    const std::string d1_new = make_event(30023, "2", 2000, R"([["d","one"]])");
    const std::string d2 = make_event(30023, "3", 1500, R"([["d","two"]])");
    // Each old version is sent before its replacement, so all five are accepted and the status is
    // 0. The reverse order is tried further down.
    ASSERT_EQ(run_tool({"publish", relay.url}, {old_profile + "\n" + new_profile + "\n" + d1_old +
                                                "\n" + d1_new + "\n" + d2 + "\n"})
                  .status,
              0);
    EXPECT_EQ(req_ids(relay, {"--kind", "0"}), std::set<std::string>{id_of(new_profile)});
    EXPECT_EQ(req_ids(relay, {"--kind", "30023"}),
              (std::set<std::string>{id_of(d1_new), id_of(d2)}));
    // An older version arriving late (the replaced one again, or another) is
    // refused and changes nothing.
    for (const std::string &late : {old_profile, make_event(0, "older", 500)}) {
        // One publish per late event, so that status and message belong to that event alone.
        const run_result refused = run_tool({"publish", relay.url}, {late + "\n"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.out.find("\"accepted\":false,\"message\":\"duplicate:"),
                  std::string::npos)
            << refused.out;
    }
    // Asked again after both refusals, to show that neither put an older profile back.
    EXPECT_EQ(req_ids(relay, {"--kind", "0"}), std::set<std::string>{id_of(new_profile)});
}

// The stored event must come first, then those published while the subscription is open. The
// ephemeral one reaches the stream but is absent from later queries.
TEST_F(RelayTool, LiveSubscriptionGetsLaterEventsAndEphemeralOnesAreNotStored) {
    relay_process relay(db);
    const std::string first = make_event(1, "before", 1000);
    ASSERT_EQ(run_tool({"publish", relay.url}, {first + "\n"}).status, 0);
    child stream({"req", "--stream", relay.url});
    EXPECT_EQ(id_of(stream.line()), id_of(first));
    const std::string later = make_event(1, "later", 2000);
    const std::string ephemeral = make_event(20001, "now", 2001);
    // The REQ may still be on its way: publish until the stream shows it.
    std::string got;
    // Up to 50 tries with a wait of 100 ms each. Publishing the same event repeatedly is harmless,
    // since a duplicate is accepted with status 0.
    for (int i = 0; i < 50 && got.empty(); ++i) {
        ASSERT_EQ(run_tool({"publish", relay.url}, {later + "\n"}).status, 0);
        got = stream.line(100);
    }
    EXPECT_EQ(id_of(got), id_of(later));
    ASSERT_EQ(run_tool({"publish", relay.url}, {ephemeral + "\n"}).status, 0);
    // No retry is needed now, as the stream has shown that its subscription is live. This being
    // the very next line also shows that the repeats of "later" were not printed again.
    EXPECT_EQ(id_of(stream.line()), id_of(ephemeral));
    EXPECT_TRUE(req_ids(relay, {"--kind", "20001"}).empty());
    // The two are "before" and "later"; the ephemeral event is not among them.
    EXPECT_EQ(req_ids(relay, {}).size(), 2u);
}

// Each limit is set low enough to be reached with a handful of messages, and a separate relay is
// started for each kind of connection limit so that they do not mix.
TEST_F(RelayTool, OperatorLimitsAreEnforced) {
    relay_process relay(db, {"--max-limit", "2", "--rate", "3", "--max-filters", "1"});
    std::string input;
    for (int i = 0; i < 5; ++i)
        input += make_event(1, std::to_string(i), 1000 + i) + "\n";
    const run_result pub = run_tool({"publish", relay.url}, {input});
    EXPECT_EQ(pub.status, 1); // three pass, the rest are rate-limited
    EXPECT_NE(pub.out.find("rate-limited:"), std::string::npos);
    // Three events were stored, so the 2 comes from --max-limit and holds even when the query
    // names no limit.
    EXPECT_EQ(req(relay, {}).size(), 2u);
    // A client that asks for 10 is still given 2.
    EXPECT_EQ(req(relay, {"--limit", "10"}).size(), 2u);

    // Two filters in one REQ, over the limit of one: CLOSED.
    nostr_ws *ws = nullptr;
    ASSERT_EQ(nostr_ws_connect(relay.url.c_str(), 5000, &ws), NOSTR_SUCCESS);
    const std::string two = R"(["REQ","s",{},{}])";
    ASSERT_EQ(nostr_ws_send(ws, two.data(), two.size(), 5000), NOSTR_SUCCESS);
    std::string reply;
    ASSERT_EQ(receive_reply(ws, reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply.rfind(R"(["CLOSED","s","blocked:)", 0), 0u) << reply;
    nostr_ws_close(ws);

    // Three connections at a time, whoever they are.
    relay_process small(dir.path("small"), {"--max-connections", "3"});
    // All three are kept alive as variables, because a closed connection would free its place for
    // the fourth.
    raw_ws::client first(port_of(small.url)), second(port_of(small.url)), third(port_of(small.url));
    EXPECT_TRUE(first.ok() && second.ok() && third.ok());
    raw_ws::client fourth(port_of(small.url));
    EXPECT_FALSE(fourth.ok());
    // Two at a time from one address.
    relay_process per_ip(dir.path("per_ip"),
                         {"--max-connections-per-ip", "2", "--ping", "5", "--handshake-timeout",
                          "5", "--message-timeout", "5"});
    raw_ws::client p1(port_of(per_ip.url)), p2(port_of(per_ip.url)), p3(port_of(per_ip.url));
    EXPECT_TRUE(p1.ok() && p2.ok());
    EXPECT_FALSE(p3.ok());
    // A ping of 0 is out of range, so the relay exits with status 2 at once instead of serving;
    // otherwise this call would not return.
    EXPECT_EQ(run_tool({"relay", "serve", "--db", dir.path("x"), "--ping", "0"}).status, 2);
}

TEST_F(RelayTool, EveryAcknowledgedEventSurvivesSigkill) {
    // Three connections keep many EVENTs in flight, so that the relay commits
    // them in groups; it is killed with a round of them unanswered.
    constexpr int connections = 3, per_round = 30;
    // Ids of events some connection saw accepted. These are the promises the relay has made and
    // must have kept after the restart.
    std::set<std::string> acknowledged;
    // Counts sends that succeeded, so the test can tell that both rounds really went out before
    // the kill.
    std::size_t sent = 0;
    {
        relay_process relay(db);
        ASSERT_FALSE(relay.url.empty());
        // Filled with null first, so that each connect has a slot to write its connection into.
        std::vector<nostr_ws *> ws(connections, nullptr);
        for (nostr_ws *&w : ws)
            ASSERT_EQ(nostr_ws_connect(relay.url.c_str(), 5000, &w), NOSTR_SUCCESS);
        auto send_round = [&](int round) {
            for (int c = 0; c < connections; ++c)
                for (int i = 0; i < per_round; ++i) {
                    // The content "round/connection/index", such as "1/2/7", makes every event
                    // different. With equal content and time, two events would have the same id
                    // and count as one.
                    const std::string m =
                        "[\"EVENT\"," +
                        make_event(1,
                                   std::to_string(round) + "/" + std::to_string(c) + "/" +
                                       std::to_string(i),
                                   1000 + i) +
                        "]";
                    // The comparison adds 1 for a send that worked and 0 for one that failed.
                    sent += nostr_ws_send(ws[c], m.data(), m.size(), 5000) == NOSTR_SUCCESS;
                }
        };
        // Answers until `until` events are acknowledged, or none comes for
        // timeout_ms on any connection.
        auto drain = [&](std::size_t until, int timeout_ms) {
            // A pass visits each connection once. The loop goes on while a pass brings at least
            // one message, and ends when the target is reached or a whole pass brings none.
            for (bool more = true; more && acknowledged.size() < until;) {
                more = false;
                for (nostr_ws *w : ws) {
                    char *text = nullptr;
                    std::size_t len = 0;
                    // A time-out and a dead connection are treated alike: go on to the next one.
                    // Connections are waited on in turn, so a quiet pass can take timeout_ms for
                    // each of the three.
                    if (nostr_ws_receive(w, timeout_ms, &text, &len) != NOSTR_SUCCESS) continue;
                    more = true;
                    nostr_message m{};
                    // The AUTH challenge arrives here too. It counts as activity but adds no id,
                    // as only an OK that accepts does.
                    if (nostr_message_parse(text, len, NOSTR_FROM_RELAY, &m) == NOSTR_SUCCESS &&
                        m.type == NOSTR_MESSAGE_OK && m.accepted != 0)
                        acknowledged.insert(m.event_id);
                    // Released whatever the parse gave, which is why m starts out zeroed.
                    nostr_message_release(&m);
                    nostr_ws_free(text);
                }
            }
        };
        send_round(0);
        drain(connections * per_round, 5000);
        // 3 connections with 30 events each: all 90 must be acknowledged before the second round,
        // so that the relay is known to be working when it is killed.
        ASSERT_EQ(acknowledged.size(), std::size_t{connections * per_round});
        send_round(1);
        // SIGKILL cannot be caught, so the relay gets no chance to flush or close its store. What
        // survives is what had been committed by then.
        relay.process->signal(SIGKILL);
        // SIZE_MAX is never reached, so this runs until the connections fall silent. Answers
        // already on their way when the relay died are promises too and have to be collected.
        drain(SIZE_MAX, 2000);
        for (nostr_ws *w : ws)
            nostr_ws_close(w);
    }
    // 2 rounds of 3 times 30 make 180. This is checked outside the block, after the first relay
    // object is gone and the store is free to be opened again.
    ASSERT_EQ(sent, std::size_t{2 * connections * per_round});
    // The limit is raised above the 180 events that could be stored, since a query cut short would
    // look like lost events.
    relay_process again(db, {"--max-limit", "1000"});
    ASSERT_FALSE(again.url.empty());
    const std::set<std::string> stored = req_ids(again, {});
    // Checked in one direction only: an event may be stored without its answer having reached the
    // client, but not the other way round.
    for (const std::string &id : acknowledged)
        EXPECT_EQ(stored.count(id), 1u) << id;
    // The store takes new events after the crash.
    EXPECT_EQ(run_tool({"publish", again.url}, {make_event(1, "after", 5000) + "\n"}).status, 0);
}

TEST_F(RelayTool, HostileClientsAreRefusedAndOthersGoOn) {
    relay_process relay(db, {"--max-message", "1000"});
    // Sends one message and waits for its reply. A lambda that returns a value cannot use ASSERT,
    // so a failed send comes back as -5 and trips the ASSERT at the caller.
    auto exchange = [&](nostr_ws *ws, const std::string &msg, std::string &reply) {
        if (nostr_ws_send(ws, msg.data(), msg.size(), 5000) != NOSTR_SUCCESS) return -5;
        return receive_reply(ws, reply);
    };
    nostr_ws *ws = nullptr;
    ASSERT_EQ(nostr_ws_connect(relay.url.c_str(), 5000, &ws), NOSTR_SUCCESS);
    std::string reply;
    // With no readable JSON there is no subscription id to answer under, so the refusal is a
    // NOTICE.
    ASSERT_EQ(exchange(ws, "[\"REQ\", not json", reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply.rfind(R"(["NOTICE","invalid:)", 0), 0u) << reply;
    // A refused REQ or COUNT is closed under its own subscription id.
    ASSERT_EQ(exchange(ws, R"(["REQ","k",{"kinds":[65536]}])", reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply.rfind(R"(["CLOSED","k","invalid: \"kinds\")", 0), 0u) << reply;
    // An author is 64 hex digits; "abc" is too short.
    ASSERT_EQ(exchange(ws, R"(["COUNT","n",{"authors":["abc"]}])", reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply.rfind(R"(["CLOSED","n","invalid: \"authors\")", 0), 0u) << reply;
    // The content is changed after signing, so the event no longer matches its id and signature.
    const std::string bad_sig = with_member(make_event(1, "x", 1000), "content", "\"changed\"");
    ASSERT_EQ(exchange(ws, "[\"EVENT\"," + bad_sig + "]", reply), NOSTR_SUCCESS);
    EXPECT_NE(reply.find("false,\"invalid:"), std::string::npos) << reply;
    ASSERT_EQ(exchange(ws, R"(["REQ","s",{}])", reply), NOSTR_SUCCESS);
    // EOSE as the first reply, with no EVENT ahead of it, shows that the altered event was not
    // stored. It also shows that the connection is still served after four refusals.
    EXPECT_EQ(reply, R"(["EOSE","s"])");
    // A message over the limit is refused, and the connection kept.
    ASSERT_EQ(exchange(ws, "[\"NOTICE\",\"" + std::string(5000, 'a') + "\"]", reply),
              NOSTR_SUCCESS);
    EXPECT_EQ(reply.rfind(R"(["NOTICE","invalid: the message is over)", 0), 0u) << reply;
    ASSERT_EQ(exchange(ws, R"(["REQ","t",{}])", reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply, R"(["EOSE","t"])");
    nostr_ws_close(ws);
    EXPECT_TRUE(req(relay, {}).empty());
    // The tool reports such a refusal at once, rather than sending again
    // until its time-out.
    const auto start = std::chrono::steady_clock::now();
    // The content of 2000 bytes alone is over the limit of 1000. Given 60 seconds, a tool that
    // kept retrying would run past the 30 allowed below.
    const run_result large = run_tool({"publish", "--timeout", "60", relay.url},
                                      {make_event(1, std::string(2000, 'x'), 1000) + "\n"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(large.status, 1) << large.err;
    EXPECT_NE(large.out.find("\"accepted\":false,\"message\":\"invalid: the message is over"),
              std::string::npos)
        << large.out;
}

// The relay must hang up on, or stop reading from, a client whose replies pile up, and must not
// hold the replies in memory without bound.
TEST_F(RelayTool, AClientThatNeverReadsIsLetGoWithoutBufferingForIt) {
    relay_process relay(db);
    std::string input;
    // 40 events of about 60,000 bytes make the 2.4 MB that each REQ will ask for. The number at
    // the end keeps them distinct.
    for (int i = 0; i < 40; ++i)
        input += make_event(1, std::string(60000, 'x') + std::to_string(i), 1000 + i) + "\n";
    ASSERT_EQ(run_tool({"publish", relay.url}, {input}).status, 0);
    raw_ws::client flood(port_of(relay.url));
    ASSERT_TRUE(flood.ok());
    // Each REQ asks for 2.4 MB; 200 of them would be 480 MB if the relay kept
    // them all for a reader that never comes.
    int sent = 0;
    // Stops early when a send fails, which is what happens once the relay has closed the
    // connection.
    while (sent < 200 && flood.send_text(R"(["REQ","s",{}])"))
        ++sent;
    // Only now read: what arrives before the relay hung up is bounded.
    std::size_t received = 0;
    char buffer[65536];
    for (;;) {
        pollfd p{flood.fd(), POLLIN, 0};
        // Five seconds of silence ends the reading as well, so the test does not depend on seeing
        // the connection closed.
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = read(flood.fd(), buffer, sizeof buffer);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    // 64 MiB is 67,108,864 bytes, about 27 of the 200 replies. The bound is generous because the
    // socket buffers on both sides hold data as well.
    EXPECT_LT(received, 64u << 20);
    // The relay serves others all along.
    EXPECT_EQ(req(relay, {"--limit", "1"}).size(), 1u);
}

// Two loads on one relay: more REQs on a connection than it may have open, then a thousand
// connections that send nothing, after which a new client must still be served.
TEST_F(RelayTool, AFloodOfReqsAndAThousandIdleConnections) {
    // The soft limit on open files is raised to the hard one. This comes before the relay starts,
    // because a child process inherits the limit and needs a descriptor for each connection, just
    // as this process does for its end.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 2200) GTEST_SKIP() << "needs 2200 descriptors";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    relay_process relay(db, {"--max-subscriptions", "20", "--max-connections-per-ip", "2000",
                             "--request-rate", "1000"});
    ASSERT_EQ(run_tool({"publish", relay.url}, {make_event(1, "x", 1000) + "\n"}).status, 0);

    // 100 REQs on one connection: 20 open subscriptions, the rest CLOSED.
    nostr_ws *ws = nullptr;
    ASSERT_EQ(nostr_ws_connect(relay.url.c_str(), 5000, &ws), NOSTR_SUCCESS);
    // Each REQ has its own id, s0 to s99. Reusing an id would replace a subscription instead of
    // opening another.
    for (int i = 0; i < 100; ++i) {
        const std::string r = R"(["REQ","s)" + std::to_string(i) + R"(",{}])";
        ASSERT_EQ(nostr_ws_send(ws, r.data(), r.size(), 5000), NOSTR_SUCCESS);
    }
    int events = 0, eose = 0, closed = 0;
    // 20 open subscriptions bring one EVENT and one EOSE each, and 80 are closed: 20 + 20 + 80 =
    // 120. A message of another sort is not counted, so a missing answer ends in a receive
    // time-out.
    while (events + eose + closed < 120) {
        std::string m;
        ASSERT_EQ(receive_reply(ws, m), NOSTR_SUCCESS);
        events += m.rfind("[\"EVENT\"", 0) == 0;
        eose += m.rfind("[\"EOSE\"", 0) == 0;
        // Searched for anywhere in the message, because the subscription id that comes before it
        // varies.
        closed += m.find("\"blocked: too many subscriptions\"") != std::string::npos;
    }
    EXPECT_EQ(events, 20);
    EXPECT_EQ(eose, 20);
    EXPECT_EQ(closed, 80);
    nostr_ws_close(ws);

    // Keeps the clients alive, and so their connections open, until the end of the test.
    std::vector<std::unique_ptr<raw_ws::client>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<raw_ws::client>(port_of(relay.url)));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    // A new connection next to the thousand idle ones, through the whole tool.
    EXPECT_EQ(req(relay, {}).size(), 1u);
}

TEST_F(RelayTool, CountAndTheInformationDocument) {
    relay_process relay(db, {"--max-subscriptions", "7"});
    std::string input;
    // i % 2 runs 0, 1, 0, so the kinds are 1, 2, 1: two events of kind 1 and one of kind 2.
    for (int i = 0; i < 3; ++i)
        input += make_event(1 + i % 2, "c", 1000 + i) + "\n";
    ASSERT_EQ(run_tool({"publish", relay.url}, {input}).status, 0);
    nostr_ws *ws = nullptr;
    ASSERT_EQ(nostr_ws_connect(relay.url.c_str(), 5000, &ws), NOSTR_SUCCESS);
    // Kind 1 is asked for twice. Adding up the filters would give 2 + 1 + 2 = 5; the answer 3
    // shows that an event matching several filters counts once.
    const std::string count = R"(["COUNT","c",{"kinds":[1]},{"kinds":[2]},{"kinds":[1]}])";
    ASSERT_EQ(nostr_ws_send(ws, count.data(), count.size(), 5000), NOSTR_SUCCESS);
    std::string reply;
    ASSERT_EQ(receive_reply(ws, reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply, R"(["COUNT","c",{"count":3}])");
    // Nothing more comes: a receive times out and the connection stays open.
    EXPECT_EQ(receive_reply(ws, reply, 100), 1);
    nostr_ws_close(ws);

    // The NIP-11 document, over plain HTTP with the Accept header.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_of(relay.url)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Without the WebSocket upgrade headers, this Accept value is what asks for the information
    // document on the relay's own port.
    const std::string get =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/nostr+json\r\n\r\n";
    ASSERT_EQ(write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    std::string response;
    char buffer[4096];
    // A response can arrive in pieces, so they are collected until the closing braces show up, the
    // relay closes, or two seconds pass without data.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
        if (response.find("}}") != std::string::npos) break;
    }
    close(fd);
    EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
    // The blank line that ends the headers; the JSON starts 4 bytes after this position.
    const std::size_t body = response.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    auto doc = parse(response.substr(body + 4));
    ASSERT_TRUE(doc);
    // If "limitation" is missing this is null, which cJSON passes on as "not a number", so the
    // check below fails instead of crashing.
    const cJSON *limits = cJSON_GetObjectItemCaseSensitive(doc.get(), "limitation");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(limits, "max_subscriptions")),
              7);
}

// The relays hold a and b, and b and c, so b arrives twice and must be handed out once. The third
// address has no listener, and its failure must not spoil the events from the others.
TEST_F(RelayTool, CppQueryGathersValidEventsOnceFromEveryRelay) {
    relay_process one(dir.path("one"));
    relay_process two(dir.path("two"));
    const std::string a = make_event(1, "a", 1000);
    const std::string b = make_event(1, "b", 2000);
    const std::string c = make_event(2, "c", 3000);
    ASSERT_EQ(run_tool({"publish", one.url}, {a + "\n" + b + "\n"}).status, 0);
    ASSERT_EQ(run_tool({"publish", two.url}, {b + "\n" + c + "\n"}).status, 0);
    auto filters = parse(R"([{"kinds":[1,2]}])");
    const auto start = std::chrono::steady_clock::now();
    const nostr::query_outcome got = nostr::query({one.url, two.url, "ws://127.0.0.1:1"},
                                                  filters.get(), std::chrono::seconds(2));
    // The relay that is not there is tried again until the time-out, not after.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    std::set<std::string> ids;
    for (const nostr::event &e : got.events)
        ids.insert(std::string(e.id()));
    // The size catches an event returned twice, which the set of ids below cannot.
    EXPECT_EQ(got.events.size(), 3u);
    EXPECT_EQ(ids, (std::set<std::string>{id_of(a), id_of(b), id_of(c)}));
    EXPECT_EQ(got.dropped, 0u);
    ASSERT_EQ(got.failed.size(), 1u);
    EXPECT_EQ(got.failed[0].first, "ws://127.0.0.1:1");
    EXPECT_EQ(got.failed[0].second.code(), NOSTR_ERROR_NETWORK_FAILED);

    auto ws = nostr::websocket::connect(one.url, std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    // Closing a subscription that does not exist draws no answer. The one message to receive is
    // therefore the opening challenge, and the next receive times out.
    EXPECT_TRUE(ws->send(R"(["CLOSE","none"])", std::chrono::seconds(5)));
    EXPECT_EQ(ws->receive(std::chrono::seconds(5)).text.rfind("[\"AUTH\",", 0), 0u);
    EXPECT_TRUE(ws->receive(std::chrono::milliseconds(50)).timed_out);
    // The scheme is checked before any connecting is done, so the error is about the input and not
    // the network.
    EXPECT_EQ(nostr::websocket::connect("ftp://x", std::chrono::seconds(1)).status().code(),
              NOSTR_ERROR_INVALID_INPUT);
}

// The same relay is tried without a key, with one from a file, with one from the environment, and
// through the library's query.
TEST_F(RelayTool, AnAuthRequiredRelayServesClientsThatAuthenticate) {
    relay_process relay(db, {"--auth-required"});
    const std::string key = dir.write("key", nip06_vectors()[0].private_key);
    const std::string e = make_event(1, "for members", 1000);
    const run_result refused = run_tool({"publish", relay.url}, {e + "\n"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("\"accepted\":false,\"message\":\"auth-required:"),
              std::string::npos)
        << refused.out;
    // The very event refused above: what changed is that the connection now authenticates with the
    // key.
    const run_result accepted = run_tool({"publish", "--sec-file", key, relay.url}, {e + "\n"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_NE(accepted.out.find("\"accepted\":true"), std::string::npos) << accepted.out;

    const run_result closed = run_tool({"req", relay.url});
    // A subscription the relay closes is a failure of the query, not an empty result, so it must
    // not exit with 0.
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(
        closed.err.rfind("nostr req: " + relay.url + ": subscription closed: auth-required:", 0),
        0u)
        << closed.err;
    EXPECT_EQ(req_ids(relay, {"--sec-file", key}), std::set<std::string>{id_of(e)});
    run_options from_env;
    // The key comes from the environment here, with no option on the command line.
    from_env.env = {{"NOSTR_SECRET_KEY", nip06_vectors()[0].private_key}};
    const run_result env = run_tool({"req", relay.url}, from_env);
    EXPECT_EQ(env.status, 0) << env.err;
    EXPECT_EQ(lines_of(env.out).size(), 1u);
    // nostr event answers with the key it signs with.
    const run_result made = run_tool({"event", "--content", "x", "--sec-file", key, relay.url});
    EXPECT_EQ(made.status, 0) << made.err;

    // A different key from the one that signed the events: authenticating is enough to read them,
    // whoever wrote them.
    std::vector<unsigned char> secret = from_hex_text(nip06_vectors()[1].private_key);
    const std::optional<nostr::signer> other =
        nostr::signer::from(nostr::span32(secret.data(), 32));
    ASSERT_TRUE(other);
    nostr::client_options options;
    // Only a pointer is stored, so the signer has to outlive the queries that use these options.
    options.auth = &*other;
    auto filters = parse(R"([{"kinds":[1]}])");
    // The two are "for members" and the one "nostr event" has just published.
    EXPECT_EQ(
        nostr::query({relay.url}, filters.get(), std::chrono::seconds(5), options).events.size(),
        2u);
    // The same query without a signer: the relay is listed as failed, so the caller can tell a
    // refusal from having no events.
    const nostr::query_outcome without =
        nostr::query({relay.url}, filters.get(), std::chrono::seconds(5));
    ASSERT_EQ(without.failed.size(), 1u);
    EXPECT_EQ(without.failed[0].second.code(), NOSTR_ERROR_INVALID_INPUT);
}

// Runs the relay inside this process through the library. One connection is used for the whole
// table of AUTH events, each wrong in a single respect.
TEST(RelayAuth, TheRelayAcceptsOnlyAnAuthEventForItsChallengeAndName) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    scratch_dir dir;
    const std::string db = dir.path("db");
    nostr_relay_options o{};
    o.db_dir = db.c_str();
    o.auth_required = 1;
    nostr_relay *started = nullptr;
    ASSERT_EQ(nostr_relay_start(&o, &started), NOSTR_SUCCESS);
    // Stops the relay however the test ends, including a return from a failed ASSERT. As it is
    // declared after dir, it is destroyed first, so the relay is down before its directory goes.
    const std::unique_ptr<nostr_relay, decltype(&nostr_relay_stop)> relay(started,
                                                                          &nostr_relay_stop);
    // No port was set in the options, so the one in use has to be asked for.
    const std::string port = std::to_string(nostr_relay_port(started));
    const std::string url = "ws://127.0.0.1:" + port;
    auto ws = nostr::websocket::connect(url, std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    // Waits for one message and parses it as sent by a relay. Unlike receive_reply it does not
    // skip AUTH, because here the challenges are under test.
    auto next = [&ws] {
        return nostr::message::parse(ws->receive(std::chrono::seconds(5)).text,
                                     nostr::sender::relay);
    };
    const nostr::message hello = next();
    ASSERT_EQ(hello.type(), nostr::message_type::auth);
    const std::string challenge(hello.text());
    EXPECT_EQ(challenge.size(), 32u);
    ASSERT_TRUE(ws->send(R"(["REQ","s",{}])", std::chrono::seconds(5)));
    const nostr::message refused = next();
    EXPECT_EQ(refused.type(), nostr::message_type::closed);
    EXPECT_EQ(refused.reason(), nostr::reason::auth_required);
    EXPECT_EQ(next().text(), challenge); // sent again with the refusal

    std::vector<unsigned char> secret = from_hex_text(nip06_vectors()[0].private_key);
    const std::optional<nostr::signer> key = nostr::signer::from(nostr::span32(secret.data(), 32));
    ASSERT_TRUE(key);
    const std::time_t now = std::time(nullptr);
    // A row says how to build the AUTH event and whether it should pass. The times, 540 seconds
    // accepted and 660 refused in either direction, sit on both sides of ten minutes.
    struct auth_case {
        const char *name;
        int kind;
        std::string relay_tag, challenge_tag; // "" leaves the tag out
        std::time_t created_at;
        // tampered means the content is replaced after signing, so the id and signature no longer
        // fit.
        bool tampered, accepted;
    } cases[] = {
        {"another kind", 1, url, challenge, now, false, false},
        {"another challenge", 22242, url, challenge + "0", now, false, false},
        {"no challenge", 22242, url, "", now, false, false},
        {"no relay", 22242, "", challenge, now, false, false},
        {"another port", 22242, "ws://127.0.0.1:1", challenge, now, false, false},
        {"another host", 22242, "ws://relay.example.com:" + port, challenge, now, false, false},
        {"eleven minutes old", 22242, url, challenge, now - 660, false, false},
        {"eleven minutes ahead", 22242, url, challenge, now + 660, false, false},
        {"changed after signing", 22242, url, challenge, now, true, false},
        {"nine minutes old, URL with a slash", 22242, url + "/", challenge, now - 540, false, true},
    };
    // The accepted row must come last, since it authenticates the connection for good. All rows
    // can use the first challenge, because no request is refused between them and so no new
    // challenge is sent.
    for (const auth_case &c : cases) {
        SCOPED_TRACE(c.name);
        nostr::tag_builder tags;
        if (!c.relay_tag.empty()) tags.add({"relay", c.relay_tag});
        if (!c.challenge_tag.empty()) tags.add({"challenge", c.challenge_tag});
        std::optional<nostr::event> e = key->create_event(c.kind, "", tags, c.created_at);
        ASSERT_TRUE(e);
        // The event is meant to be read-only once signed. The const is cast away to alter the tree
        // in place, leaving the id and signature as they were.
        cJSON *tree = const_cast<cJSON *>(e->get());
        if (c.tampered)
            cJSON_ReplaceItemInObjectCaseSensitive(tree, "content", cJSON_CreateString("x"));
        ASSERT_TRUE(ws->send(nostr::to_relay::auth(e->get()).view(), std::chrono::seconds(5)));
        const nostr::message ok = next();
        ASSERT_EQ(ok.type(), nostr::message_type::ok);
        // The answer must name this event, which shows that replies and table rows have not
        // slipped out of step.
        EXPECT_EQ(ok.event_id(), e->id());
        EXPECT_EQ(ok.accepted(), c.accepted) << ok.text();
        // A bad AUTH is "invalid" and not "auth-required", so a client can tell a faulty event
        // from a missing one.
        EXPECT_EQ(ok.reason(), c.accepted ? nostr::reason::none : nostr::reason::invalid);
    }
    // Authenticated now: the REQ is served.
    ASSERT_TRUE(ws->send(R"(["REQ","s",{}])", std::chrono::seconds(5)));
    // The same REQ that was refused at the start; the store is empty, so EOSE comes straight away.
    EXPECT_EQ(next().type(), nostr::message_type::eose);
}

TEST(RelayAuth, EachAuthRequiredRefusalComesWithAChallenge) {
    // For clients that miss or ignore the challenge sent as the connection
    // opens: the refusal brings it again, a fresh one once an AUTH used it.
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    scratch_dir dir;
    const std::string db = dir.path("db");
    nostr_relay_options o{};
    o.db_dir = db.c_str();
    o.auth_required = 1;
    nostr_relay *started = nullptr;
    ASSERT_EQ(nostr_relay_start(&o, &started), NOSTR_SUCCESS);
    const std::unique_ptr<nostr_relay, decltype(&nostr_relay_stop)> relay(started,
                                                                          &nostr_relay_stop);
    const std::string url = "ws://127.0.0.1:" + std::to_string(nostr_relay_port(started));
    auto ws = nostr::websocket::connect(url, std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    auto next = [&ws] {
        return nostr::message::parse(ws->receive(std::chrono::seconds(5)).text,
                                     nostr::sender::relay);
    };
    // Returns nothing, so ASSERT may be used inside. A failure leaves only this lambda, and the
    // test goes on to the next line.
    auto send = [&ws](std::string_view text) {
        ASSERT_TRUE(ws->send(text, std::chrono::seconds(5)));
    };
    const std::string first(next().text());
    std::vector<unsigned char> secret = from_hex_text(nip06_vectors()[0].private_key);
    const std::optional<nostr::signer> key = nostr::signer::from(nostr::span32(secret.data(), 32));
    ASSERT_TRUE(key);
    // Signs an AUTH for the given challenge and relay, sends it, and returns whether the relay
    // accepted it. It expects the OK to be the next message, so earlier replies must have been
    // read first.
    auto auth = [&](const std::string &challenge, const std::string &relay_url) {
        nostr::tag_builder tags;
        tags.add({"relay", relay_url});
        tags.add({"challenge", challenge});
        std::optional<nostr::event> e = key->create_event(22242, "", tags, std::time(nullptr));
        EXPECT_TRUE(e);
        send(nostr::to_relay::auth(e->get()).view());
        const nostr::message ok = next();
        EXPECT_EQ(ok.type(), nostr::message_type::ok);
        return ok.accepted();
    };
    // Each refusal, then the challenge; the same one while it is unused.
    send(R"(["REQ","s",{}])");
    EXPECT_EQ(next().reason(), nostr::reason::auth_required);
    nostr::message again = next();
    EXPECT_EQ(again.type(), nostr::message_type::auth);
    EXPECT_EQ(again.text(), first);
    // An EVENT is refused by an OK and a REQ or COUNT by a CLOSED, but the reason and the
    // challenge that follows must be the same for all three.
    send("[\"EVENT\"," + make_event(1, "x", 1000) + "]");
    EXPECT_EQ(next().reason(), nostr::reason::auth_required);
    again = next();
    EXPECT_EQ(again.type(), nostr::message_type::auth);
    EXPECT_EQ(again.text(), first);
    send(R"(["COUNT","c",{}])");
    EXPECT_EQ(next().reason(), nostr::reason::auth_required);
    EXPECT_EQ(next().text(), first);
    // An AUTH that names it (refused here, for its relay tag) spends it.
    EXPECT_FALSE(auth(first, "ws://elsewhere.example"));
    // The failed AUTH brings no new challenge by itself; it takes another refused request to get
    // one.
    send(R"(["REQ","s",{}])");
    EXPECT_EQ(next().reason(), nostr::reason::auth_required);
    again = next();
    EXPECT_EQ(again.type(), nostr::message_type::auth);
    const std::string fresh(again.text());
    EXPECT_EQ(fresh.size(), 32u);
    EXPECT_NE(fresh, first);
    // The fresh challenge replaces the old one.
    EXPECT_FALSE(auth(first, url));
    // The attempt just before named the old challenge, so the fresh one is still unused.
    EXPECT_TRUE(auth(fresh, url));
    send(R"(["REQ","s",{}])");
    EXPECT_EQ(next().type(), nostr::message_type::eose);
}

// A streaming client and a publisher both stay connected while the relay is stopped and started
// again on the same port and store.
TEST_F(RelayTool, StreamAndPublishCarryOnAcrossARelayRestart) {
    const std::string before = make_event(1, "before", 1000);
    const std::string live = make_event(1, "live", 1500);
    const std::string after = make_event(1, "after", 2000);
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto first = std::make_unique<relay_process>(db);
    // A copy, as the relay object it comes from is gone before the last use.
    const std::string url = first->url;
    ASSERT_EQ(run_tool({"publish", url}, {before + "\n"}).status, 0);
    child stream({"req", "--stream", url});
    // Seeing the stored event shows that the stream is connected before anything live is
    // published.
    EXPECT_EQ(id_of(stream.line()), id_of(before));
    // Unlike a run of "nostr publish", this object keeps its connection between calls, so the
    // restart happens under it.
    nostr::publisher publisher({url});
    auto sent = publisher.publish(parse(live).get(), std::chrono::seconds(5));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].accepted) << sent[0].text;
    EXPECT_EQ(id_of(stream.line()), id_of(live));

    first->process->signal(SIGTERM);
    // The old process must be gone before the new one can take over its port and its store.
    first->process->wait();
    first.reset();
    // The listen option wants host and port only, so the scheme is cut off the front.
    relay_process second(db, {}, url.substr(std::string("ws://").size()));
    ASSERT_EQ(second.url, url);
    // The publisher's connection is gone: it connects again and sends again.
    sent = publisher.publish(parse(after).get(), std::chrono::seconds(5));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].error.ok()) << sent[0].text;
    EXPECT_TRUE(sent[0].accepted) << sent[0].text;
    // So does the stream, with the events it had not printed yet, and none twice.
    EXPECT_EQ(id_of(stream.line()), id_of(after));
    // Half a second without a line. After reconnecting, the stream asks again for stored events,
    // and "before" and "live" must not be printed a second time.
    EXPECT_EQ(stream.line(500), "");
}

// Nothing is expected to listen on port 1, so connections are refused at once. The retries in the
// tool and the publisher must still end with their time-outs.
TEST(RelayClient, UnreachableRelaysFailQuickly) {
    nostr_ws *ws = nullptr;
    EXPECT_EQ(nostr_ws_connect("ws://127.0.0.1:1/", 2000, &ws), NOSTR_ERROR_NETWORK_FAILED);
    EXPECT_EQ(nostr_ws_connect("http://127.0.0.1:1/", 2000, &ws), NOSTR_ERROR_INVALID_INPUT);
    // Neither failure may leave a handle behind, as the caller would have nothing to close.
    EXPECT_EQ(ws, nullptr);
    // Tried again and again, within the time-out, and then one line.
    auto start = std::chrono::steady_clock::now();
    const run_result r = run_tool({"req", "--timeout", "1", "ws://127.0.0.1:1"});
    EXPECT_EQ(r.status, 2);
    // The whole error output is compared, so a message for each retry would fail here.
    EXPECT_EQ(r.err, "nostr req: ws://127.0.0.1:1: cannot connect\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const run_result p =
        run_tool({"publish", "--timeout", "1", "ws://127.0.0.1:1"}, {make_event(1, "x", 1) + "\n"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "nostr publish: ws://127.0.0.1:1: cannot connect\n");
    nostr::publisher publisher({"ws://127.0.0.1:1"});
    const auto answers =
        publisher.publish(parse(make_event(1, "x", 1)).get(), std::chrono::milliseconds(500));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error.code(), NOSTR_ERROR_NETWORK_FAILED);
    // No connection was made, so none may be counted as live after the failed publish.
    EXPECT_EQ(publisher.live(), 0u);
    // A listener that never answers the upgrade: a time-out, not a hang.
    scratch_dir dir;
    relay_process relay(dir.path("db"));
    // The system still completes TCP connections to a stopped process that is listening, so
    // connect succeeds while the upgrade request goes unanswered.
    relay.process->signal(SIGSTOP);
    // Sending the signal does not stop the process at once. Without this wait the relay might
    // still answer the upgrade.
    relay.process->wait_stopped();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(nostr_ws_connect(relay.url.c_str(), 300, &ws), NOSTR_ERROR_NETWORK_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Lets the relay run again before it is cleaned up: a stopped process does not act on signals
    // such as SIGTERM until it is continued.
    relay.process->signal(SIGCONT);
}

// Some limits come from the file alone, and max-limit is set in both places to show which one
// wins.
TEST_F(RelayTool, LimitsFromTheConfigurationFileHold) {
    const std::string file =
        dir.write("relay.toml", "max-filters = 2\nmax-limit = 1\nrate = 100\n");
    relay_process relay(db, {"--config", file, "--max-limit", "2"});
    ASSERT_FALSE(relay.url.empty());
    std::string input;
    for (int i = 0; i < 3; ++i)
        input += make_event(1, std::to_string(i), 1000 + i) + "\n";
    const run_result pub = run_tool({"publish", relay.url}, {input});
    ASSERT_EQ(pub.status, 0) << pub.err;
    EXPECT_EQ(req(relay, {"--limit", "10"}).size(), 2u); // the command line's max-limit

    nostr_ws *ws = nullptr;
    ASSERT_EQ(nostr_ws_connect(relay.url.c_str(), 5000, &ws), NOSTR_SUCCESS);
    std::string reply;
    // One filter more than the file's limit of 2.
    const std::string three = R"(["REQ","three",{},{},{}])";
    ASSERT_EQ(nostr_ws_send(ws, three.data(), three.size(), 5000), NOSTR_SUCCESS);
    ASSERT_EQ(receive_reply(ws, reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply.rfind(R"(["CLOSED","three","blocked:)", 0), 0u) << reply;
    // Exactly at the limit, so it is served. Nothing stored has kind 7 or 8, which makes EOSE the
    // first reply.
    const std::string two = R"(["REQ","two",{"kinds":[7]},{"kinds":[8]}])";
    ASSERT_EQ(nostr_ws_send(ws, two.data(), two.size(), 5000), NOSTR_SUCCESS);
    ASSERT_EQ(receive_reply(ws, reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply, R"(["EOSE","two"])");
    nostr_ws_close(ws);
}

// The file is rewritten while the relay runs. The name in the information document shows from
// outside when the new settings have taken hold.
TEST_F(RelayTool, SighupReadsTheConfigurationFileAgain) {
    const std::string file = dir.write("relay.toml", "max-filters = 2\nname = \"before\"\n");
    relay_process relay(dir.path("db"), {"--config", file});
    ASSERT_FALSE(relay.url.empty());
    // Makes a new HTTP request on every call, so it gives the name in force at that moment. A
    // missing name gives an empty string, which matches neither value the test waits for.
    const auto name = [&] {
        const auto document =
            parse(tool_test::exchange(port_of(relay.url), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                          "Accept: application/nostr+json\r\n\r\n")
                      .body);
        const char *n =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), "name"));
        return std::string(n != nullptr ? n : "");
    };
    ASSERT_EQ(name(), "before");
    dir.write("relay.toml", "max-filters = 1\nname = \"after\"\ndeny-kind = [7]\n");
    relay.process->signal(SIGHUP);
    // The signal is taken some time after kill returns.
    for (int i = 0; i < 250 && name() != "after"; ++i)
        usleep(20000);
    // The loop above polls 250 times at 20 ms, at least 5 seconds, and may end without success, so
    // the result is checked here.
    EXPECT_EQ(name(), "after");
    nostr_ws *ws = nullptr;
    ASSERT_EQ(nostr_ws_connect(relay.url.c_str(), 5000, &ws), NOSTR_SUCCESS);
    std::string reply;
    // Two filters were within the first file's limit and are over the new one, so the refusal
    // proves that limits are reloaded along with the name.
    const std::string two = R"(["REQ","two",{"kinds":[1]},{"kinds":[2]}])";
    ASSERT_EQ(nostr_ws_send(ws, two.data(), two.size(), 5000), NOSTR_SUCCESS);
    ASSERT_EQ(receive_reply(ws, reply), NOSTR_SUCCESS);
    EXPECT_EQ(reply.rfind(R"(["CLOSED","two","blocked:)", 0), 0u) << reply;
    // Kind 7 is on the deny list that only the second file has. The event itself is valid, so the
    // refusal is "blocked" and not "invalid".
    const std::string reaction = "[\"EVENT\"," + make_event(7, "+") + "]";
    ASSERT_EQ(nostr_ws_send(ws, reaction.data(), reaction.size(), 5000), NOSTR_SUCCESS);
    ASSERT_EQ(receive_reply(ws, reply), NOSTR_SUCCESS);
    EXPECT_NE(reply.find("false,\"blocked:"), std::string::npos) << reply;
    nostr_ws_close(ws);
    // A file that no longer reads is reported, and the relay goes on as it was.
    dir.write("relay.toml", "max-filters = [\n");
    relay.process->signal(SIGHUP);
    // With the settings expected to stay the same there is nothing to poll for, so the relay is
    // simply given time to take the signal.
    usleep(200000);
    // An answer at all shows that the relay is still running, and the old name that it kept its
    // last good settings.
    EXPECT_EQ(name(), "after");
}

} // namespace
