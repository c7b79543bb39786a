// The outbox model in the tool: relay lists (nostr relay-list) found on
// discovery relays send nostr publish --outbox to the author's write relays and
// the tagged person's read relays, and nostr req --outbox to the author's
// write relays. Relays in the test's process, on 127.0.0.1.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;

run_result as(const std::string &sec, const std::vector<std::string> &args,
              const std::string &input = "") {
    return run_tool(args, {input, {{"NOSTR_SECRET_KEY", sec}}});
}

// The IDs the relay holds for one author.
std::string ids_on(const embedded_relay &relay, const std::string &author) {
    const auto r = run_tool({"req", "--author", author, "--kind", "1", relay.url()});
    std::string ids;
    for (const std::string &line : lines_of(r.out)) {
        const auto tree = parse(line);
        ids += cJSON_GetStringValue(cJSON_GetObjectItem(tree.get(), "id"));
        ids += ' ';
    }
    return ids;
}

TEST(ToolOutbox, PublishAndReqGoWhereTheRelayListsSay) {
    const std::string alice = nip06_vectors()[0].private_key,
                      alice_pk = nip06_vectors()[0].public_key;
    const std::string bob = nip06_vectors()[1].private_key, bob_pk = nip06_vectors()[1].public_key;
    embedded_relay discovery_old, discovery_new, alice_write, alice_read, bob_read, bob_write;

    // Alice's older list names bob_write as hers; the newer one (on another
    // discovery relay) must win.
    const auto old_list =
        as(alice, {"relay-list", "make", "--write", bob_write.url(), "--created-at", "1700000000"});
    const auto alice_list = as(alice, {"relay-list", "make", "--write", alice_write.url(), "--read",
                                       alice_read.url(), "--created-at", "1700000100"});
    const auto bob_list =
        as(bob, {"relay-list", "make", "--read", bob_read.url(), "--write", bob_write.url()});
    ASSERT_EQ(alice_list.status, 0) << alice_list.err;
    ASSERT_EQ(run_tool({"publish", discovery_old.url()}, {old_list.out + bob_list.out}).status, 0);
    ASSERT_EQ(run_tool({"publish", discovery_new.url()}, {alice_list.out}).status, 0);

    const auto note = as(alice, {"event", "--content", "hi bob", "--tag", "p," + bob_pk});
    ASSERT_EQ(note.status, 0);
    const std::string id = cJSON_GetStringValue(cJSON_GetObjectItem(parse(note.out).get(), "id"));
    const auto sent =
        run_tool({"publish", "--outbox", discovery_old.url(), discovery_new.url()}, {note.out});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(lines_of(sent.out).size(), 2u) << sent.out;

    EXPECT_EQ(ids_on(alice_write, alice_pk), id + " ") << "the author's write relay";
    EXPECT_EQ(ids_on(bob_read, alice_pk), id + " ") << "the tagged person's read relay";
    for (const embedded_relay *r : {&alice_read, &bob_write, &discovery_old, &discovery_new})
        EXPECT_EQ(ids_on(*r, alice_pk), "") << r->url();

    // req --outbox finds alice's write relay through the lists.
    const auto got = run_tool({"req", "--outbox", "--author", alice_pk, "--kind", "1",
                               discovery_old.url(), discovery_new.url()});
    EXPECT_EQ(got.status, 0) << got.err;
    ASSERT_EQ(lines_of(got.out).size(), 1u) << got.out;
    EXPECT_NE(got.out.find(id), std::string::npos);

    // An author without a list is looked for on the relays given, with a note.
    const auto none = run_tool(
        {"req", "--outbox", "--author", std::string(64, '1'), "--kind", "1", discovery_new.url()});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("no write relays known"), std::string::npos);
    EXPECT_EQ(run_tool({"req", "--outbox", discovery_new.url()}).status, 2);
}

} // namespace
