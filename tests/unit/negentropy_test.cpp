// NIP-77 negentropy: exact messages (nostr-tools' for the same records, and
// ones that follow from the protocol text), reconciliation of edge-case sets
// in process, frame size limits in each mode, hostile messages, and the C
// API's refusals. Random sets between two processes are in tests/negentropy.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "test_support.hpp"

namespace {

using test_support::from_hex;
using test_support::to_hex;

// One storage item. The timestamp only helps to order items. The expected differences below
// compare ids alone, so an id held by both sides under two timestamps would count as shared.
struct record {
    std::uint64_t created_at;
    nostr::negentropy_id id;
};

// Every byte is fill except the last: id_of(0x11, 1) is 31 bytes of 0x11 and then 0x01. Ids made
// with the same fill therefore share a 31-byte prefix and sort by last.
nostr::negentropy_id id_of(std::uint8_t fill, std::uint8_t last) {
    nostr::negentropy_id id;
    id.fill(fill);
    id[31] = last;
    return id;
}

// A fixed seed gives the same set on every run. Timestamps lie in [1700000000, 1700000000 +
// spread). The spread is a modulus and must not be 0; a spread of 1 puts all records at a single
// timestamp.
std::vector<record> random_records(std::size_t n, std::uint64_t seed, std::uint64_t spread) {
    std::mt19937_64 rng(seed);
    std::vector<record> out(n);
    for (record &r : out) {
        r.created_at = 1700000000 + rng() % spread;
        for (auto &b : r.id)
            b = static_cast<unsigned char>(rng());
    }
    return out;
}

// Adds first and seals last, because a sealed storage takes no more records and a session can be
// created only from a sealed one. Duplicate records make the seal fail, which shows up here as a
// test failure.
nostr::negentropy_storage sealed(const std::vector<record> &records) {
    nostr::negentropy_storage s;
    for (const record &r : records)
        EXPECT_TRUE(s.add(r.created_at, r.id).ok());
    EXPECT_TRUE(s.seal().ok());
    return s;
}

std::string hex(const nostr::negentropy_message &m) {
    return to_hex(m.data(), m.size());
}

// What a whole exchange gave, seen from the initiator: have are ids only it holds, need are ids
// only the responder holds, both merged over all steps. A round is one initiator message and its
// answer; largest is the longest message in bytes in either direction.
struct result {
    std::set<nostr::negentropy_id> have, need;
    int rounds = 0;
    std::size_t largest = 0;
};

// Runs both sides in process until the initiator is done.
result reconcile(const std::vector<record> &mine, const std::vector<record> &theirs,
                 std::uint64_t limit = 0) {
    // The storages are declared before the sessions, so they are destroyed after them.
    const auto a = sealed(mine), b = sealed(theirs);
    auto initiator = nostr::negentropy::create(a, limit);
    auto responder = nostr::negentropy::create(b, limit);
    result r;
    EXPECT_TRUE(initiator.ok() && responder.ok());
    if (!initiator || !responder) return r;
    auto msg = initiator->initiate();
    EXPECT_TRUE(msg.ok());
    nostr::negentropy_message next = *msg;
    // An empty next message is how the initiator says it is done. The cap of 1000 rounds turns an
    // exchange that never settles into a failed comparison in the caller instead of a hang.
    while (!next.empty() && r.rounds < 1000) {
        ++r.rounds;
        r.largest = std::max(r.largest, next.size());
        auto reply = responder->reconcile(next);
        EXPECT_TRUE(reply.ok());
        if (!reply) break;
        r.largest = std::max(r.largest, reply->size());
        auto step = initiator->reconcile_ids(*reply);
        EXPECT_TRUE(step.ok());
        if (!step) break;
        // Each id once per step (a later step may list it again after a cut round).
        const std::set<nostr::negentropy_id> have(step->have.begin(), step->have.end()),
            need(step->need.begin(), step->need.end());
        // A set drops repeats, so a smaller set than the list it was built from means one step
        // listed the same id twice.
        EXPECT_EQ(have.size(), step->have.size());
        EXPECT_EQ(need.size(), step->need.size());
        r.have.insert(have.begin(), have.end());
        r.need.insert(need.begin(), need.end());
        next = step->next;
    }
    return r;
}

// Set difference by id. Called as (mine, theirs) it gives the expected have, and with the
// arguments swapped the expected need, without using the protocol at all.
std::set<nostr::negentropy_id> only_in(const std::vector<record> &a, const std::vector<record> &b) {
    std::set<nostr::negentropy_id> in_b;
    for (const record &r : b)
        in_b.insert(r.id);
    std::set<nostr::negentropy_id> out;
    for (const record &r : a)
        if (!in_b.count(r.id)) out.insert(r.id);
    return out;
}

TEST(Negentropy, FirstMessageIsNostrToolsForTheSameRecords) {
    std::vector<record> records;
    for (int i = 0; i < 40; ++i) {
        nostr::negentropy_id id;
        id.fill(0x5a);
        // Eight records share each timestamp, and this byte does not rise with i: i = 6 gives 222,
        // i = 7 gives 259 & 0xff = 3. So record 7 sorts between records 0 and 1, and the message
        // matches only if ties in time are ordered by id.
        id[30] = static_cast<unsigned char>((i * 37) & 0xff);
        id[31] = static_cast<unsigned char>(i);
        records.push_back({static_cast<std::uint64_t>(1000 + i / 8), id});
    }
    // Inserted in reverse: sealing sorts.
    std::reverse(records.begin(), records.end());
    const auto storage = sealed(records);
    auto session = nostr::negentropy::create(storage);
    ASSERT_TRUE(session.ok());
    const auto vectors = test_support::read_json_file("nip77-nostr-tools.json");
    EXPECT_EQ(hex(*session->initiate()),
              cJSON_GetStringValue(cJSON_GetObjectItem(vectors.get(), "initiate_40")));
}

TEST(Negentropy, MessagesThatFollowFromTheProtocolText) {
    const auto empty = sealed({});
    auto initiator = nostr::negentropy::create(empty);
    // Version, then one range to infinity (timestamp 0, no prefix) holding
    // an empty id list.
    EXPECT_EQ(hex(*initiator->initiate()), "6100000200");

    const record a{5, id_of(0x11, 1)}, b{9, id_of(0x22, 2)};
    // The later record is added first, yet the reply below lists a before b, since sealing orders
    // by timestamp.
    const auto two = sealed({b, a});
    auto responder = nostr::negentropy::create(two);
    // The bytes are version 0x61, timestamp 0 for infinity, prefix length 0, mode 2 for an id
    // list, and count 0. An empty list over the whole range tells the responder that the other
    // side has nothing, so it answers with all its ids.
    auto reply = responder->reconcile(from_hex("6100000200"));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(hex(*reply), "6100000202" + to_hex(a.id.data(), 32) + to_hex(b.id.data(), 32));

    // Another version: the answer is the version this side speaks, and the
    // session goes on as before.
    EXPECT_EQ(hex(*responder->reconcile(from_hex("62"))), "61");
    // A version byte of 0x6f is followed by an otherwise good range, which is not answered: the
    // reply is still the lone version byte.
    EXPECT_EQ(hex(*responder->reconcile(from_hex("6f00000200"))), "61");
    EXPECT_EQ(hex(*responder->reconcile(from_hex("6100000200"))), hex(*reply));

    // The initiator's storage is empty, so both listed ids are needed, in the order of the reply,
    // and nothing is left to ask.
    auto step = initiator->reconcile_ids(*reply);
    ASSERT_TRUE(step.ok());
    EXPECT_TRUE(step->done());
    EXPECT_TRUE(step->have.empty());
    EXPECT_EQ(step->need, (std::vector<nostr::negentropy_id>{a.id, b.id}));
    // The initiator cannot fall back to another version.
    EXPECT_EQ(initiator->reconcile_ids(from_hex("62")).code(), NOSTR_ERROR_NEGENTROPY_VERSION);
}

TEST(Negentropy, EdgeCaseSetsReconcileToTheirDifference) {
    std::vector<record> prefix_shared, same_time;
    for (int i = 0; i < 300; ++i) {
        // 31 equal bytes: the separating bounds carry all 32.
        prefix_shared.push_back({77, id_of(0xab, static_cast<std::uint8_t>(i % 256))});
        // The last byte repeats from i = 256 on. Without another value in byte 30, records 256 to
        // 299 would be duplicates of 0 to 43 at the same timestamp, and sealing would fail.
        if (i >= 256) prefix_shared.back().id[30] = 0xac;
        same_time.push_back({1700000000, random_records(1, 900 + i, 1)[0].id});
    }
    const auto big = random_records(4000, 1, 1000000);
    // Leaves out indexes offset, offset + k, offset + 2k and so on; offset must be below k or
    // nothing is dropped. In the scattered case mine lacks 80 records (0, 50, ...) and theirs
    // lacks 58 (1, 71, ...). No index is dropped from both, so 58 ids are expected in have and 80
    // in need.
    auto drop_every = [](std::vector<record> v, std::size_t k, std::size_t offset) {
        std::vector<record> out;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (i % k != offset) out.push_back(v[i]);
        return out;
    };
    struct edge {
        const char *name;
        std::vector<record> mine, theirs;
        int rounds; // 0: not checked
    };
    const edge cases[] = {
        {"both empty", {}, {}, 1},
        {"initiator empty", {}, big, 1},
        {"responder empty", big, {}, 1},
        {"equal sets", big, big, 1},
        {"one record each, different", {big[0]}, {big[1]}, 1},
        {"shared 31-byte id prefixes", drop_every(prefix_shared, 7, 0),
         drop_every(prefix_shared, 11, 3), 0},
        {"one timestamp", drop_every(same_time, 5, 1), drop_every(same_time, 3, 0), 0},
        {"scattered differences", drop_every(big, 50, 0), drop_every(big, 70, 1), 0},
    };
    for (const edge &c : cases) {
        SCOPED_TRACE(c.name);
        const result r = reconcile(c.mine, c.theirs);
        EXPECT_EQ(r.have, only_in(c.mine, c.theirs));
        EXPECT_EQ(r.need, only_in(c.theirs, c.mine));
        // Round counts are pinned only where one message and one answer must settle the matter.
        // The other cases may take several rounds, and just their result is checked.
        if (c.rounds != 0) {
            EXPECT_EQ(r.rounds, c.rounds);
        }
    }
}

TEST(Negentropy, FrameSizeLimitHoldsInEveryMode) {
    const auto big = random_records(6000, 2, 1000000);
    // half keeps 3000 of the 6000 records. scattered loses every 40th, 150 in all, so its
    // differences are spread over the whole time span.
    std::vector<record> half, scattered;
    for (std::size_t i = 0; i < big.size(); ++i) {
        if (i % 2 == 0) half.push_back(big[i]);
        if (i % 40 != 0) scattered.push_back(big[i]);
    }
    struct limited {
        const char *name;
        std::vector<record> mine, theirs;
        // Whether the unlimited exchange is expected to have a message larger than the limit.
        // Where it is false, the limited run must still fit and give the right sets, but need not
        // take more rounds.
        bool binds;
    };
    const limited cases[] = {
        // The responder's id list is cut and closed by a fingerprint.
        {"initiator empty", {}, big, true},
        // Only empty id lists come back: nothing to cut.
        {"responder empty", big, {}, false},
        // Ranges split into fingerprints and id lists on both sides are cut.
        {"scattered differences", scattered, big, true},
        {"half", big, half, true},
    };
    for (const limited &c : cases) {
        SCOPED_TRACE(c.name);
        // The run without a limit is the baseline. If its largest message already fitted in the
        // limit, the size check on the limited run would prove nothing. What a cut message leaves
        // out has to travel later, hence the extra rounds.
        const result free_run = reconcile(c.mine, c.theirs);
        const result r = reconcile(c.mine, c.theirs, NOSTR_NEGENTROPY_MIN_FRAME_BYTES);
        EXPECT_EQ(r.have, only_in(c.mine, c.theirs));
        EXPECT_EQ(r.need, only_in(c.theirs, c.mine));
        EXPECT_LE(r.largest, std::size_t{NOSTR_NEGENTROPY_MIN_FRAME_BYTES});
        if (c.binds) {
            EXPECT_GT(free_run.largest, std::size_t{NOSTR_NEGENTROPY_MIN_FRAME_BYTES});
            EXPECT_GT(r.rounds, free_run.rounds);
        }
    }
}

// The fingerprint of a range, computed here from the protocol text.
std::string fingerprint_of(const std::vector<record> &sorted, std::size_t begin, std::size_t end) {
    unsigned char sum[33] = {0};
    for (std::size_t i = begin; i < end; ++i) {
        unsigned carry = 0;
        for (std::size_t j = 0; j < 32; ++j) {
            // At most 255 + 255 + 1 = 511, so the carry is 0 or 1. The carry out of byte 31 is
            // dropped, which makes the sum modulo 2^256.
            const unsigned v = sum[j] + sorted[i].id[j] + carry;
            sum[j] = static_cast<unsigned char>(v);
            carry = v >> 8;
        }
    }
    std::size_t n = end - begin, len = 32;
    // Ten groups of 7 bits hold any 64-bit count, and 32 + 10 gives the 42 bytes of input below.
    // The loop runs at least once, so a count of 0 still yields one digit.
    unsigned char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<unsigned char>(n & 0x7f);
        n >>= 7;
    } while (n != 0);
    unsigned char input[42];
    std::memcpy(input, sum, 32);
    // Digits were stored lowest first and are written highest first, with the top bit set on all
    // but the last. A count of 200 is stored as 0x48, 0x01 and written as 0x81 0x48; 78 is the
    // single byte 0x4e.
    while (count > 0) {
        --count;
        input[len++] = static_cast<unsigned char>(digits[count] | (count > 0 ? 0x80 : 0));
    }
    unsigned char hash[32];
    EXPECT_EQ(nostr_sha256(input, len, hash), 0);
    return to_hex(hash, 16);
}

TEST(Negentropy, ACutIdListEndsAtTheFirstIdLeftOutAndFingerprintsTheRest) {
    // Ids of 0xff bytes make the 256-bit sum carry through every word.
    std::vector<record> records;
    // Timestamps rise by one per record, so the vector is already in sealed order and its indexes
    // can be used as storage indexes below.
    for (int i = 0; i < 200; ++i)
        records.push_back(
            {static_cast<std::uint64_t>(10 + i), id_of(0xff, static_cast<std::uint8_t>(i))});
    const auto storage = sealed(records);
    auto responder = nostr::negentropy::create(storage, 4096);
    auto reply = responder->reconcile(from_hex("6100000200"));
    // In the expected bytes, record 122 has timestamp 132. Timestamps are sent plus one, as 0
    // means infinity, so 133 becomes the varint 81 05. Then come 20 for a 32-byte prefix, 02 for
    // an id list and 7a for 122 ids. The whole reply is 3961 bytes, within the 4096 allowed.
    ASSERT_TRUE(reply.ok());
    // Ids are taken while the output stays within 4096 - 200 bytes: 122 of
    // them, then the bound of record 122 (its full id) and a fingerprint of
    // records 122..199 to infinity.
    std::string expected = "61"
                           "8105"
                           "20" +
                           to_hex(records[122].id.data(), 32) +
                           "02"
                           "7a";
    for (int i = 0; i < 122; ++i)
        expected += to_hex(records[i].id.data(), 32);
    // The closing range runs to infinity (00 00) in mode 1, a fingerprint, and covers the 78
    // records that were not listed.
    expected += "000001" + fingerprint_of(records, 122, 200);
    EXPECT_EQ(hex(*reply), expected);
}

TEST(Negentropy, HostileMessagesAreRefusedAndLeaveTheSessionUsable) {
    const auto storage = sealed(random_records(100, 3, 100));
    auto responder = nostr::negentropy::create(storage);
    // In the last entry the first varint is 2^64 - 1, a timestamp of 2^64 - 2. The second bound's
    // 03 adds 2 to that, reaching 2^64, which no longer fits. Each number is valid alone; only
    // their sum is not.
    const std::pair<const char *, const char *> bad[] = {
        {"", "empty"},
        {"5f", "version byte below 0x60"},
        {"70", "version byte above 0x6f"},
        {"6101", "bound ends after its timestamp"},
        {"61002100", "id prefix of 33 bytes"},
        {"61000401aa", "id prefix longer than the message"},
        {"61000003", "mode 3"},
        {"610000", "no mode"},
        {"61000001aabbccddeeff001122334455667788", "fingerprint of 15 bytes"},
        {"6100000205", "id list longer than the message"},
        {"61000002ffffffffffffffffff7f", "id count past 64 bits"},
        {"61ffffffffffffffffff7f000000", "timestamp varint past 64 bits"},
        {"61"
         "81ffffffffffffffff7f"
         "0000"
         "030000",
         "timestamps summing past 64 bits"},
    };
    for (const auto &[msg, why] : bad) {
        SCOPED_TRACE(why);
        EXPECT_EQ(responder->reconcile(from_hex(msg)).code(), NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE);
    }
    // The whole set as an id list, after all that.
    auto reply = responder->reconcile(from_hex("6100000200"));
    ASSERT_TRUE(reply.ok());
    // Five bytes go before the ids: version, two for the infinite bound, mode, and the count 100,
    // which fits in one varint byte. With 100 ids that makes 3205 bytes.
    EXPECT_EQ(reply->size(), 5u + 100 * 32);
}

TEST(Negentropy, CApiRefusesMisuseAndWritesNothing) {
    nostr_negentropy_storage *s = nostr_negentropy_storage_create();
    ASSERT_NE(s, nullptr);
    const unsigned char id[32] = {1};
    EXPECT_EQ(nostr_negentropy_storage_add(nullptr, 1, id), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_storage_add(s, 1, nullptr), NOSTR_ERROR_INVALID_INPUT);
    // Timestamps are sent plus one, so the largest value would wrap to 0, the code for infinity.
    EXPECT_EQ(nostr_negentropy_storage_add(s, UINT64_MAX, id), NOSTR_ERROR_INVALID_INPUT);
    // Only a recognisable non-null value, never dereferenced. Every refused create below must
    // leave it as it is, which the comparison with sentinel confirms before the first real session
    // replaces it.
    nostr_negentropy *n = reinterpret_cast<nostr_negentropy *>(&s); // must stay untouched
    nostr_negentropy *const sentinel = n;
    EXPECT_EQ(nostr_negentropy_create(s, 0, &n), NOSTR_ERROR_INVALID_INPUT); // not sealed
    EXPECT_EQ(nostr_negentropy_storage_add(s, 1, id), NOSTR_SUCCESS);
    // Adding does not look for duplicates; the second identical record is accepted here and found
    // when sealing sorts out the set. The test then goes on with a fresh storage.
    EXPECT_EQ(nostr_negentropy_storage_add(s, 1, id), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_negentropy_storage_seal(s), NOSTR_ERROR_INVALID_INPUT); // duplicate
    nostr_negentropy_storage_destroy(s);

    s = nostr_negentropy_storage_create();
    EXPECT_EQ(nostr_negentropy_storage_add(s, 1, id), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_negentropy_storage_seal(s), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_negentropy_storage_seal(s), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_storage_add(s, 2, id), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_storage_size(s), 1u);
    // A limit is either 0, meaning none, or at least 4096: 1 and 4095 are refused, and 4096 is
    // accepted below.
    EXPECT_EQ(nostr_negentropy_create(s, 1, &n), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_create(s, 4095, &n), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_create(nullptr, 0, &n), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_create(s, 0, nullptr), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(n, sentinel);
    ASSERT_EQ(nostr_negentropy_create(s, 4096, &n), NOSTR_SUCCESS);

    // Marker values again: the refused calls that follow must write neither the pointer nor the
    // length.
    unsigned char *m = reinterpret_cast<unsigned char *>(1);
    std::size_t len = 99;
    unsigned char *have = nullptr, *need = nullptr;
    std::size_t haves = 0, needs = 0;
    const unsigned char query[] = {0x61, 0, 0, 2, 0};
    // Before it initiates, a session is no initiator.
    EXPECT_EQ(nostr_negentropy_reconcile_ids(n, query, 5, &m, &len, &have, &haves, &need, &needs),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_reconcile(n, nullptr, 5, &m, &len), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_reconcile(n, query, 5, nullptr, &len), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(m, reinterpret_cast<unsigned char *>(1));
    EXPECT_EQ(len, 99u);
    // Initiating fixes the session's role. After it, a second initiate and the responder's
    // reconcile are refused, and only reconcile_ids goes on. The message belongs to the caller,
    // who frees it.
    ASSERT_EQ(nostr_negentropy_initiate(n, &m, &len), NOSTR_SUCCESS);
    std::free(m);
    EXPECT_EQ(nostr_negentropy_initiate(n, &m, &len), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_negentropy_reconcile(n, query, 5, &m, &len), NOSTR_ERROR_INVALID_INPUT);
    // Here the query plays the responder's answer, an empty id list over everything, so the
    // session's one record comes back in have. An empty need list is a null pointer with count 0,
    // and have is the only buffer to free.
    ASSERT_EQ(nostr_negentropy_reconcile_ids(n, query, 5, &m, &len, &have, &haves, &need, &needs),
              NOSTR_SUCCESS);
    EXPECT_EQ(m, nullptr); // done
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(haves, 1u);
    EXPECT_EQ(std::memcmp(have, id, 32), 0);
    EXPECT_EQ(need, nullptr);
    EXPECT_EQ(needs, 0u);
    std::free(have);
    nostr_negentropy_destroy(n);
    nostr_negentropy_storage_destroy(s);
    nostr_negentropy_destroy(nullptr);
    nostr_negentropy_storage_destroy(nullptr);
}

} // namespace
