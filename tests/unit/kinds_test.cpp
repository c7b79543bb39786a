/*
 * Checks how event kinds sort into classes, which of two events keeps a slot, and how a slot is
 * written as text. The helper event() makes small JSON events with no signature, and keep() parses
 * two of them and asks which stays. The slot tests rest on the classes: a replaceable event is
 * placed by kind and pubkey, an addressable one also by its d value, and other kinds have no slot.
 */
#include <string>

#include <gtest/gtest.h>

#include "nostr/nip001_kinds.h"
#include "nostr/nostr_common.h"
#include "test_support.hpp"

namespace {

using test_support::parse;

TEST(Kinds, ClassesFollowTheRangesAtTheirEdges) {
    struct kind_case {
        long kind;
        int kind_class;
    };
    // Ranges are probed at their first and last kind: 10000 and 19999 are replaceable, while 9999
    // and 20000 on either side are not. Kinds 0 and 3 are replaceable although they lie below that
    // range, and -1 and 65536 fall just outside what a kind may be.
    const kind_case cases[] = {
        {0, NOSTR_KIND_REPLACEABLE},     {1, NOSTR_KIND_REGULAR},
        {2, NOSTR_KIND_REGULAR},         {3, NOSTR_KIND_REPLACEABLE},
        {4, NOSTR_KIND_REGULAR},         {44, NOSTR_KIND_REGULAR},
        {45, NOSTR_KIND_REGULAR},        {999, NOSTR_KIND_REGULAR},
        {1000, NOSTR_KIND_REGULAR},      {9999, NOSTR_KIND_REGULAR},
        {10000, NOSTR_KIND_REPLACEABLE}, {19999, NOSTR_KIND_REPLACEABLE},
        {20000, NOSTR_KIND_EPHEMERAL},   {29999, NOSTR_KIND_EPHEMERAL},
        {30000, NOSTR_KIND_ADDRESSABLE}, {39999, NOSTR_KIND_ADDRESSABLE},
        {40000, NOSTR_KIND_REGULAR},     {65535, NOSTR_KIND_REGULAR},
        {-1, NOSTR_ERROR_INVALID_INPUT}, {65536, NOSTR_ERROR_INVALID_INPUT},
    };
    for (const kind_case &c : cases)
        EXPECT_EQ(nostr_kind_class(c.kind), c.kind_class) << c.kind;
}

// The ID is one digit repeated 64 times, so comparing two IDs comes down to comparing their
// digits. tags is pasted in as raw JSON and has to be a valid array.
std::string event(int kind, const char *pubkey, int created_at, char id_digit,
                  const char *tags = "[]") {
    return std::string(R"({"kind":)") + std::to_string(kind) + R"(,"pubkey":")" + pubkey +
           R"(","created_at":)" + std::to_string(created_at) + R"(,"id":")" +
           std::string(64, id_digit) + R"(","tags":)" + tags + "}";
}

// Gives 0 when a stays, 1 when b stays, or an error code when the two cannot be compared for one
// slot.
int keep(const std::string &a, const std::string &b) {
    auto x = parse(a.c_str());
    auto y = parse(b.c_str());
    return nostr_replaceable_keep(x.get(), y.get());
}

TEST(Kinds, TheLaterEventStaysAndOnATieTheLowerId) {
    EXPECT_EQ(keep(event(0, "pk", 10, '5'), event(0, "pk", 11, '1')), 1);
    // The first event stays for its later time, though its ID is the higher one; IDs count on
    // equal times alone.
    EXPECT_EQ(keep(event(0, "pk", 11, '5'), event(0, "pk", 10, '1')), 0);
    EXPECT_EQ(keep(event(10002, "pk", 10, '5'), event(10002, "pk", 10, '1')), 1);
    EXPECT_EQ(keep(event(10002, "pk", 10, '1'), event(10002, "pk", 10, '5')), 0);
    // The same event twice: the first is kept.
    EXPECT_EQ(keep(event(3, "pk", 10, '1'), event(3, "pk", 10, '1')), 0);
    // Addressable: the d value is part of the slot; no d tag is "".
    const char *d_a = R"([["d","a"]])";
    EXPECT_EQ(keep(event(30023, "pk", 10, '5', d_a), event(30023, "pk", 11, '6', d_a)), 1);
    EXPECT_EQ(keep(event(30023, "pk", 10, '5', d_a), event(30023, "pk", 11, '6', R"([["d","b"]])")),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(keep(event(30023, "pk", 10, '5'), event(30023, "pk", 11, '6', R"([["d",""]])")), 1);
    // A d tag means nothing to a replaceable kind.
    EXPECT_EQ(keep(event(0, "pk", 10, '5', d_a), event(0, "pk", 11, '6')), 1);
    // Not one slot.
    EXPECT_EQ(keep(event(0, "pk", 10, '5'), event(3, "pk", 11, '6')), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(keep(event(0, "pk", 10, '5'), event(0, "pq", 11, '6')), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(keep(event(1, "pk", 10, '5'), event(1, "pk", 11, '6')), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(keep(event(20000, "pk", 10, '5'), event(20000, "pk", 11, '6')),
              NOSTR_ERROR_INVALID_INPUT);
    // The first event has no created_at to compare.
    EXPECT_EQ(keep(R"({"kind":0,"pubkey":"pk","id":"1"})", event(0, "pk", 11, '6')),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_replaceable_keep(nullptr, nullptr), NOSTR_ERROR_INVALID_INPUT);
}

TEST(Kinds, AddressesNameTheSlot) {
    struct address_case {
        std::string event;
        const char *address;
    };
    const address_case cases[] = {
        {event(30023, "pk", 1, '1', R"([["t","x"],["d","my-post"],["d","other"]])"),
         "30023:pk:my-post"},
        {event(30023, "pk", 1, '1'), "30023:pk:"},
        {event(39999, "pk", 1, '1', R"([["d"]])"), "39999:pk:"},
        // The first d tag names the slot, with a value or without.
        {event(39999, "pk", 1, '1', R"([["d"],["d","later"]])"), "39999:pk:"},
        {event(39999, "pk", 1, '1', R"([["d",7],["d","later"]])"), "39999:pk:"},
        {event(10002, "pk", 1, '1', R"([["d","ignored"]])"), "10002:pk:"},
        {event(0, "pk", 1, '1'), "0:pk:"},
        {event(1, "pk", 1, '1'), nullptr},
        {event(20001, "pk", 1, '1'), nullptr},
        {R"({"kind":30023})", nullptr},
        {R"({"kind":30023.5,"pubkey":"pk"})", nullptr},
    };
    for (const address_case &c : cases) {
        auto e = parse(c.event.c_str());
        char *address = nostr_event_address(e.get());
        if (c.address == nullptr) {
            EXPECT_EQ(address, nullptr) << c.event;
        } else {
            EXPECT_STREQ(address, c.address) << c.event;
        }
        // The address is the caller's to free; a null one passes through here without effect.
        cJSON_free(address);
    }
}

} // namespace
