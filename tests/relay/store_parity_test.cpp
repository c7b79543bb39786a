// The two stores give the same answers: one stream of events (replaceable
// and addressable versions with ties of created_at, deletions by id and by
// address, repeats, tags with long values) written to LMDB and to
// PostgreSQL in the same groups gets the same outcome for every event, and
// every REQ, COUNT and NEG-OPEN reading of a table of filters the same
// events in the same order.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "nostr/nip001_filter.h"
#include "nostr/nostr_raii.hpp"
#include "pg_server.hpp"
#include "relay/open_store.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::relay::event_query;
using nostr::detail::relay::event_store;
using nostr::detail::relay::put_item;
using nostr::detail::relay::put_result;

// A put_item points into the tree, so an event has to stay alive and in place until put_all has
// returned.
struct event {
    std::string text;
    json_ptr tree;
};

// The number in decimal over the end of a run of fill characters: hex64(10, 'e') is 62 times 'e'
// and "10". The filter by ids below spells out ids of this form.
std::string hex64(unsigned n, char fill) {
    std::string s(64, fill);
    const std::string digits = std::to_string(n);
    s.replace(64 - digits.size(), digits.size(), digits);
    return s;
}

// A stream of events from a small generator: few authors, kinds and tag
// values, so that filters and kind rules meet many of them.
std::vector<event> stream() {
    const std::string authors[] = {std::string(64, 'a'), std::string(64, 'b'),
                                   std::string(64, 'c')};
    // Kinds 1 and 30023 are listed twice and so drawn twice as often. Kinds 0, 3 and 10002 are
    // replaceable, 30023 is addressable and 5 is a deletion request.
    const int kinds[] = {1, 1, 7, 0, 3, 10002, 30023, 30023, 5, 4};
    // With a digit 0 or 1 added below, this gives two tag values that agree in their first 450
    // bytes.
    const std::string long_value(450, 'v');
    std::vector<event> out;
    std::uint32_t x = 12345;
    // A fixed seed gives the same stream on every run. The product wraps at 32 bits, and the
    // lowest eight bits are thrown away because they repeat after short periods in such a
    // generator. The first draw is 56342, and 56342 % 3 = 2 picks the third author. A draw added,
    // removed or moved changes all later events, and with them what the filters find.
    const auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return (x >> 8) & 0xffff;
    };
    std::vector<std::string> ids;
    for (unsigned i = 0; i < 400; ++i) {
        const std::string &author = authors[next() % 3];
        const int kind = kinds[next() % 10];
        // Times run from 1000 to 1059, the range that the since and until values in the filters
        // are chosen for.
        const unsigned created = 1000 + next() % 60; // many ties
        std::string tags = "[";
        // A size above 1 means that something follows the opening bracket, so only later tags get
        // a comma before them.
        const auto add = [&tags](const std::string &t) {
            if (tags.size() > 1) tags += ",";
            tags += t;
        };
        if (kind == 30023) add(R"(["d",")" + std::to_string(next() % 3) + R"("])");
        // Without an earlier id there is nothing to name, and the modulo below would divide by
        // zero. The id drawn may belong to another author, while both addresses are the request's
        // own author's: one of the three "d" values given to kind 30023, and kind 0 with an empty
        // "d".
        if (kind == 5 && !ids.empty()) {
            add(R"(["e",")" + ids[next() % ids.size()] + R"("])");
            add(R"(["a","30023:)" + author + ":" + std::to_string(next() % 3) + R"("])");
            add(R"(["a","0:)" + author + R"(:"])");
        }
        add(R"(["t",")" + std::string(1, static_cast<char>('p' + next() % 4)) + R"("])");
        if (next() % 4 == 0) add(R"(["p",")" + authors[next() % 3] + R"("])");
        if (next() % 8 == 0) add(R"(["t",")" + long_value + std::to_string(next() % 2) + R"("])");
        if (next() % 16 == 0) add(R"(["expiration","4000000000"])");
        tags += "]";
        // A repeat of an earlier event now and then.
        if (!out.empty() && next() % 20 == 0) {
            // The text is parsed anew so that each entry owns its tree. The new event is complete
            // before push_back runs, so it does not matter that growing the vector may leave this
            // reference dangling. The number i is then used for no id.
            const event &again = out[next() % out.size()];
            out.push_back({again.text, nostr::detail::parse_json_value(again.text)});
            continue;
        }
        // Two fill characters keep the order of ids from following the order of arrival, which
        // counts where events of the same second are ordered by id.
        const std::string id = hex64(i, next() % 2 == 0 ? 'e' : 'f');
        ids.push_back(id);
        event e;
        e.text = R"({"id":")" + id + R"(","pubkey":")" + author + R"(","created_at":)" +
                 std::to_string(created) + R"(,"kind":)" + std::to_string(kind) + R"(,"tags":)" +
                 tags + R"(,"content":"","sig":")" + std::string(128, 'c') + "\"}";
        e.tree = nostr::detail::parse_json_value(e.text);
        out.push_back(std::move(e));
    }
    return out;
}

// What one store answered: an outcome for each event in stream order, and in the other three
// vectors one element for each filter, in the order of the table.
struct answers {
    std::vector<put_result> outcomes;
    std::vector<std::vector<std::string>> reqs;
    std::vector<std::uint64_t> counts;
    std::vector<std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>>> records;
};

// "LONG" stands for a filter that run() builds, as its value has 451 characters. The filter with
// no kinds matches nothing and must stay last, because the test expects every other one to find
// events.
const char *const filters[] = {
    "[{}]",
    R"([{"limit":7}])",
    R"([{"kinds":[1,7],"limit":50}])",
    R"([{"authors":["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]}])",
    R"([{"authors":["bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"],"kinds":[30023,0]}])",
    R"([{"#t":["p","q"],"limit":40}])",
    R"([{"#t":["r"],"kinds":[1],"since":1010,"until":1040}])",
    R"([{"#p":["cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"],"#t":["s","p"]}])",
    "LONG",
    R"([{"ids":["eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee3","ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff10","eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee10"]}])",
    R"([{"kinds":[5]},{"kinds":[0,3,10002],"since":1030}])",
    R"([{"kinds":[1],"limit":3},{"#t":["q"],"limit":3},{"authors":["cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"],"limit":3}])",
    R"([{"until":1005},{"since":1055}])",
    R"([{"kinds":[]}])",
};

// Both stores go through this same function, so a difference in the answers comes from the store
// and not from how it was asked.
answers run(event_store &s, const std::vector<event> &events) {
    answers a;
    // Groups of 1, 2, 3, ... events, as the relay's writer takes them.
    std::size_t at = 0;
    // The 400 events make 27 full groups, 1 + 2 + ... + 27 = 378, and a last one of 22. Growing
    // groups put repeats, replacements and deletions both within one group and across two.
    for (std::size_t size = 1; at < events.size(); ++size) {
        std::vector<put_item> items;
        for (std::size_t i = at; i < std::min(events.size(), at + size); ++i)
            items.push_back(put_item{events[i].tree.get(), events[i].text});
        // put_all writes each outcome into its item, so the results are read only afterwards.
        s.put_all(items);
        for (const put_item &item : items)
            a.outcomes.push_back(item.result);
        at += items.size();
    }
    for (const char *given : filters) {
        // A value past the bytes the stores index, told apart from its twin.
        const std::string text = std::string(given) == "LONG"
                                     ? R"([{"#t":[")" + std::string(450, 'v') + R"(1"]}])"
                                     : std::string(given);
        SCOPED_TRACE(text);
        const json_ptr list = nostr::detail::parse_json_value(text);
        // These are pointers into list, which therefore has to outlive all three queries below.
        std::vector<const cJSON *> fs;
        const cJSON *f = nullptr;
        cJSON_ArrayForEach(f, list.get()) {
            EXPECT_EQ(nostr_filter_validate(f), 0);
            fs.push_back(f);
        }
        std::vector<std::string> got;
        const auto req = s.start_query(fs, event_query::mode::req, 500, 200000);
        // No deadline, so a slow store cannot give a shorter answer than a fast one.
        auto st = req->scan(std::chrono::steady_clock::time_point::max());
        // The inner loop repeats while emit reports more. When it reports done, left() decides
        // whether another round follows. Any other status ends both loops and fails the check
        // after them.
        while (st == event_query::status::done && req->left() != 0) {
            do
                st = req->emit(1000, [&](std::string_view t) { got.emplace_back(t); });
            while (st == event_query::status::more);
        }
        EXPECT_EQ(st, event_query::status::done);
        a.reqs.push_back(std::move(got));
        const auto count = s.start_query(fs, event_query::mode::count, 500, 1000000);
        EXPECT_EQ(count->scan(std::chrono::steady_clock::time_point::max()),
                  event_query::status::done);
        a.counts.push_back(count->count());
        // The third reading takes two steps: the scan collects serials, and records_of turns them
        // into pairs of a number and 32 bytes.
        const auto serials = s.start_query(fs, event_query::mode::serials, 500, 1000000);
        EXPECT_EQ(serials->scan(std::chrono::steady_clock::time_point::max()),
                  event_query::status::done);
        std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>> records;
        EXPECT_TRUE(s.records_of(serials->take_serials(), records));
        // Sorted, so that the stores have to agree on the set of records but not on the order they
        // return it in.
        std::sort(records.begin(), records.end());
        a.records.push_back(std::move(records));
    }
    return a;
}

TEST(StoreParity, BothStoresGiveTheSameOutcomesAndAnswers) {
    ASSERT_TRUE(pg_test::shared().ok()) << pg_test::shared().why();
    const std::vector<event> events = stream();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("parity-" + std::to_string(getpid()));
    std::string why;
    // The same field holds a directory for LMDB and a database URI for PostgreSQL. LMDB also gets
    // a map size of 64 MiB; the other store is given 0.
    nostr::detail::relay::store_place lmdb_place{dir.string(), "", std::size_t{64} << 20, 0};
    nostr::detail::relay::store_place pg_place{pg_test::shared().new_database(), "", 0, 0};
    const auto lmdb = nostr::detail::relay::open_event_store(lmdb_place, why);
    ASSERT_TRUE(lmdb) << why;
    const auto pg = nostr::detail::relay::open_event_store(pg_place, why);
    ASSERT_TRUE(pg) << why;
    // LMDB's answers serve as the expected ones. Both stores start empty and get the same events,
    // so outcome i belongs to event i in each.
    const answers want = run(*lmdb, events), got = run(*pg, events);
    // All answers are in memory by now, and removing the directory before the checks means that a
    // failing one leaves nothing behind.
    std::filesystem::remove_all(dir);

    // The stream reaches every outcome, and the filters find something.
    for (const put_result r :
         {put_result::stored, put_result::duplicate, put_result::older, put_result::deleted})
        EXPECT_NE(std::count(want.outcomes.begin(), want.outcomes.end(), r), 0);
    // The loop below indexes both vectors by the same i, so a difference in length has to stop the
    // test first.
    ASSERT_EQ(got.outcomes.size(), want.outcomes.size());
    for (std::size_t i = 0; i < want.outcomes.size(); ++i)
        EXPECT_EQ(got.outcomes[i], want.outcomes[i]) << "event " << i << ": " << events[i].text;
    for (std::size_t i = 0; i < std::size(filters); ++i) {
        SCOPED_TRACE(filters[i]);
        EXPECT_EQ(got.reqs[i], want.reqs[i]);
        EXPECT_EQ(got.counts[i], want.counts[i]);
        EXPECT_EQ(got.records[i], want.records[i]);
        // Two empty answers would agree as well, so each filter but the last must have found
        // something.
        if (i + 1 < std::size(filters)) {
            EXPECT_FALSE(want.reqs[i].empty());
        }
    }
}

} // namespace

namespace {

// A group the database refuses part of (here a trigger refuses one event)
// is written again one event a transaction: only that event fails, and the
// others are stored and announced.
TEST(PostgresStore, AFailedGroupIsRetriedEventByEvent) {
    pg_test::server &pg = pg_test::shared();
    ASSERT_TRUE(pg.ok()) << pg.why();
    const std::string db = pg.new_database();
    std::string why;
    const auto s = nostr::detail::relay::open_event_store({db, "", 0, 0}, why);
    ASSERT_TRUE(s) << why;
    // Starts as true, so the check after the call passes only if sql() has cleared it.
    bool failed = true;
    // This must come after the store is opened, since the new database has no nostr_events table
    // before that. An exception raised in a trigger aborts the whole transaction in PostgreSQL, so
    // the first and third events are lost with the second unless they are written again.
    pg.sql(db,
           "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.text "
           "LIKE '%refuse me%' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; "
           "CREATE TRIGGER refuse BEFORE INSERT ON nostr_events FOR EACH ROW EXECUTE FUNCTION "
           "refuse()",
           &failed);
    ASSERT_FALSE(failed);
    std::vector<event> events;
    for (const char *content : {"first", "refuse me", "third"}) {
        event e;
        // The id is taken from the count so far, which gives three different ids ending in 0, 1
        // and 2; with equal ones the later events would be repeats.
        e.text = R"({"id":")" + hex64(static_cast<unsigned>(events.size()), 'd') +
                 R"(","pubkey":")" + std::string(64, 'a') +
                 R"(","created_at":1000,"kind":1,"tags":[],"content":")" + content +
                 R"(","sig":")" + std::string(128, 'c') + "\"}";
        e.tree = nostr::detail::parse_json_value(e.text);
        events.push_back(std::move(e));
    }
    std::vector<put_item> items;
    for (const event &e : events)
        items.push_back(put_item{e.tree.get(), e.text});
    // One call with all three, so the refused event shares its group with one before it and one
    // after it.
    s->put_all(items);
    EXPECT_EQ(items[0].result, put_result::stored);
    EXPECT_EQ(items[1].result, put_result::failed);
    EXPECT_EQ(items[2].result, put_result::stored);
    // The table is asked directly, so the outcomes are checked against what was committed: three
    // events less the refused one. sql() ends each row with a newline.
    EXPECT_EQ(pg.sql(db, "SELECT count(*) FROM nostr_events"), "2\n");
}

} // namespace
