// NIP-09 and NIP-40 in the store. An author's deletion request removes that author's
// events by id and the versions of that author's addresses up to the
// request's time, is stored itself, and keeps what it deleted out when it
// is sent again; nobody else's request changes anything. Each case runs on
// both stores, LMDB and PostgreSQL.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "nostr/nostr_raii.hpp"
#include "pg_server.hpp"
#include "relay/open_store.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::relay::event_store;
using nostr::detail::relay::put_result;

const std::string alice(64, 'a'), bob(64, 'b');

struct event {
    std::string text;
    json_ptr tree;
};

// An event as the store sees it (the store does not check signatures).
event make(char id, const std::string &pubkey, int kind, long created_at,
           const std::string &tags = "[]") {
    event e;
    e.text = R"({"id":")" + std::string(64, id) + R"(","pubkey":")" + pubkey +
             R"(","created_at":)" + std::to_string(created_at) + R"(,"kind":)" +
             std::to_string(kind) + R"(,"tags":)" + tags + R"(,"content":"","sig":")" +
             std::string(128, 'c') + "\"}";
    e.tree = nostr::detail::parse_json_value(e.text);
    return e;
}

std::string id(char c) {
    return std::string(64, c);
}

class Deletion : public ::testing::TestWithParam<const char *> {
  protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("deletion-" + std::to_string(getpid()) + "-" +
                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::unique_ptr<event_store> store;
    void SetUp() override {
        nostr::detail::relay::store_place place;
        place.where = dir.string();
        place.map_size = std::size_t{64} << 20;
        if (std::string(GetParam()) == "postgresql") {
            ASSERT_TRUE(pg_test::shared().ok()) << pg_test::shared().why();
            place.where = pg_test::shared().new_database();
        }
        std::string why;
        store = nostr::detail::relay::open_event_store(place, why);
        ASSERT_TRUE(store) << why;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    put_result put(const event &e) { return store->put(e.tree.get(), e.text); }
    // The ids stored, newest first (the lowest id first within a second).
    std::vector<std::string> ids() {
        json_ptr all(cJSON_Parse("{}"));
        std::vector<std::string> out;
        EXPECT_TRUE(store->query(all.get(), 1000, [&](std::string_view text) {
            json_ptr tree = nostr::detail::parse_json_value(text);
            out.emplace_back(
                cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree.get(), "id")));
        }));
        return out;
    }
};

TEST_P(Deletion, ByIdOnlyTheAuthorsOwnEventsAndTheyStayDeleted) {
    const event a1 = make('1', alice, 1, 100), a2 = make('2', alice, 1, 101),
                b3 = make('3', bob, 1, 102);
    for (const event *e : {&a1, &a2, &b3})
        ASSERT_EQ(put(*e), put_result::stored);
    // Alice asks for her 1, Bob's 3 and her 4 (not here yet); Bob for Alice's 2.
    const event request = make('5', alice, 5, 200,
                               R"([["e",")" + id('1') + R"("],["e",")" + id('3') + R"("],["e",")" +
                                   id('4') + R"("],["k","1"]])");
    const event foreign = make('6', bob, 5, 201, R"([["e",")" + id('2') + R"("]])");
    ASSERT_EQ(put(request), put_result::stored);
    ASSERT_EQ(put(foreign), put_result::stored);
    EXPECT_EQ(ids(), (std::vector<std::string>{id('6'), id('5'), id('3'), id('2')}));

    EXPECT_EQ(put(a1), put_result::deleted);
    EXPECT_EQ(put(make('4', alice, 1, 150)), put_result::deleted);
    // The same id from another author is not what Alice deleted.
    EXPECT_EQ(put(make('4', bob, 1, 150)), put_result::stored);
    // A deletion request is not deleted by another.
    EXPECT_EQ(put(make('7', alice, 5, 300, R"([["e",")" + id('5') + R"("]])")), put_result::stored);
    EXPECT_EQ(ids().size(), 6u);
}

TEST_P(Deletion, ByAddressOnlyVersionsUpToTheRequestsTime) {
    const std::string d_x = R"([["d","x"]])";
    const std::string address = "30023:" + alice + ":x";
    ASSERT_EQ(put(make('1', alice, 30023, 100, d_x)), put_result::stored);
    ASSERT_EQ(put(make('2', alice, 30023, 100, R"([["d","y"]])")), put_result::stored);
    ASSERT_EQ(put(make('3', alice, 10002, 100)), put_result::stored);
    // Bob cannot delete Alice's address.
    ASSERT_EQ(put(make('4', bob, 5, 150, R"([["a",")" + address + R"("]])")), put_result::stored);
    EXPECT_EQ(ids().size(), 4u);

    ASSERT_EQ(put(make('5', alice, 5, 150,
                       R"([["a",")" + address + R"("],["a","10002:)" + alice + R"(:"]])")),
              put_result::stored);
    EXPECT_EQ(ids(), (std::vector<std::string>{id('4'), id('5'), id('2')}));
    // An older version than the request is refused, a newer one is the address's again.
    EXPECT_EQ(put(make('6', alice, 30023, 150, d_x)), put_result::deleted);
    EXPECT_EQ(put(make('7', alice, 10002, 120)), put_result::deleted);
    EXPECT_EQ(put(make('8', alice, 30023, 151, d_x)), put_result::stored);
    EXPECT_EQ(put(make('9', bob, 30023, 120, d_x)), put_result::stored);
}

// NIP-40: the sweep takes out what has expired, and only that.
TEST_P(Deletion, ExpiredEventsAreSweptOut) {
    const event gone = make('1', alice, 1, 100, R"([["expiration","150"]])");
    const event later = make('2', alice, 1, 100, R"([["expiration","4000000000"]])");
    const event plain = make('3', alice, 1, 100);
    const event replaced = make('4', alice, 0, 100, R"([["expiration","150"]])");
    for (const event *e : {&gone, &later, &plain, &replaced})
        ASSERT_EQ(put(*e), put_result::stored);
    ASSERT_EQ(put(make('5', alice, 0, 200)), put_result::stored); // replaces '4'
    std::vector<std::string> removed;
    ASSERT_TRUE(store->remove_expired(149, 1000, removed));
    EXPECT_TRUE(removed.empty());
    ASSERT_TRUE(store->remove_expired(1700000000, 1000, removed));
    ASSERT_EQ(removed.size(), 1u); // '4' went with its replacement
    EXPECT_EQ(removed[0], gone.text);
    EXPECT_EQ(ids(), (std::vector<std::string>{id('5'), id('2'), id('3')}));
    // Nothing is left to sweep.
    ASSERT_TRUE(store->remove_expired(1700000000, 1000, removed));
    EXPECT_EQ(removed.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, Deletion, ::testing::Values("lmdb", "postgresql"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
