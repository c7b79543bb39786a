// The relay's EVENT path: a group stored in one transaction gives each event
// the answer it has alone, the pipeline answers every event of a burst in
// each connection's order, and the embedded relay answers pipelined EVENTs of
// several connections while it commits many in one go.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "disk_sync.hpp"
#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "relay/ingest.hpp"
#include "relay/store.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using nostr::detail::json_ptr;
using nostr::detail::relay::put_item;
using nostr::detail::relay::put_result;
using nostr::detail::relay::store;

// An event as the store sees it (the store does not check signatures).
std::string stored_event(char id, int kind, long created_at, const std::string &tags = "[]") {
    // The id is one character repeated 64 times, so ids sort as their characters do. The author is
    // the same throughout, which leaves kind and d tag to decide whether two events compete for
    // one place.
    return R"({"id":")" + std::string(64, id) + R"(","pubkey":")" + std::string(64, 'b') +
           R"(","created_at":)" + std::to_string(created_at) + R"(,"kind":)" +
           std::to_string(kind) + R"(,"tags":)" + tags + R"(,"content":"","sig":")" +
           std::string(128, 'c') + "\"}";
}

std::string id_of_event(const std::string &event) {
    // Also used on events the relay is expected to refuse, whose id it still has to name. The id
    // must be there as a string, since a null from cJSON cannot become a std::string.
    json_ptr tree = parse(event);
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree.get(), "id"));
}

std::vector<std::string> everything(store &s) {
    // An empty filter matches everything, up to the 1000 events asked for; a test that stores more
    // would be cut short. The callback copies each text, and the store's own order is kept, so two
    // stores can be compared whole.
    json_ptr all(cJSON_Parse("{}"));
    std::vector<std::string> out;
    EXPECT_TRUE(s.query(all.get(), 1000, [&](std::string_view t) { out.emplace_back(t); }));
    return out;
}

TEST(RelayStore, AGroupGivesEachEventTheAnswerItHasAloneInOneCommit) {
    // Two addresses of the same author and kind 30023. Events with d_x compete with each other but
    // not with those of d_y.
    const std::string d_x = R"([["d","x"]])", d_y = R"([["d","y"]])";
    // The rows build on each other: want is the answer given everything above it. At the tie of
    // created_at 3000, '9' comes first and is stored, '7' replaces it as the lower id, and '8'
    // then loses to '7'. Moving a row changes the answers below it.
    struct row {
        std::string text;
        put_result want;
    } rows[] = {
        {stored_event('0', 1, 100), put_result::duplicate}, // stored before the group
        {stored_event('1', 1, 100), put_result::stored},
        {stored_event('1', 1, 100), put_result::duplicate}, // twice in the group
        {stored_event('2', 0, 1000), put_result::stored},
        {stored_event('3', 0, 2000), put_result::stored}, // replaces '2'
        {stored_event('2', 0, 1000), put_result::older},  // replaced, and older than '3'
        {stored_event('4', 0, 500), put_result::older},
        {stored_event('5', 30023, 2000, d_x), put_result::stored},
        {stored_event('6', 30023, 1000, d_x), put_result::older},
        {stored_event('9', 30023, 3000, d_y), put_result::stored},
        {stored_event('7', 30023, 3000, d_y), put_result::stored}, // the lower id wins a tie
        {stored_event('8', 30023, 3000, d_y), put_result::older},
        {stored_event('a', 1, 50), put_result::stored},
    };
    // trees owns the parsed events, while items holds raw pointers to them, so trees has to live
    // until the last put.
    std::vector<json_ptr> trees;
    std::vector<put_item> items;
    for (const row &r : rows)
        trees.emplace_back(cJSON_Parse(r.text.c_str()));
    // Starts at 1 because row 0 is put into both stores beforehand. This shifts the indexes:
    // items[i - 1] belongs to rows[i].
    for (std::size_t i = 1; i < std::size(rows); ++i)
        items.push_back({trees[i].get(), rows[i].text});

    scratch_dir dir;
    // grouped takes the rows in one put_all, alone takes the same rows one put at a time and
    // serves as the reference.
    store grouped, alone;
    ASSERT_TRUE(grouped.open(dir.path("grouped"), 16u << 20));
    ASSERT_TRUE(alone.open(dir.path("alone"), 16u << 20));
    const std::string first = stored_event('0', 1, 100);
    ASSERT_EQ(grouped.put(trees[0].get(), first), put_result::stored);
    ASSERT_EQ(alone.put(trees[0].get(), first), put_result::stored);
    // Read after the first put, so that the difference covers the group and nothing else.
    const std::uint64_t before = grouped.commits();
    grouped.put_all(items);
    // Twelve events, of which some are refused and some replace others of the same group, and
    // still one commit.
    EXPECT_EQ(grouped.commits(), before + 1);
    for (std::size_t i = 1; i < std::size(rows); ++i) {
        EXPECT_EQ(items[i - 1].result, rows[i].want) << "row " << i;
        EXPECT_EQ(alone.put(trees[i].get(), rows[i].text), rows[i].want) << "row " << i;
    }
    const std::vector<std::string> kept = everything(grouped);
    // Equal answers could hide different contents, for instance a replaced event left behind, so
    // what is stored is compared as well.
    EXPECT_EQ(kept, everything(alone));
    EXPECT_EQ(kept.size(), 6u); // '0', '1', '3', '5', '7', 'a'

    // One event LMDB cannot take fails alone; the others of its group are
    // stored.
    const std::string broken = R"({"id":"x"})";
    json_ptr broken_tree(cJSON_Parse(broken.c_str()));
    const std::string b1 = stored_event('d', 1, 10), b2 = stored_event('e', 1, 11);
    json_ptr t1(cJSON_Parse(b1.c_str())), t2(cJSON_Parse(b2.c_str()));
    // The broken event stands in the middle: the one before it must survive its failure, and the
    // one after it must still be tried.
    put_item mixed[] = {{t1.get(), b1}, {broken_tree.get(), broken}, {t2.get(), b2}};
    grouped.put_all(mixed);
    EXPECT_EQ(mixed[0].result, put_result::stored);
    EXPECT_EQ(mixed[1].result, put_result::failed);
    EXPECT_EQ(mixed[2].result, put_result::stored);
    // The six from before, with 'd' and 'e' added.
    EXPECT_EQ(everything(grouped).size(), 8u);
}

TEST(RelayStore, AWriteIsDoneOnlyWhenItsCommitReachedTheDisk) {
    scratch_dir dir;
    store s;
    ASSERT_TRUE(s.open(dir.path("db"), 16u << 20));
    std::vector<std::string> texts;
    std::vector<json_ptr> trees;
    // Kind 1 events with different ids do not replace each other, so each stored event adds one to
    // the total.
    for (char id : {'1', '2', '3', '4', '5', '6'}) {
        texts.push_back(stored_event(id, 1, 100));
        trees.emplace_back(cJSON_Parse(texts.back().c_str()));
    }
    // Each commit is synced: as many syncs at least as commits.
    const std::uint64_t syncs = disk_sync::count(), commits = s.commits();
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_EQ(s.put(trees[i].get(), texts[i]), put_result::stored);
    EXPECT_EQ(s.commits(), commits + 3);
    // A lower bound, since a commit may sync more than once. Fewer than three would mean that a
    // put returned before its data was synced.
    EXPECT_GE(disk_sync::count() - syncs, 3u);
    // A sync that fails fails the write, alone or in a group, and leaves
    // nothing stored.
    {
        // Syncs fail for as long as this object lives. The block ends it before the store is used
        // again.
        disk_sync::failing_scope failing;
        EXPECT_EQ(s.put(trees[3].get(), texts[3]), put_result::failed);
        put_item group[] = {{trees[4].get(), texts[4]}, {trees[5].get(), texts[5]}};
        s.put_all(group);
        EXPECT_EQ(group[0].result, put_result::failed);
        EXPECT_EQ(group[1].result, put_result::failed);
    }
    // Only the first three events are there, so the failed writes are not visible to readers
    // either.
    EXPECT_EQ(everything(s).size(), 3u);
    // Once the disk takes syncs again, so does the store: the same events
    // are new to it.
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_EQ(s.put(trees[i].get(), texts[i]), put_result::stored);
    EXPECT_EQ(everything(s).size(), 6u);
}

// One OK expected for each message sent.
struct expected_ok {
    std::string id;
    bool accepted;
    // Written with its colon, such as "invalid:", or empty when the OK gives no prefix.
    std::string prefix; // of the reason
};

TEST(RelayIngest, PipelinedEventsAreAnsweredInOrderAndCommittedInGroups) {
    scratch_dir dir;
    nostr_relay_options options{};
    const std::string db = dir.path("db");
    options.db_dir = db.c_str();
    // High enough that the burst below is not refused by the rate limit.
    options.events_per_second = 100000;
    // With several validators, signature checks can finish in another order than they began, so
    // the relay has to put the events back in order itself.
    options.validators = 3;
    nostr_relay *relay = nullptr;
    ASSERT_EQ(nostr_relay_start(&options, &relay), NOSTR_SUCCESS);
    const std::string url = "ws://127.0.0.1:" + std::to_string(nostr_relay_port(relay));

    // Each connection sends two versions of many addresses, the older first:
    // stored out of order, the newer would refuse the older. The first one
    // sends more than the relay takes in flight, then repeats and refusals.
    constexpr int connections = 3, addresses = 110;
    // Two lists in step: the answer number i on a connection must be the one in wanted for message
    // number i.
    std::vector<std::vector<std::string>> messages(connections);
    std::vector<std::vector<expected_ok>> wanted(connections);
    for (int c = 0; c < connections; ++c) {
        for (int a = 0; a < addresses; ++a) {
            // The d tag is made of connection and address, such as "0-7". The events share one
            // signing key, so without the connection number the connections would replace each
            // other's events.
            const std::string tags =
                R"([["d",")" + std::to_string(c) + "-" + std::to_string(a) + "\"]]";
            for (const long at : {1000L, 2000L}) {
                const std::string e = make_event(30023, "v", at, tags.c_str());
                messages[c].push_back("[\"EVENT\"," + e + "]");
                wanted[c].push_back({id_of_event(e), true, ""});
            }
        }
    }
    // Sends the first 60 messages again, which are both versions of 30 addresses. Even positions
    // hold the version from 1000, by now replaced, and are refused; odd ones hold the version from
    // 2000, still stored, and are accepted. Both answers carry the prefix duplicate.
    for (int i = 0; i < 60; ++i) {
        messages[0].push_back(messages[0][static_cast<std::size_t>(i)]);
        // A replaced older version comes back refused, a stored one accepted.
        wanted[0].push_back({wanted[0][static_cast<std::size_t>(i)].id, i % 2 == 1, "duplicate:"});
    }
    // The id member is left as it was, so the refusal has to name that id even though the content
    // no longer belongs to it.
    const std::string forged = with_member(make_event(1, "x", 1000), "content", "\"y\"");
    messages[0].push_back("[\"EVENT\"," + forged + "]");
    wanted[0].push_back({id_of_event(forged), false, "invalid:"});
    // Kind 20001 is in the ephemeral range: accepted, but not stored, so it must be missing from
    // the count at the end.
    const std::string ephemeral = make_event(20001, "now", 1000);
    messages[0].push_back("[\"EVENT\"," + ephemeral + "]");
    wanted[0].push_back({id_of_event(ephemeral), true, ""});
    // 220 events, 60 repeats and 2 more make 282. Keep this above 256 when changing the numbers,
    // or the first connection no longer overruns what the relay takes in flight.
    ASSERT_GT(messages[0].size(), 256u);

    std::vector<nostr_ws *> ws(connections, nullptr);
    for (nostr_ws *&w : ws) {
        ASSERT_EQ(nostr_ws_connect(url.c_str(), 5000, &w), NOSTR_SUCCESS);
        // Each connection opens with the relay's AUTH challenge.
        char *text = nullptr;
        std::size_t len = 0;
        // The challenge has to be read here; left in the queue, it would be taken for the first OK
        // and shift the answers by one.
        ASSERT_EQ(nostr_ws_receive(w, 5000, &text, &len), NOSTR_SUCCESS);
        EXPECT_EQ(std::string(text, len).rfind("[\"AUTH\",", 0), 0u);
        nostr_ws_free(text);
    }
    // Everything is sent before a single answer is read. Waiting for each OK would leave the relay
    // with one event at a time per connection and little to group.
    for (int c = 0; c < connections; ++c)
        for (const std::string &m : messages[c])
            ASSERT_EQ(nostr_ws_send(ws[c], m.data(), m.size(), 10000), NOSTR_SUCCESS);
    for (int c = 0; c < connections; ++c) {
        for (std::size_t i = 0; i < wanted[c].size(); ++i) {
            char *text = nullptr;
            std::size_t len = 0;
            ASSERT_EQ(nostr_ws_receive(ws[c], 10000, &text, &len), NOSTR_SUCCESS);
            nostr_message m{};
            ASSERT_EQ(nostr_message_parse(text, len, NOSTR_FROM_RELAY, &m), NOSTR_SUCCESS) << text;
            nostr_ws_free(text);
            const expected_ok &w = wanted[c][i];
            EXPECT_EQ(m.type, NOSTR_MESSAGE_OK);
            EXPECT_EQ(std::string(m.event_id), w.id) << c << " " << i;
            EXPECT_EQ(m.accepted != 0, w.accepted) << c << " " << i;
            // Null when the reason has no prefix, which is compared as an empty string. Otherwise
            // the colon is added to match expected_ok.
            const char *prefix = nostr_reason_prefix(m.reason);
            EXPECT_EQ(prefix != nullptr ? std::string(prefix) + ":" : std::string(), w.prefix)
                << c << " " << i;
            nostr_message_release(&m);
        }
        nostr_ws_close(ws[c]);
    }
    // The relay must have let go of the database before the store below opens it, since LMDB does
    // not allow one environment to be opened twice in a process.
    nostr_relay_stop(relay);

    store s;
    ASSERT_TRUE(s.open(db, 1u << 30));
    const std::vector<std::string> kept = everything(s);
    // 3 connections times 110 addresses make 330. The older versions have been replaced, and
    // repeats, the forged event and the ephemeral one leave nothing behind.
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(connections * addresses));
    for (const std::string &k : kept)
        EXPECT_NE(k.find("\"created_at\":2000"), std::string::npos);
    // The number of events written, both versions counted: 2 * 3 * 110 = 660.
    const std::size_t stored = 2 * connections * addresses;
    // How many share a commit depends on the disk's sync; one by one, the
    // commits would outnumber the events (the first made the tables).
    EXPECT_LT(s.commits(), stored) << "events were committed one by one";
}

} // namespace

TEST(RelayIngest, EventMessagesOfAnyLayoutAreCheckedAndKeptAsSent) {
    scratch_dir dir;
    nostr_relay_options options{};
    const std::string db = dir.path("db");
    options.db_dir = db.c_str();
    nostr_relay *relay = nullptr;
    ASSERT_EQ(nostr_relay_start(&options, &relay), NOSTR_SUCCESS);
    const std::string url = "ws://127.0.0.1:" + std::to_string(nostr_relay_port(relay));
    nostr_ws *ws = nullptr;
    ASSERT_EQ(nostr_ws_connect(url.c_str(), 5000, &ws), NOSTR_SUCCESS);
    // One message out, one reply in. A message with two replies would leave the second for the
    // next call. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value; a failed receive ends up as an empty reply, which no expected prefix matches.
    auto exchange = [&](const std::string &m) {
        EXPECT_EQ(nostr_ws_send(ws, m.data(), m.size(), 5000), NOSTR_SUCCESS);
        char *text = nullptr;
        std::size_t len = 0;
        EXPECT_EQ(nostr_ws_receive(ws, 5000, &text, &len), NOSTR_SUCCESS);
        std::string reply = text != nullptr ? std::string(text, len) : "";
        nostr_ws_free(text);
        return reply;
    };
    {
        char *text = nullptr; // the AUTH challenge
        std::size_t len = 0;
        ASSERT_EQ(nostr_ws_receive(ws, 5000, &text, &len), NOSTR_SUCCESS);
        nostr_ws_free(text);
    }
    json_ptr tree = parse(make_event(1, "spread out", 1000));
    // cJSON_Print lays the event out over several lines, unlike the compact form of the other
    // rows. Its buffer belongs to cJSON and is given back with cJSON_free.
    const std::unique_ptr<char, decltype(&cJSON_free)> pretty(cJSON_Print(tree.get()), &cJSON_free);
    const std::string spread = pretty.get();
    const std::string escaped = make_event(1, "escaped verb", 1001);
    // A tree cannot hold the escaped NUL: it goes into the text.
    std::string with_nul = make_event(1, "x", 1002);
    // 13 is the length of "content":"x" with its quotes. The content is no longer the signed one,
    // yet the error expected is the one about structure, so that check has to come before those of
    // id and signature.
    with_nul.replace(with_nul.find("\"content\":\"x\""), 13, "\"content\":\"a\\u0000b\"");
    const std::string extra = make_event(1, "extra", 1003);
    // Signed, and read by cJSON, but not JSON: peers' JSON.parse throws on them.
    std::string raw_line_feed = make_event(1, "a\nb", 1004);
    // Replaces the four characters of the escaped form by three, with a real line feed in the
    // middle. Both forms decode to the same content, so id and signature still fit and the refusal
    // can come only from how the text is written.
    raw_line_feed.replace(raw_line_feed.find("a\\nb"), 4, "a\nb");
    std::string leading_zero = make_event(1, "zero", 1005);
    // The number keeps its value, 1005, but JSON forbids the leading zero.
    leading_zero.replace(leading_zero.find(":1005"), 5, ":01005");
    // Begins with the quote that closes the event id in the OK message, so it can be appended
    // directly to the id.
    const std::string refused =
        "\",false,\"invalid: " + std::string(nostr_strerror(NOSTR_ERROR_EVENT_INVALID_STRUCTURE));
    struct row {
        std::string message;
        std::string reply_prefix;
    } rows[] = {
        {"[ \"EVENT\" ,\n" + spread + "\n ] ", R"(["OK",")" + id_of_event(spread) + "\",true,"},
        {"[\"\\u0045VENT\"," + escaped + "]", R"(["OK",")" + id_of_event(escaped) + "\",true,"},
        {"[\"EVENT\"," + with_nul + "]",
         R"(["OK",")" + id_of_event(with_nul) +
             "\",false,\"invalid: " + nostr_strerror(NOSTR_ERROR_EVENT_INVALID_STRUCTURE)},
        {"[\"EVENT\"," + extra + ",1]", R"(["NOTICE","invalid:)"},
        {"[\"EVENT\"," + raw_line_feed + "]", R"(["OK",")" + id_of_event(raw_line_feed) + refused},
        {"[\"EVENT\"," + leading_zero + "]", R"(["OK",")" + id_of_event(leading_zero) + refused},
    };
    for (const row &r : rows)
        EXPECT_EQ(exchange(r.message).rfind(r.reply_prefix, 0), 0u) << r.message;
    // Served as it was sent.
    const std::string got = exchange(R"(["REQ","s",{"ids":[")" + id_of_event(spread) + R"("]}])");
    // The line breaks inside the event must come back too, so the relay has to keep the received
    // text and not print the event anew. The EOSE that follows is left unread, so this has to stay
    // the last exchange.
    EXPECT_EQ(got, "[\"EVENT\",\"s\"," + spread + "]");
    nostr_ws_close(ws);
    nostr_relay_stop(relay);
}

TEST(RelayIngest, AnEventWhoseCommitFailsIsRefusedAndNotStored) {
    embedded_relay relay;
    session ws(relay);
    const std::string e = make_event(1, "to the disk", 1000), id = id_of_event(e);
    {
        disk_sync::failing_scope failing;
        const std::string refused = ws.ask("[\"EVENT\"," + e + "]");
        // The reason starts with error, not invalid: the event is sound, and a client may send it
        // again.
        EXPECT_EQ(refused.rfind("[\"OK\",\"" + id + "\",false,\"error: ", 0), 0u) << refused;
    }
    // EOSE as the first reply means that no stored event matched the empty filter.
    EXPECT_EQ(ws.ask(R"(["REQ","s",{}])"), R"(["EOSE","s"])");
    const std::uint64_t syncs = disk_sync::count();
    // An empty reason, where a duplicate would be announced as such, shows that the failed attempt
    // left no trace. Subscription s is still open, and the OK is expected ahead of anything sent
    // to it.
    EXPECT_EQ(ws.ask("[\"EVENT\"," + e + "]"), "[\"OK\",\"" + id + "\",true,\"\"]");
    EXPECT_GE(disk_sync::count(), syncs + 1);
}

TEST(RelayIngest, ABurstLongerThanAGroupIsAnsweredWholeAndInOrder) {
    scratch_dir dir;
    store s;
    ASSERT_TRUE(s.open(dir.path("db"), 16u << 20));
    // Atomic because the callback runs on a thread of the pipeline while the test reads the value.
    std::atomic<int> wakes{0};
    using nostr::detail::relay::ingest;
    using nostr::detail::relay::ingest_job;
    // The writer is held in its first wake, so that meanwhile every job is
    // checked and the next group cannot take them all.
    ingest pipeline(s, 2, [&] {
        if (wakes++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // Rate-limited EVENTs are answered without a signature check or a write,
    // so a burst of them is cheap; two connections take turns.
    constexpr int burst = 5000;
    std::vector<std::unique_ptr<ingest_job>> jobs;
    for (int i = 0; i < burst; ++i) {
        auto j = std::make_unique<ingest_job>();
        // Even numbers go to connection 1 and odd ones to connection 2.
        j->connection = 1 + i % 2;
        // The id is given only inside the text, as the job's number. The pipeline has to read it
        // from there even for an event it does not check, since the answer must name it.
        j->text = R"(["EVENT",{"id":")" + std::to_string(i) + R"("}])";
        j->rate_limited = true;
        jobs.push_back(std::move(j));
    }
    // Ownership of the jobs passes to the pipeline here and comes back with take_answered.
    pipeline.push(jobs);
    // The next number due, indexed by connection; index 0 is not used. Connection 1 expects 0, 2,
    // 4 and so on, connection 2 expects 1, 3, 5, hence the steps of 2. Order between the
    // connections is left open.
    std::vector<int> next = {0, 0, 1};
    int answered = 0;
    // A lost answer ends the loop after 20 seconds and fails the count below, where waiting
    // without a limit would hang the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered < burst && std::chrono::steady_clock::now() < deadline) {
        for (const auto &j : pipeline.take_answered()) {
            EXPECT_EQ(j->id, std::to_string(next[j->connection])) << j->connection;
            next[j->connection] += 2;
            EXPECT_NE(j->reason.find("rate-limited:"), std::string::npos);
            ++answered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(answered, burst);
    EXPECT_GT(wakes.load(), 0);
}

TEST(RelayIngest, AuthEventsAreCheckedByTheValidatorsAndNeverStored) {
    scratch_dir dir;
    store s;
    ASSERT_TRUE(s.open(dir.path("db"), 16u << 20));
    using nostr::detail::relay::ingest;
    using nostr::detail::relay::ingest_job;
    // The wake callback does nothing because the loop below polls for answers.
    ingest pipeline(s, 2, [] {});
    const std::string good = make_event(22242, "", 1000, R"([["challenge","c"]])");
    // Keeps the id and signature of good under another content, so it parses well and fails only
    // when it is verified.
    const std::string bad = with_member(good, "content", "\"changed\"");
    std::vector<std::unique_ptr<ingest_job>> jobs;
    for (const std::string *e : {&good, &bad}) {
        auto j = std::make_unique<ingest_job>();
        j->connection = 1;
        j->text = "[\"AUTH\"," + *e + "]";
        // An AUTH job is handed over already parsed, unlike the burst above, where the job carries
        // just the text. The two flags set below tell the pipeline so.
        ASSERT_EQ(
            nostr_message_parse(j->text.data(), j->text.size(), NOSTR_FROM_CLIENT, &j->message),
            NOSTR_SUCCESS);
        j->parsed = true;
        j->auth = true;
        jobs.push_back(std::move(j));
    }
    pipeline.push(jobs);
    std::vector<std::unique_ptr<ingest_job>> answered;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (auto &j : pipeline.take_answered())
            answered.push_back(std::move(j));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Fatal, because the lines below index both answers. They come back in the order sent, both
    // being from connection 1.
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_TRUE(answered[0]->accepted) << answered[0]->reason;
    EXPECT_FALSE(answered[1]->accepted);
    EXPECT_EQ(answered[1]->reason.rfind("invalid: ", 0), 0u) << answered[1]->reason;
    for (const auto &j : answered) {
        // Both answers carry the same id, as bad was made from good without touching it.
        EXPECT_EQ(j->id, id_of_event(good));
        EXPECT_FALSE(j->store || j->broadcast);
    }
    EXPECT_TRUE(everything(s).empty());
}

TEST(RelayStore, AFullMapGrowsUpToItsMaximumAndThenSaysSo) {
    scratch_dir dir;
    store s;
    // The map starts at 1 MiB and may grow to 4 MiB.
    ASSERT_TRUE(s.open(dir.path("db"), 1u << 20, 4u << 20));
    const std::size_t first = s.map_size();
    // 60 KB texts: some fifteen fill the first map.
    std::vector<std::string> texts;
    std::vector<json_ptr> trees;
    // 120 texts of 60 KB are about 7 MB, well over the maximum, so the loop below has to meet a
    // full store before it runs out of events.
    for (int i = 0; i < 120; ++i) {
        std::string t = stored_event('0', 1, 100);
        // 60 zeros and a four-digit number from 1000 to 1119 make the 64 characters of an id,
        // different for each event.
        const std::string id = std::string(60, '0') + std::to_string(1000 + i);
        t.replace(t.find(std::string(64, '0')), 64, id);
        // 12 is the length of "content":"" with its quotes.
        t.replace(t.find("\"content\":\"\""), 12,
                  "\"content\":\"" + std::string(60000, 'x') + "\"");
        texts.push_back(t);
        trees.emplace_back(cJSON_Parse(t.c_str()));
    }
    std::size_t stored = 0, i = 0;
    put_result last = put_result::stored;
    // The increment also runs after the put that was refused, so i ends up one past that event.
    // The group below then consists of two events not tried before.
    for (; i < texts.size() && last == put_result::stored; ++i) {
        last = s.put(trees[i].get(), texts[i]);
        stored += last == put_result::stored;
        // Readers go on across the growth.
        if (i % 10 == 0) {
            EXPECT_EQ(everything(s).size(), stored);
        }
    }
    EXPECT_EQ(last, put_result::full);
    // With a first map of 1 MiB, 1048576 / 60000 gives 17, so more than 34 events must have gone
    // in. That cannot be done without growing.
    EXPECT_GT(stored, 2 * (first / 60000));
    EXPECT_GT(s.map_size(), first);
    EXPECT_LE(s.map_size(), 4u << 20);
    // A group that cannot fit is refused as full, event by event.
    put_item group[] = {{trees[i].get(), texts[i]}, {trees[i + 1].get(), texts[i + 1]}};
    s.put_all(group);
    EXPECT_EQ(group[0].result, put_result::full);
    EXPECT_EQ(group[1].result, put_result::full);
    // Neither event of the refused group was stored, and the full store can still be read.
    EXPECT_EQ(everything(s).size(), stored);
}

TEST(RelayIngest, EventsThatDoNotFitAreRefusedAsTheStoreBeingFull) {
    nostr_relay_options options{};
    // Small limits keep the test short: 100 events of 60 KB are about 6 MB against a maximum of 2
    // MiB.
    options.map_size_mib = 1;
    options.max_map_size_mib = 2;
    embedded_relay relay(options);
    session ws(relay);
    std::string reply;
    int accepted = 0;
    for (int i = 0; i < 100; ++i) {
        // created_at differs from event to event and so does the id; with equal ids the relay
        // would see duplicates and never fill up.
        reply = ws.ask("[\"EVENT\"," + make_event(1, std::string(60000, 'x'), 1000 + i) + "]");
        // The loop leaves with the refusal still in reply, where it is checked below.
        if (reply.find("\",true,") == std::string::npos) break;
        ++accepted;
    }
    EXPECT_NE(reply.find("\",false,\"error: the store is full\"]"), std::string::npos) << reply;
    // 1 MiB divided by 60000 is 17 whole texts.
    EXPECT_GT(accepted, 17); // more than the first map holds
    // The count equals the accepted events, so the refused one left nothing, and a relay that is
    // full goes on answering queries.
    EXPECT_EQ(ws.ask(R"(["COUNT","c",{}])"),
              "[\"COUNT\",\"c\",{\"count\":" + std::to_string(accepted) + "}]");
}
