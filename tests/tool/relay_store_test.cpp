// nostr relay export, import, stats and compact, end to end on stores in
// scratch directories.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "relay/search_index.hpp"
#include "tool_runner.hpp"

namespace tool_test {
namespace {

// Ends each line with a newline, the last one too, which is the form export prints; its output can
// be compared with this directly.
std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

std::string id_of(const std::string &event) {
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(event).get(), "id"));
}

// A missing member gives NaN, which fails equality as well as greater-than and less-than checks,
// so an absent count cannot pass unnoticed.
double member(const cJSON *object, const char *name) {
    return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(object, name));
}

// A store's events, oldest stored first, as the tool exports them.
std::string exported(const std::string &db, std::vector<std::string> filter = {}) {
    std::vector<std::string> args{"relay", "export", "--db", db};
    // The filter options go after the common arguments; with none, the whole store is exported.
    args.insert(args.end(), filter.begin(), filter.end());
    const run_result r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(RelayStoreCommands, ExportThenImportIntoAnEmptyStoreGivesTheSameBytes) {
    scratch_dir dir;
    // An accented letter, quotes, a backslash and a tab are where JSON writers differ in escaping,
    // so rewriting the event instead of keeping its text would likely show up.
    const std::string note = make_event(1, "caf\xc3\xa9 \"quoted\" \\ \t", 100, R"([["t","x"]])");
    const std::string gone = make_event(1, "to be deleted", 110);
    const std::string profile_old = make_event(0, "{\"name\":\"a\"}", 100);
    const std::string profile_new = make_event(0, "{\"name\":\"b\"}", 200);
    const std::string deletion =
        make_event(5, "", 300, ("[[\"e\",\"" + id_of(gone) + "\"]]").c_str());
    const std::string article = make_event(30023, "long", 150, R"([["d","x"]])");
    // The order matters: the note to be deleted precedes its deletion and the old profile precedes
    // the new one. Each is thus stored when it arrives, giving "6 stored", although two are gone
    // by the end.
    const std::vector<std::string> input{note, gone, profile_old, profile_new, deletion, article};
    const run_result first =
        run_tool({"relay", "import", "--db", dir.path("a")}, {.input = joined(input)});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("6 events: 6 stored"), std::string::npos) << first.err;

    // What was kept, in the order stored, as given.
    const std::string a = exported(dir.path("a"));
    // The article comes last although its time, 150, is before the deletion's 300: the export
    // follows arrival and not the events' own times.
    EXPECT_EQ(a, joined({note, profile_new, deletion, article}));
    const run_result second = run_tool({"relay", "import", "--db", dir.path("b")}, {.input = a});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(exported(dir.path("b")), a);
    // The deletion's mark came along: the deleted event stays out.
    const run_result again =
        run_tool({"relay", "import", "--db", dir.path("b"), "--json"}, {.input = gone + "\n"});
    EXPECT_EQ(member(parse(again.out).get(), "deleted"), 1) << again.out;

    // Two kinds widen the filter: events of either one are exported, still in stored order.
    EXPECT_EQ(exported(dir.path("a"), {"--kind", "0", "--kind", "30023"}),
              joined({profile_new, article}));
    EXPECT_EQ(exported(dir.path("a"), {"--tag", "t=x"}), joined({note}));
    // Both bounds are inclusive: the article at 150 and the profile at 200 are in, the note at 100
    // and the deletion at 300 are out.
    EXPECT_EQ(exported(dir.path("a"), {"--since", "150", "--until", "200"}),
              joined({profile_new, article}));
}

TEST(RelayStoreCommands, ImportAnswersAsTheRelayWould) {
    const std::string note = make_event(1, "n", 100);
    const std::string newer = make_event(0, "new", 200);
    const std::string deletion =
        make_event(5, "", 300, ("[[\"e\",\"" + id_of(note) + "\"]]").c_str());
    // The signature has the right length and is still valid hex, so the event is well formed and
    // has to fail on verification.
    const std::string bad_sig = with_member(note, "sig", "\"" + std::string(128, '0') + "\"");
    // The lines before the last set the scene, such as a deletion ahead of the note it names. A
    // status of 1 goes with a last line that was turned away; a duplicate or an older version
    // still counts as success.
    struct row {
        const char *name;
        std::vector<std::string> lines;
        const char *outcome; // of the last line
        int status;
    } rows[] = {
        {"stored", {note}, "stored", 0},
        {"duplicate", {note, note}, "duplicate", 0},
        {"older", {newer, make_event(0, "old", 100)}, "older", 0},
        {"deleted", {deletion, note}, "deleted", 1},
        {"invalid", {bad_sig}, "invalid", 1},
        {"not json", {"{\"id\":"}, "invalid", 1},
        {"expired", {make_event(1, "e", 100, R"([["expiration","1000"]])")}, "expired", 1},
        {"ephemeral", {make_event(20001, "", 100)}, "not_stored", 1},
        {"auth", {make_event(22242, "", 100)}, "not_stored", 1},
    };
    // Each row gets a store of its own, so no event left by one row can change the outcome of the
    // next.
    for (const row &r : rows) {
        scratch_dir dir;
        const run_result out = run_tool({"relay", "import", "--db", dir.path("db"), "--json"},
                                        {.input = joined(r.lines)});
        EXPECT_EQ(out.status, r.status) << r.name << ": " << out.err;
        const auto summary = parse(out.out);
        ASSERT_TRUE(summary) << r.name << ": " << out.out;
        // Adding up the summary checks that each input line is counted once. For "deleted" that is
        // 1 stored, the deletion, and 1 deleted, making 2 for two lines.
        double total = 0;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, summary.get()) total += item->valuedouble;
        EXPECT_EQ(total, static_cast<double>(r.lines.size())) << r.name;
        EXPECT_GE(member(summary.get(), r.outcome), 1) << r.name << ": " << out.out;
        const std::string outcome = r.outcome;
        // The other outcomes must leave the last line out of the store. These two are exempt
        // because the event is rightly there.
        if (outcome != "stored" && outcome != "duplicate") {
            EXPECT_EQ(exported(dir.path("db")).find(r.lines.back()), std::string::npos) << r.name;
        }
    }
}

// What an import stores is found by NIP-50 search, and what it replaces or
// deletes is not; a store without an index gets one only when asked.
TEST(RelayStoreCommands, ImportKeepsTheSearchIndexInStep) {
    scratch_dir dir;
    const std::string hello = make_event(1, "hello nostr relay", 100);
    const std::string world = make_event(1, "Hello world", 101);
    const std::string bye = make_event(1, "goodbye hello", 102);
    const std::string profile_old = make_event(0, "{\"about\":\"zebra hello\"}", 100);
    const std::string profile_new = make_event(0, "{\"about\":\"giraffe\"}", 200);
    const std::string deletion =
        make_event(5, "", 300, ("[[\"e\",\"" + id_of(bye) + "\"]]").c_str());
    const std::string input = joined({hello, world, bye, profile_old, profile_new, deletion});
    // The same input goes first into a store without --search, which must not create the index
    // file as a side effect.
    ASSERT_EQ(run_tool({"relay", "import", "--db", dir.path("plain")}, {.input = input}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path("plain") + "/search.sqlite"));

    const std::string db = dir.path("db");
    const run_result first =
        run_tool({"relay", "import", "--db", db, "--search"}, {.input = input});
    ASSERT_EQ(first.status, 0) << first.err;
    // Without --search, an index that is there is kept too.
    const std::string later = make_event(1, "hello again", 400);
    ASSERT_EQ(run_tool({"relay", "import", "--db", db}, {.input = later + "\n"}).status, 0);

    // Opens the index file directly, after both imports have ended, so the test sees what they
    // wrote without a relay in between.
    const auto index = nostr::detail::relay::search_index::open(db + "/search.sqlite");
    ASSERT_TRUE(index);
    // The results go into a set because the ranking does not matter here, and the limit of 10 is
    // above the three matches expected. A failed query fails the test and yields an empty set
    // instead of reading an empty optional.
    const auto found = [&](const char *words) {
        const auto ids = index->query(words, 10);
        EXPECT_TRUE(ids);
        return ids ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{};
    };
    // The deleted note and the replaced profile also contained "hello" and must be missing. The
    // event from the second import is there, which shows that the existing index was kept up
    // without --search.
    EXPECT_EQ(found("hello"), (std::set<std::string>{id_of(hello), id_of(world), id_of(later)}));
    EXPECT_EQ(found("giraffe"), std::set<std::string>{id_of(profile_new)});
    EXPECT_TRUE(found("zebra").empty());   // replaced
    EXPECT_TRUE(found("goodbye").empty()); // deleted
}

TEST(RelayStoreCommands, StatsCountKindsAndDatabases) {
    scratch_dir dir;
    // Two notes without tags and a reaction with two, so the counts expected below are 3 events, 2
    // of kind 1, 1 of kind 7 and 2 tag entries.
    const std::vector<std::string> input{make_event(1, "a", 100), make_event(1, "b", 101),
                                         make_event(7, "+", 102, R"([["e","x"],["p","y"]])")};
    ASSERT_EQ(
        run_tool({"relay", "import", "--db", dir.path("db")}, {.input = joined(input)}).status, 0);
    const run_result r = run_tool({"relay", "stats", "--db", dir.path("db"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto stats = parse(r.out);
    ASSERT_TRUE(stats) << r.out;
    EXPECT_EQ(member(stats.get(), "events"), 3);
    const cJSON *kinds = cJSON_GetObjectItemCaseSensitive(stats.get(), "kinds");
    EXPECT_EQ(member(kinds, "1"), 2);
    EXPECT_EQ(member(kinds, "7"), 1);
    EXPECT_GT(member(stats.get(), "file_bytes"), 0);
    const cJSON *dbs = cJSON_GetObjectItemCaseSensitive(stats.get(), "databases");
    EXPECT_EQ(member(cJSON_GetObjectItemCaseSensitive(dbs, "events"), "entries"), 3);
    EXPECT_EQ(member(cJSON_GetObjectItemCaseSensitive(dbs, "tags"), "entries"), 2);
    EXPECT_GT(member(cJSON_GetObjectItemCaseSensitive(dbs, "ids"), "bytes"), 0);
    // Without --json the same figures are printed as text for people, so the check looks for one
    // line of it.
    const run_result text = run_tool({"relay", "stats", "--db", dir.path("db")});
    EXPECT_NE(text.out.find("kind 7: 1"), std::string::npos) << text.out;
}

TEST(RelayStoreCommands, CompactionKeepsTheEventsAndRefusesAnOccupiedTarget) {
    scratch_dir dir;
    // Forty profiles of 3000 bytes with times 100 to 139 replace one another, so the store ends up
    // with the last profile and the note while its file has grown for many more.
    std::vector<std::string> input;
    // Replaced versions leave free pages behind.
    for (int i = 0; i < 40; ++i)
        input.push_back(make_event(0, std::string(3000, 'a' + i % 26), 100 + i));
    input.push_back(make_event(1, "kept", 50));
    ASSERT_EQ(
        run_tool({"relay", "import", "--db", dir.path("db")}, {.input = joined(input)}).status, 0);
    const run_result r =
        run_tool({"relay", "compact", "--db", dir.path("db"), "--out", dir.path("copy")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The copy must export the same events in the same order, not merely the same number of them.
    EXPECT_EQ(exported(dir.path("copy")), exported(dir.path("db")));
    // Compares the bytes in use as stats reports them, not the file size.
    auto used = [&](const std::string &db) {
        return member(parse(run_tool({"relay", "stats", "--db", db, "--json"}).out).get(),
                      "used_bytes");
    };
    EXPECT_LT(used(dir.path("copy")), used(dir.path("db")));

    // The target must be a directory with something in it, so that the refusal is due to its
    // contents.
    std::filesystem::create_directory(dir.path("full"));
    const std::string kept = dir.write("full/keep", "x");
    const run_result refused =
        run_tool({"relay", "compact", "--db", dir.path("db"), "--out", dir.path("full")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("not empty"), std::string::npos) << refused.err;
    // Reads the file back to show that the refused command left what was there untouched.
    std::ifstream f(kept);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "x");
}

} // namespace
} // namespace tool_test
