// NIP-50 search: what a search string becomes, ranking, diacritics, and the
// index kept in step through removals and a reopening.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "relay/search_index.hpp"

namespace {

using nostr::detail::relay::fts5_query_of;
using nostr::detail::relay::search_entry;
using nostr::detail::relay::search_index;

TEST(SearchIndex, SearchStringsBecomeQuotedTermsAndExtensionsAreDropped) {
    const struct {
        const char *search, *query;
    } cases[] = {
        {"hello world", R"("hello" "world")"},
        {"  nostr\t\n", R"("nostr")"},
        {"language:en nostr include:spam", R"("nostr")"},
        {R"(say "hi" now)", R"("say" """hi""" "now")"},
        {"NEAR(a b) OR *", R"q("NEAR(a" "b)" "OR")q"},
        {"wss://relay.example", R"("wss://relay.example")"},
        {"café", R"("café")"},
        {"!!! ... -", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fts5_query_of(c.search), c.query) << c.search;
}

// Decimal digits set at the right end of 64 zeros: id(10) is 62 zeros and "10".
std::string id(int n) {
    std::string hex(64, '0');
    const std::string digits = std::to_string(n);
    hex.replace(64 - digits.size(), digits.size(), digits);
    return hex;
}

class SearchIndexFile : public ::testing::Test {
  protected:
    // The process id and the test's name keep test processes that run at once out of each other's
    // files. gtest has set the current test by the time the fixture is built, so the name can be
    // read in this initializer.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("search-" + std::to_string(getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // SQLite creates a missing database file but not its directory.
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path() const { return (dir / "search.sqlite").string(); }
};

TEST_F(SearchIndexFile, RanksByRelevanceThenNewestAndFoldsDiacritics) {
    auto index = search_index::open(path());
    ASSERT_TRUE(index);
    const std::vector<std::string> ids = {id(1), id(2), id(3), id(4), id(5)};
    // The first and the last entry have the same text and differ only in time, 100 against 200, so
    // relevance cannot separate them and the newer must win.
    const search_entry entries[] = {
        {ids[0], 100, "a long note that says nostr only once among very many other words"},
        {ids[1], 100, "nostr nostr nostr"},
        {ids[2], 100, "nothing to see"},
        {ids[3], 100, "Café au lait"},
        {ids[4], 200, "a long note that says nostr only once among very many other words"},
    };
    ASSERT_TRUE(index->add(entries));
    EXPECT_EQ(index->size(), 5u);
    // The denser note first; of the two equal ones the newer.
    EXPECT_EQ(*index->query("nostr", 10), (std::vector<std::string>{ids[1], ids[4], ids[0]}));
    // Case does not matter, and a limit of 1 keeps the best match, not the newest.
    EXPECT_EQ(*index->query("NOSTR", 1), (std::vector<std::string>{ids[1]}));
    EXPECT_EQ(*index->query("cafe", 10), (std::vector<std::string>{ids[3]}));
    // Were language:en kept as a required word, no note would match; dropped, it leaves the three
    // that say nostr.
    EXPECT_EQ(index->query("nostr language:en", 10)->size(), 3u);
    // Every word is required.
    EXPECT_EQ(*index->query("nostr see", 10), std::vector<std::string>{});
    // A search with no words left is an empty answer, not an error: the result can still be
    // dereferenced.
    EXPECT_EQ(*index->query("!!!", 10), std::vector<std::string>{});
    // The quotes are doubled, so OR stays a word that has to be found, and no note has it. Read as
    // an operator it would match four notes.
    EXPECT_EQ(*index->query(R"(nostr" OR "see)", 10), std::vector<std::string>{});
    // An id added twice is indexed once.
    ASSERT_TRUE(index->add(std::span(entries, 1)));
    EXPECT_EQ(index->size(), 5u);
}

TEST_F(SearchIndexFile, RemovedEventsAreNotFoundAndTheIndexOutlivesItsProcess) {
    const std::string a = id(10), b = id(11), never = id(99);
    {
        auto index = search_index::open(path());
        ASSERT_TRUE(index);
        const search_entry entries[] = {{a, 1, "deleted words here"}, {b, 2, "kept words here"}};
        ASSERT_TRUE(index->add(entries));
        // The second entry was never added, and remove still succeeds.
        const search_entry gone[] = {{a, 1, "deleted words here"}, {never, 3, "never indexed"}};
        ASSERT_TRUE(index->remove(gone));
        EXPECT_EQ(*index->query("words", 10), std::vector<std::string>{b});
        EXPECT_EQ(*index->query("deleted", 10), std::vector<std::string>{});
    }
    // The block above has closed the first index, so what is found from here on was read back from
    // the file.
    auto index = search_index::open(path());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->size(), 1u);
    EXPECT_EQ(*index->query("kept", 10), std::vector<std::string>{b});
    // A replaced version comes back under its new words.
    const search_entry again[] = {{a, 5, "replacement text"}};
    // An id that is still indexed is skipped when added again; this one was removed before, so its
    // new text is taken.
    ASSERT_TRUE(index->add(again));
    EXPECT_EQ(*index->query("replacement", 10), std::vector<std::string>{a});
}

// The parent directory does not exist, and the caller gets a result that tests false.
TEST(SearchIndex, AFileThatCannotBeOpenedGivesNoIndex) {
    EXPECT_FALSE(search_index::open("/nonexistent/dir/search.sqlite"));
}

} // namespace
