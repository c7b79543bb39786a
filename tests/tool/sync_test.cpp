// nostr sync against an embedded relay: each direction alone and both, the
// summary line and --json, a filter, and a relay without NIP-77; and the
// same through the C++ nostr::sync.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fake_relay.hpp"
#include "fixtures.hpp"
#include "nostr/relay_client.hpp"
#include "relay/store.hpp"
#include "terminal_run.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;
using nostr::detail::json_ptr;

// Signed events: n of them, kind 7 for every third, the rest kind 1.
std::vector<std::string> signed_events(int first, int n) {
    // Content, kind and time depend on i alone, so a second call with the same number gives an
    // event with the same id. The tests rely on this to put one event on both sides and to work
    // out the ids they expect.
    std::vector<std::string> out;
    for (int i = first; i < first + n; ++i)
        out.push_back(make_event(i % 3 == 0 ? 7 : 1, "note " + std::to_string(i), 1755599338 + i));
    return out;
}

void fill(const std::string &db, const std::vector<std::string> &texts) {
    nostr::detail::relay::store s;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(s.open(db, 64u << 20));
    // Owns the parsed trees that the items point into, so it must live until put_all has returned.
    // Growing the vector moves the owners, not the trees.
    std::vector<json_ptr> trees;
    std::vector<nostr::detail::relay::put_item> items;
    for (const std::string &t : texts) {
        trees.push_back(parse(t));
        items.push_back({trees.back().get(), t});
    }
    s.put_all(items);
}

// The reply is an array of "COUNT", the query's name and an object, so the number is read from the
// element at index 2.
int count(session &c, const std::string &filter) {
    const json_ptr m = parse(c.ask("[\"COUNT\",\"n\"," + filter + "]"));
    return static_cast<int>(
        cJSON_GetNumberValue(cJSON_GetObjectItem(cJSON_GetArrayItem(m.get(), 2), "count")));
}

// The runs build on each other: a filtered download, the rest of the download, the upload, and a
// last run that must find no difference. The numbers expected in each depend on what the earlier
// ones moved, so their order matters.
TEST(ToolSync, EachDirectionThenBothLeaveTheStoreAndTheRelayEqual) {
    scratch_dir dir;
    const std::string local = dir.path("local");
    // 0..29 on both sides, 30..41 only in the store, 42..59 only on the relay.
    std::vector<std::string> store_events = signed_events(0, 42);
    fill(local, store_events);
    embedded_relay relay;
    session c(relay);
    for (const std::string &e : signed_events(0, 30))
        ASSERT_NE(c.ask("[\"EVENT\"," + e + "]").find("true"), std::string::npos);
    for (const std::string &e : signed_events(42, 18))
        ASSERT_NE(c.ask("[\"EVENT\"," + e + "]").find("true"), std::string::npos);

    // A filter first: kind 7 only (6 of the relay's 18, 4 of the store's 12).
    const run_result sevens =
        run_tool({"sync", relay.url(), "--db", local, "--down", "--kind", "7", "--json"});
    EXPECT_EQ(sevens.status, 0) << sevens.err;
    const json_ptr s7 = parse(sevens.out);
    ASSERT_TRUE(s7) << sevens.out;
    // The relay alone holds 42, 45, 48, 51, 54 and 57, which makes six of kind 7.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(s7.get(), "need")), 6);
    // The store alone holds 30, 33, 36 and 39. They are counted though --down sends nothing, hence
    // the 0 uploaded below.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(s7.get(), "have")), 4);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(s7.get(), "downloaded")), 6);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(s7.get(), "uploaded")), 0);

    // Six of the relay's 18 came with the filtered run, so 12 are left to fetch; the store's own
    // 12, 30..41, are still unsent.
    const run_result down = run_tool({"sync", relay.url(), "--db", local, "--down"});
    EXPECT_EQ(down.status, 0) << down.err;
    // The comparison stops at the opening bracket, so what the tool prints inside it is left open.
    EXPECT_EQ(down.out.rfind(relay.url() + ": the relay lacked 12, the store lacked 12; "
                                           "downloaded 12, uploaded 0, refused 0 (",
                             0),
              0u)
        << down.out;
    // The 30 shared events and the relay's own 18: downloading has added nothing to the relay.
    EXPECT_EQ(count(c, "{}"), 48);

    const run_result up = run_tool({"sync", relay.url(), "--db", local, "--up"});
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_NE(up.out.find("the relay lacked 12, the store lacked 0; downloaded 0, uploaded 12"),
              std::string::npos)
        << up.out;
    // The 48 from before and the 12 uploaded, 30..41.
    EXPECT_EQ(count(c, "{}"), 60);
    // The multiples of three from 0 to 57.
    EXPECT_EQ(count(c, R"({"kinds":[7]})"), 20);

    // With neither --down nor --up both directions are on, and nothing may be left for either.
    const run_result both = run_tool({"sync", relay.url(), "--db", local});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.out.find("the relay lacked 0, the store lacked 0"), std::string::npos)
        << both.out;
}

TEST(ToolSync, ARelayWithoutNip77GetsOneLineAndExitTwo) {
    // This relay's script holds nothing but an EOSE, so the tool gets no reconciliation message
    // and has to conclude that NIP-77 is missing.
    fake_relay plain({{R"(["EOSE","$SUB"])"}});
    ASSERT_NE(plain.port(), 0);
    scratch_dir dir;
    const run_result r =
        run_tool({"sync", plain.url(), "--db", dir.path("local"), "--timeout", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("does not support NIP-77"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
}

// Like the tool's test, each call starts from what the one before left behind: the filtered
// download brings 12, 15 and 18, the upload sends 0..4, and the last call fetches the remaining
// events.
TEST(ToolSync, CxxSyncReportsEachDirectionAndWhyItStopped) {
    scratch_dir dir;
    const std::string local = dir.path("local");
    fill(local, signed_events(0, 10)); // 0..9 here, 5..19 on the relay
    embedded_relay relay;
    session c(relay);
    for (const std::string &e : signed_events(5, 15))
        ASSERT_NE(c.ask("[\"EVENT\"," + e + "]").find("true"), std::string::npos);

    const json_ptr sevens = parse(R"({"kinds":[7]})");
    const nostr::sync_report d7 =
        nostr::sync(relay.url(), local, sevens.get(), nostr::sync_direction::down);
    ASSERT_TRUE(d7.error.ok()) << d7.reason;
    // Kind 7 is every third: 0, 3, 6, 9 here; 6, 9, 12, 15, 18 there.
    EXPECT_EQ(d7.have, 2u);
    // 12, 15 and 18 are only on the relay; 6 and 9 are on both sides and count for neither.
    EXPECT_EQ(d7.need, 3u);
    EXPECT_EQ(d7.downloaded, 3u);
    EXPECT_EQ(d7.uploaded, 0u);
    EXPECT_GE(d7.rounds, 1u);
    EXPECT_EQ(count(c, "{}"), 15);

    const nostr::sync_report up =
        nostr::sync(relay.url(), local, nullptr, nostr::sync_direction::up);
    ASSERT_TRUE(up.error.ok()) << up.reason;
    // 0..4 are only here. The relay began at 5, and the download before sent it nothing.
    EXPECT_EQ(up.have, 5u);
    EXPECT_EQ(up.uploaded, 5u);
    EXPECT_EQ(up.downloaded, 0u);
    // The relay's 15 and the five uploaded.
    EXPECT_EQ(count(c, "{}"), 20);
    const nostr::sync_report both = nostr::sync(relay.url(), local);
    ASSERT_TRUE(both.error.ok()) << both.reason;
    EXPECT_EQ(both.have + both.need, 7u); // the 7 non-7 events 10..19 lacks here
    // The sum above does not say which side lacked the events; seven downloads show that it was
    // the store.
    EXPECT_EQ(both.downloaded, 7u);

    fake_relay plain({{R"(["EOSE","$SUB"])"}});
    const nostr::sync_report none = nostr::sync(
        plain.url(), local, nullptr, nostr::sync_direction::both, std::chrono::milliseconds(500));
    EXPECT_EQ(none.error.code(), NOSTR_ERROR_NEGENTROPY_UNSUPPORTED);
    EXPECT_NE(none.reason.find("NIP-77"), std::string::npos) << none.reason;
    // Well-formed JSON but not a valid filter, as kinds has to be an array.
    const json_ptr bad = parse(R"({"kinds":"x"})");
    EXPECT_EQ(nostr::sync(relay.url(), local, bad.get()).error.code(), NOSTR_ERROR_INVALID_INPUT);
}

// The records of events as an application would hold them.
nostr::negentropy_storage records_of(const std::vector<std::string> &texts) {
    // Returned unsealed: the caller has to seal it before a sync, and one test uses it first
    // without doing so.
    nostr::negentropy_storage records;
    for (const std::string &t : texts) {
        const json_ptr e = parse(t);
        nostr::negentropy_id id{};
        EXPECT_EQ(nostr_hex_to_bytes(cJSON_GetStringValue(cJSON_GetObjectItem(e.get(), "id")),
                                     id.data(), id.size()),
                  0);
        // cJSON keeps numbers as doubles, which hold whole seconds of this size exactly.
        const auto at = cJSON_GetNumberValue(cJSON_GetObjectItem(e.get(), "created_at"));
        EXPECT_TRUE(records.add(static_cast<std::uint64_t>(at), id).ok());
    }
    return records;
}

// Turns binary ids into the hex form that events carry, and into a set, so that the order in which
// a sync reports them does not matter.
std::set<std::string> hex_ids(const std::vector<nostr::negentropy_id> &ids) {
    std::set<std::string> out;
    for (const auto &id : ids)
        out.insert(nostr::to_hex(id));
    return out;
}

std::set<std::string> ids_of(const std::vector<std::string> &texts) {
    std::set<std::string> out;
    for (const std::string &t : texts)
        out.insert(cJSON_GetStringValue(cJSON_GetObjectItem(parse(t).get(), "id")));
    return out;
}

// This form of sync compares records the caller holds and only reports ids: have for those the
// relay lacks, need for those the caller lacks. No event moves, so the relay's 15 stay 15 and the
// later checks start from the same state.
TEST(ToolSync, CxxSyncOfOnesOwnRecordsReportsTheIdsEachSideLacks) {
    embedded_relay relay;
    session c(relay);
    for (const std::string &e : signed_events(5, 15))
        ASSERT_NE(c.ask("[\"EVENT\"," + e + "]").find("true"), std::string::npos);
    nostr::negentropy_storage mine = records_of(signed_events(0, 10)); // 0..9, the relay 5..19

    // An unsealed storage is refused before the relay is asked.
    EXPECT_EQ(nostr::sync(relay.url(), mine).error.code(), NOSTR_ERROR_INVALID_INPUT);
    ASSERT_TRUE(mine.seal().ok());
    const nostr::sync_ids all = nostr::sync(relay.url(), mine);
    ASSERT_TRUE(all.error.ok()) << all.reason;
    // With 0..9 here and 5..19 there, 5..9 are common, which leaves 0..4 as have and 10..19 as
    // need.
    EXPECT_EQ(hex_ids(all.have), ids_of(signed_events(0, 5)));
    EXPECT_EQ(hex_ids(all.need), ids_of(signed_events(10, 10)));
    EXPECT_GE(all.rounds, 1u);
    EXPECT_EQ(count(c, "{}"), 15); // nothing moved

    // Kind 7 is every third: the records of 0, 3, 6, 9 against 6, 9, 12, 15, 18.
    std::vector<std::string> my_sevens, their_sevens;
    // 0, 3, 6 and 9 go to the first list and 12, 15 and 18 to the second. 6 and 9 are on the relay
    // as well.
    for (int i = 0; i < 20; i += 3)
        (i < 10 ? my_sevens : their_sevens).push_back(signed_events(i, 1)[0]);
    // The records must be narrowed to kind 7 by hand. The filter goes with the request, and any
    // other kind left in here would count as lacking on the relay.
    nostr::negentropy_storage sevens_here = records_of(my_sevens);
    ASSERT_TRUE(sevens_here.seal().ok());
    const json_ptr sevens = parse(R"({"kinds":[7]})");
    const nostr::sync_ids filtered = nostr::sync(relay.url(), sevens_here, sevens.get());
    ASSERT_TRUE(filtered.error.ok()) << filtered.reason;
    // Only 0 and 3, since 6 and 9 are on both sides.
    EXPECT_EQ(hex_ids(filtered.have), ids_of({my_sevens[0], my_sevens[1]}));
    EXPECT_EQ(hex_ids(filtered.need), ids_of({their_sevens[0], their_sevens[1], their_sevens[2]}));

    fake_relay plain({{R"(["EOSE","$SUB"])"}});
    const nostr::sync_ids none =
        nostr::sync(plain.url(), mine, nullptr, std::chrono::milliseconds(500));
    EXPECT_EQ(none.error.code(), NOSTR_ERROR_NEGENTROPY_UNSUPPORTED);
    EXPECT_TRUE(none.have.empty() && none.need.empty());

    // A filter is one JSON value: text after it is refused, not ignored.
    unsigned char *have = nullptr, *need = nullptr;
    std::size_t haves = 0, needs = 0;
    nostr_sync_summary summary{};
    EXPECT_EQ(nostr_sync_reconcile(relay.url().c_str(), mine.c_storage(), R"({"kinds":[7]} x)",
                                   1000, &have, &haves, &need, &needs, &summary),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_sync(relay.url().c_str(), "/nonexistent", R"({"kinds":[7]} x)", NOSTR_SYNC_DOWN,
                         1000, &summary),
              NOSTR_ERROR_INVALID_INPUT);
}

TEST(ToolSync, AtATerminalABarShowsTheEventsMovedAndIsCleared) {
    scratch_dir dir;
    embedded_relay relay;
    session c(relay);
    for (const std::string &e : signed_events(0, 40))
        ASSERT_NE(c.ask("[\"EVENT\"," + e + "]").find("true"), std::string::npos);
    // Starts from a store with nothing in it, so all 40 events have to be fetched and there is
    // progress to draw.
    const std::vector<std::string> args = {"sync", relay.url(), "--db", dir.path("local"),
                                           "--down"};
    const std::string shown = stderr_at_a_terminal(args);
    // Redrawn at most ten times a second: the first state shows, not always the last.
    EXPECT_EQ(shown.rfind("\r[", 0), 0u) << shown;
    EXPECT_NE(shown.find("%  "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" events"), std::string::npos) << shown;
    // The last four bytes are a carriage return and the three of the escape sequence that erases
    // to the end of the line, so no bar is left behind.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
    // Another store, so that there are again 40 events to fetch. With the first one nothing would
    // be left to move, and silence would prove little.
    const run_result piped = run_tool({"sync", relay.url(), "--db", dir.path("other"), "--down"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

} // namespace
