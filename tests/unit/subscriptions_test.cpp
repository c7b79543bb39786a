/*
 * Checks the subscription index against a plain map of the same filters, then its rules for
 * replacing, refusing and removing, then matching from several threads. Random JSON text from
 * generator is parsed into trees; filter trees go into the index, event trees are matched against
 * it, and matched_keys gathers the keys reported. In the first test the right answer comes from
 * nostr_filters_match run on each stored filter array, so the two ways of matching have to agree.
 * The threaded test instead takes its answers from the index itself, before its threads start.
 */
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nip001_filter.h"
#include "nostr/nip001_subscriptions.h"
#include "nostr/nostr_common.h"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;
using test_support::parse;

// Frees the index when a test ends, including the early return a failed ASSERT makes.
struct index_owner {
    nostr_subscriptions *index = nostr_subscriptions_create();
    ~index_owner() { nostr_subscriptions_destroy(index); }
};

// Gathers the keys through the callback and checks the returned count against them. A negative
// error code fails that check too, since the set's size cannot be below zero.
std::set<std::string> matched_keys(const nostr_subscriptions *index, const cJSON *event) {
    std::set<std::string> keys;
    int calls = nostr_subscriptions_match(
        index, event,
        [](void *context, const char *key, void *) {
            // The lambda captures nothing, so that it converts to a plain function pointer; the
            // set travels through the context argument instead.
            auto &out = *static_cast<std::set<std::string> *>(context);
            EXPECT_TRUE(out.insert(key).second) << "twice: " << key;
            return 0;
        },
        &keys);
    EXPECT_EQ(calls, static_cast<int>(keys.size()));
    return keys;
}

// Small pools, so that random filters and events meet often.
class generator {
  public:
    explicit generator(unsigned seed) : rng_(seed) {}

    std::string filter() {
        std::string f = "{";
        auto member = [&](const std::string &name, const std::string &value) {
            // The text starts as "{", so a size of 1 means no member yet and no comma. With kinds
            // and since drawn it becomes, say, {"kinds":[1],"since":20}.
            if (f.size() > 1) f += ",";
            f += "\"" + name + "\":" + value;
        };
        if (chance(4)) member("ids", list(ids_));
        if (chance(2)) member("authors", list(keys_));
        // The kinds pool holds bare numbers and the word pool brings its own quotes, so list must
        // not quote either.
        if (chance(2)) member("kinds", list(kinds_, false));
        if (chance(4)) member("#e", list(ids_));
        if (chance(4)) member("#p", list(keys_));
        if (chance(4)) member("#t", list(words_, false));
        if (chance(8)) member("#T", list(words_, false));
        // The two bounds are drawn independently, so a filter may ask for the impossible range
        // since 40, until 10.
        if (chance(5)) member("since", std::to_string(pick(times_)));
        if (chance(5)) member("until", std::to_string(pick(times_)));
        if (chance(8)) member("limit", "5");
        if (chance(8)) member("search", "\"x\"");
        return f + "}";
    }

    std::string filters() {
        std::string a = "[";
        const int n = static_cast<int>(rng_() % 4); // 0..3 filters
        for (int i = 0; i < n; ++i)
            a += (i ? "," : "") + filter();
        return a + "]";
    }

    // Each member is left out about once in 20, so the index also meets events with no id, author,
    // kind, time or tags.
    std::string event() {
        std::string e = "{";
        auto member = [&](const std::string &name, const std::string &value) {
            if (e.size() > 1) e += ",";
            e += "\"" + name + "\":" + value;
        };
        // Only the id made of e changes in upper case. About one event in 63 (19/20 * 1/20 * 1/3)
        // thus carries an id that differs from a pool id by case alone.
        if (!chance(20))
            member("id", chance(20) ? "\"" + upper(pick(ids_)) + "\"" : quoted(pick(ids_)));
        if (!chance(20)) member("pubkey", quoted(pick(keys_)));
        // Cutting 1.5 down to 1 would make the event meet filters for kind 1.
        if (!chance(20)) member("kind", chance(20) ? "1.5" : pick(kinds_));
        if (!chance(20)) member("created_at", std::to_string(pick(times_)));
        if (!chance(20)) {
            std::string tags = "[";
            // Up to four tags, drawn independently, so one can repeat and lead to a subscription
            // by two routes; matched_keys fails if the key is then reported twice.
            const int n = static_cast<int>(rng_() % 5);
            for (int i = 0; i < n; ++i) {
                if (i) tags += ",";
                switch (rng_() % 6) {
                case 0:
                    tags += "[\"e\"," + quoted(pick(ids_)) + "]";
                    break;
                case 1:
                    tags += "[\"p\"," + quoted(pick(keys_)) + ",\"wss://r\"]";
                    break;
                case 2:
                    tags += "[\"t\"," + pick(words_) + "]";
                    break;
                case 3:
                    tags += "[\"T\"," + pick(words_) + "]";
                    break;
                case 4:
                    tags += "[\"x\"," + pick(words_) + "," + pick(words_) + "]";
                    break;
                default:
                    // Malformed entries: a tag without a value, or a bare string where an array
                    // belongs.
                    tags += chance(2) ? "[\"t\"]" : "\"t\"";
                    break;
                }
            }
            member("tags", tags + "]");
        }
        return e + "}";
    }

    // n must not be 0. By the same remainder, chance(1) is always true and chance(4) true about
    // one time in four.
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    bool chance(unsigned one_in) { return rng_() % one_in == 0; }

  private:
    static std::string quoted(const std::string &s) { return "\"" + s + "\""; }
    static std::string upper(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), ::toupper);
        return s;
    }
    template <class T> T pick(const std::vector<T> &v) { return v[rng_() % v.size()]; }
    std::string list(const std::vector<std::string> &pool, bool quote = true) {
        std::string a = "[";
        // Values are drawn with replacement, so a list can also name the same one twice.
        const int n = static_cast<int>(rng_() % 4); // empty lists too
        for (int i = 0; i < n; ++i)
            a += (i ? "," : "") + (quote ? quoted(pick(pool)) : pick(pool));
        return a + "]";
    }

    std::mt19937 rng_;
    std::vector<std::string> ids_{std::string(64, '1'), std::string(64, '2'), std::string(64, 'e')};
    std::vector<std::string> keys_{std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'),
                                   std::string(64, 'd')};
    std::vector<std::string> kinds_{"0", "1", "3", "7", "30023"};
    std::vector<std::string> words_{"\"nostr\"", "\"relay\"", "\"\""};
    // Filters and events share these values, so since or until often equals created_at, where an
    // off-by-one in the bounds would show.
    std::vector<int> times_{10, 20, 30, 40};
};

TEST(Subscriptions, MatchesEqualOneByOneMatchingWhileSubscriptionsComeAndGo) {
    const unsigned seed = 20261222;
    SCOPED_TRACE("seed " + std::to_string(seed));
    generator gen(seed);
    index_owner owner;
    ASSERT_NE(owner.index, nullptr);
    std::map<std::string, json_ptr> expected; // key -> filters

    for (int round = 0; round < 400; ++round) {
        for (int change = 0; change < 5; ++change) {
            // 2000 changes over 60 keys make keys recur: adds both create and replace, and
            // removals meet present and absent keys.
            const std::string key = "sub" + std::to_string(gen.below(60));
            if (gen.chance(3)) {
                const int removed = nostr_subscriptions_remove(owner.index, key.c_str());
                ASSERT_EQ(removed, expected.erase(key) == 1 ? 1 : 0);
            } else {
                json_ptr filters = parse(gen.filters().c_str());
                ASSERT_EQ(nostr_subscriptions_add(owner.index, key.c_str(), filters.get(), nullptr),
                          NOSTR_SUCCESS);
                // Moved only after the add, which still needs filters.get(); the map keeps the
                // tree for the one-by-one matching below.
                expected[key] = std::move(filters);
            }
        }
        ASSERT_EQ(nostr_subscriptions_count(owner.index), expected.size());
        for (int e = 0; e < 10; ++e) {
            const std::string text = gen.event();
            json_ptr event = parse(text.c_str());
            std::set<std::string> want;
            for (const auto &[key, filters] : expected) {
                const int m = nostr_filters_match(filters.get(), event.get());
                // A negative result is an error, which the test for 1 below would otherwise pass
                // off as no match.
                ASSERT_GE(m, 0);
                if (m == 1) want.insert(key);
            }
            ASSERT_EQ(matched_keys(owner.index, event.get()), want) << "event " << text;
        }
    }
}

TEST(Subscriptions, ReplacesByKeyRefusesBadFiltersAndStopsWhenAsked) {
    index_owner owner;
    auto kind1 = parse(R"([{"kinds":[1]}])");
    // The second filter's empty author list must match nothing, or "a" would still turn up for
    // event1 after the replacement.
    auto kind2 = parse(R"([{"kinds":[2]}, {"authors":[]}])");
    // The first filter is good and the second is not, so the whole array has to be refused, not
    // just its bad part.
    auto bad = parse(R"([{"kinds":[1]}, {"ids":["x"]}])");
    auto not_array = parse(R"({"kinds":[1]})");
    auto event1 = parse(R"({"kind":1})");
    auto event2 = parse(R"({"kind":2})");
    int user = 0;

    ASSERT_EQ(nostr_subscriptions_add(owner.index, "a", kind1.get(), &user), NOSTR_SUCCESS);
    ASSERT_EQ(nostr_subscriptions_add(owner.index, "b", kind1.get(), &user), NOSTR_SUCCESS);
    EXPECT_EQ(matched_keys(owner.index, event1.get()), (std::set<std::string>{"a", "b"}));
    // A REQ with an open subscription's id replaces it.
    ASSERT_EQ(nostr_subscriptions_add(owner.index, "a", kind2.get(), &user), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_subscriptions_count(owner.index), 2u);
    EXPECT_EQ(matched_keys(owner.index, event1.get()), (std::set<std::string>{"b"}));
    EXPECT_EQ(matched_keys(owner.index, event2.get()), (std::set<std::string>{"a"}));
    // Refusals leave the index as it was.
    EXPECT_EQ(nostr_subscriptions_add(owner.index, "a", bad.get(), nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_subscriptions_add(owner.index, "c", not_array.get(), nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_subscriptions_add(owner.index, nullptr, kind1.get(), nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(matched_keys(owner.index, event2.get()), (std::set<std::string>{"a"}));
    EXPECT_EQ(nostr_subscriptions_count(owner.index), 2u);

    // The user pointer comes back; a non-zero return stops the walk.
    struct seen {
        int calls = 0;
        void *user = nullptr;
    } s;
    const int calls = nostr_subscriptions_match(
        owner.index, event1.get(),
        [](void *context, const char *, void *u) {
            auto &st = *static_cast<seen *>(context);
            ++st.calls;
            st.user = u;
            return 1;
        },
        &s);
    // The call that returned non-zero is counted too.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.user, &user);

    EXPECT_EQ(nostr_subscriptions_remove(owner.index, "b"), 1);
    EXPECT_EQ(nostr_subscriptions_remove(owner.index, "b"), 0);
    // "a" is still there but asks for kind 2, so nothing is left for event1.
    EXPECT_EQ(matched_keys(owner.index, event1.get()), std::set<std::string>{});
    EXPECT_EQ(nostr_subscriptions_match(owner.index, nullptr, nullptr, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_subscriptions_count(nullptr), 0u);
}

// Readers share the index without a lock while nothing changes it.
TEST(Subscriptions, ManyThreadsMatchAtOnce) {
    generator gen(77);
    index_owner owner;
    std::map<std::string, json_ptr> filters;
    for (int i = 0; i < 200; ++i) {
        const std::string key = "sub" + std::to_string(i);
        filters[key] = parse(gen.filters().c_str());
        ASSERT_EQ(nostr_subscriptions_add(owner.index, key.c_str(), filters[key].get(), nullptr),
                  NOSTR_SUCCESS);
    }
    std::vector<json_ptr> events;
    std::vector<std::set<std::string>> expected;
    // Answers are worked out on one thread first; the index is not changed from here on, which the
    // lock-free matching depends on.
    for (int e = 0; e < 50; ++e) {
        events.push_back(parse(gen.event().c_str()));
        expected.push_back(matched_keys(owner.index, events.back().get()));
    }
    // One counter per thread, so no two threads write the same element.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // t is captured by value because the loop goes on changing it; the rest is shared by
            // reference. Each thread does 20 * 50 = 1000 matches.
            for (int round = 0; round < 20; ++round)
                for (std::size_t e = 0; e < events.size(); ++e) {
                    std::set<std::string> keys;
                    nostr_subscriptions_match(
                        owner.index, events[e].get(),
                        [](void *context, const char *key, void *) {
                            static_cast<std::set<std::string> *>(context)->insert(key);
                            return 0;
                        },
                        &keys);
                    mismatches[t] += keys != expected[e];
                }
        });
    // Joining comes before the counters are read, and before the locals the threads refer to go
    // away.
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
