// nostr count, nostr fetch and nostr relay info against relays of the
// library on 127.0.0.1: counts per relay with AUTH, events found by NIP-19
// texts through relay hints and then the author's write relays, and the
// relay's information document.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nostr/nostr.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;

// The tool is run as a user would run it, through run_tool, against relays started inside the test
// on loopback, and is judged by its exit status, stdout and stderr. The count and fetch tests
// first fill the relays with signed events by running publish, so a reading command meets events
// that a relay has accepted. Ids are then taken out of the event JSON on both sides, and the fetch
// tests compare them as lists. The statuses checked here are 0 for success, 1 when something asked
// for was not found, and 2 for refused arguments or a relay that failed.
nostr_relay_options local(bool auth_required = false) {
    nostr_relay_options options{};
    options.host = "127.0.0.1";
    options.auth_required = auth_required ? 1 : 0;
    return options;
}

// Hands the events to publish as its input, one per line. A failed ASSERT_EQ leaves this helper
// but not the calling test, which then goes on with relays that may lack events, so look at the
// first failure reported.
void store(const embedded_relay &relay, const std::vector<std::string> &events) {
    std::string lines;
    for (const std::string &e : events)
        lines += e + "\n";
    const run_result r = run_tool({"publish", relay.url()}, {lines});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
}

// The member must exist and be a string: cJSON_GetStringValue gives null otherwise, and
// std::string cannot be built from that. The returned string is built before tree goes out of
// scope, so it does not point into the freed tree.
std::string member(const std::string &event, const char *name) {
    auto tree = parse(event);
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree.get(), name));
}

// The ids printed, sorted: relays send newest first, whatever the order asked.
std::vector<std::string> ids_of_lines(const std::string &out) {
    std::vector<std::string> ids;
    for (const std::string &line : lines_of(out))
        ids.push_back(member(line, "id"));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Takes its argument by value so that a braced list can be passed. Expected ids go through it
// because ids_of_lines sorts what was printed.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The tool reads the key from a file, which has to outlive the runs that name it: keep the
// scratch_dir alive in the calling test.
std::string key_file(const scratch_dir &dir) {
    return dir.write("key", nip06_vectors()[0].private_key + "\n");
}

TEST(ToolCount, EachRelayCountsTheFiltersAndAnAuthRelayAfterAuth) {
    embedded_relay open(local()), guarded(local(true));
    scratch_dir dir;
    const std::string key = key_file(dir);
    const std::vector<std::string> events = {make_event(1, "a", 1000), make_event(1, "b", 2000),
                                             make_event(1, "c", 3000), make_event(7, "+", 4000)};
    store(open, events);
    // The guarded relay gets one event of kind 1 and one of kind 7, against four events on the
    // open one. The counts differ, so an answer printed beside the wrong URL would show.
    const run_result put = run_tool({"publish", "--sec-file", key, guarded.url()},
                                    {events[0] + "\n" + events[3] + "\n"});
    ASSERT_EQ(put.status, 0) << put.err;

    // args stands between the word count and the relay URLs; out is the whole expected stdout. The
    // filter row passes two filters, one matching the kind 7 event and one the first event by id,
    // and expects a single sum, 2.
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--kind", "1"}, open.url() + " 3\n"},
        {{"--kind", "1", "--since", "2000"}, open.url() + " 2\n"},
        {{"--filter", R"([{"kinds":[7]},{"ids":[")" + member(events[0], "id") + "\"]}]"},
         open.url() + " 2\n"},
        {{"--json", "--kind", "7"},
         R"({"relay":")" + open.url() +
             R"(","count":1,"approximate":false})"
             "\n"},
        {{"--sec-file", key, "--kind", "1", "--kind", "7"},
         open.url() + " 4\n" + guarded.url() + " 2\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"count"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(open.url());
        // The guarded relay is added only for a row whose expected output names it. The rows
        // without a key would otherwise end with status 2, as the run after this loop does.
        if (c.out.find(guarded.url()) != std::string::npos) args.push_back(guarded.url());
        const run_result r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << args[2];
    }

    // Without a key the guarded relay refuses; a relay that is not there
    // fails; the others are still printed.
    const run_result refused = run_tool(
        {"count", "--kind", "1", "--timeout", "2", guarded.url(), open.url(), "ws://127.0.0.1:1"});
    // One relay that answers is not enough for success: two of the three failed, so the status is
    // 2.
    EXPECT_EQ(refused.status, 2);
    // Stdout carries nothing but the count that succeeded; what went wrong with the other relays
    // is told on stderr, each under its URL.
    EXPECT_EQ(refused.out, open.url() + " 3\n");
    EXPECT_NE(refused.err.find(guarded.url() + ": COUNT refused: auth-required: "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("ws://127.0.0.1:1: cannot connect"), std::string::npos)
        << refused.err;
}

// The author is the key that signs what make_event returns, so texts naming author_key lead to
// those events. Members are initialised in the order they are declared, and author_key reads
// author, so author has to stay first.
class ToolFetch : public ::testing::Test {
  protected:
    std::string author = nip06_vectors()[0].public_key;
    nostr::bytes<32> author_key = *nostr::from_hex<32>(author);

    // Dereferences the result at once, so the entity must be one that can be encoded.
    static std::string text_of(const nostr::nip19::entity &e) { return *nostr::nip19::encode(e); }
    static nostr::bytes<32> id_key(const std::string &event) {
        return *nostr::from_hex<32>(member(event, "id"));
    }
};

TEST_F(ToolFetch, TextsAreFoundOnTheirHintsAndOnlyTheNewestVersionPrinted) {
    // Each relay keeps only the newest version it has; older ones live on
    // another relay, which every text hints at too.
    embedded_relay relay(local()), behind(local());
    const std::string note = make_event(1, "hello", 1000);
    const std::string old_article = make_event(30023, "v1", 2000, R"([["d","post"]])");
    const std::string article = make_event(30023, "v2", 3000, R"([["d","post"]])");
    // Same author and kind as article but another d tag, hence another address. It must not turn
    // up for the naddr, and must not be dropped as an older version when fetching by kind.
    const std::string other_article = make_event(30023, "x", 3500, R"([["d","other"]])");
    const std::string old_profile = make_event(0, R"({"name":"a"})", 4000);
    const std::string profile = make_event(0, R"({"name":"b"})", 5000);
    store(relay, {note, article, other_article, profile});
    // The two relays now hold different versions of the same address and of the same profile.
    // Neither can tell that its own is outdated, so the tool itself has to compare the answers.
    store(behind, {old_article, old_profile});
    namespace nip19 = nostr::nip19;
    // The naddr names the relay with the old version first and the nprofile names it last, so
    // taking whichever relay comes first, or last, would fail one of the two rows.
    struct {
        nip19::entity text;
        std::vector<std::string> ids;
    } cases[] = {
        {nip19::nevent{id_key(note), {relay.url()}, std::nullopt, std::nullopt},
         {member(note, "id")}},
        {nip19::naddr{"post", author_key, 30023, {behind.url(), relay.url()}},
         {member(article, "id")}},
        {nip19::nprofile{author_key, {relay.url(), behind.url()}}, {member(profile, "id")}},
    };
    for (const auto &c : cases) {
        // The text is given here as a nostr: URI; the calls further down pass it bare, and both
        // forms are accepted.
        const run_result r = run_tool({"fetch", "nostr:" + text_of(c.text)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ids_of_lines(r.out), c.ids) << text_of(c.text);
    }
    // A note and an npub carry no hints: the relay is given. What is not
    // there is named, and the rest printed.
    const std::string missing = text_of(nip19::note{nostr::bytes<32>{}});
    const run_result some = run_tool({"fetch", text_of(nip19::note{id_key(note)}), missing,
                                      text_of(nip19::npub{author_key}), behind.url(), relay.url()});
    // Finding some of the texts is still status 1, so that a script can tell an incomplete result
    // from a whole one.
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(ids_of_lines(some.out), sorted({member(note, "id"), member(profile, "id")}));
    EXPECT_EQ(some.err, "nostr fetch: not found: " + missing + "\n");
    // Filter options alone work as nostr req does, with replaced versions left out.
    const run_result filtered = run_tool({"fetch", "--kind", "30023", relay.url(), behind.url()});
    EXPECT_EQ(filtered.status, 0) << filtered.err;
    // Three events of this kind lie on the two relays. The one with d "post" from 2000 loses to
    // the one from 3000, and d "other" stands alone, which leaves two.
    EXPECT_EQ(ids_of_lines(filtered.out),
              sorted({member(article, "id"), member(other_article, "id")}));

    // Command lines that end with status 2: a text without a relay, a relay without anything to
    // look for, a secret key, and a relay address with the http scheme. err is a piece of the
    // message on stderr.
    struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"fetch", text_of(nip19::note{id_key(note)})}, "no relay"},
        {{"fetch", relay.url()}, "nothing to fetch"},
        {{"fetch", nip06_vectors()[0].nsec}, "nsec"},
        {{"fetch", text_of(nip19::note{id_key(note)}), "http://127.0.0.1:1"}, "relay URL"},
    };
    for (const auto &c : refused) {
        const run_result r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    const run_result gone = run_tool({"fetch", "--timeout", "2", missing, "ws://127.0.0.1:1"});
    // Status 2, not 1: when no relay answers, nothing is known about whether the event exists.
    EXPECT_EQ(gone.status, 2);
    EXPECT_NE(gone.err.find("no relay answered"), std::string::npos) << gone.err;
}

TEST_F(ToolFetch, WhatTheHintsLackComesFromTheAuthorsWriteRelays) {
    // The way to the note has two steps. The text hints at hint, which holds no note but does hold
    // the author's kind 10002 relay list; the list's write entry then leads to outbox, where the
    // note is.
    embedded_relay hint(local()), outbox(local()), inbox(local());
    const std::string note = make_event(1, "far away", 1000);
    store(outbox, {note});
    // The author writes to outbox and only reads from inbox, which has a copy
    // that must not be asked for.
    store(hint, {make_event(10002, "", 900,
                            ("[[\"r\",\"" + outbox.url() + "\",\"write\"],[\"r\",\"" + inbox.url() +
                             "\",\"read\"]]")
                                .c_str())});
    // The author is part of this nevent. It is what lets the tool ask for the relay list once the
    // hint has failed.
    const std::string text =
        text_of(nostr::nip19::nevent{id_key(note), {hint.url()}, author_key, std::nullopt});
    const run_result r = run_tool({"fetch", text});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ids_of_lines(r.out), std::vector<std::string>{member(note, "id")});
    // Without an author in the text there is nobody's list to follow.
    const run_result anonymous = run_tool(
        {"fetch",
         text_of(nostr::nip19::nevent{id_key(note), {hint.url()}, std::nullopt, std::nullopt})});
    // Same id and same hint as above, so the missing author alone makes the difference between 0
    // and 1.
    EXPECT_EQ(anonymous.status, 1);
    EXPECT_EQ(anonymous.out, "");
}

TEST(ToolRelayInfo, TheDocumentIsPrintedByMemberOrAsJson) {
    embedded_relay relay(local());
    // The same port serves the document over HTTP, and the command takes either form of the
    // address: ws in the first run, http in the next ones.
    const std::string http = "http://127.0.0.1:" + std::to_string(relay.port());
    const run_result json = run_tool({"relay", "info", "--json", relay.url()});
    ASSERT_EQ(json.status, 0) << json.err;
    // With --json the document has to be a single line, so that it can be piped like the events of
    // the other commands.
    ASSERT_EQ(lines_of(json.out).size(), 1u) << json.out;
    const auto document = parse(json.out);
    const cJSON *nips = cJSON_GetObjectItemCaseSensitive(document.get(), "supported_nips");
    ASSERT_TRUE(cJSON_IsArray(nips)) << json.out;
    std::vector<int> listed;
    const cJSON *n = nullptr;
    cJSON_ArrayForEach(n, nips) listed.push_back(n->valueint);
    // 45 is the NIP of COUNT, which the count test above relies on.
    EXPECT_NE(std::find(listed.begin(), listed.end(), 45), listed.end()) << json.out;

    const run_result pretty = run_tool({"relay", "info", http});
    ASSERT_EQ(pretty.status, 0) << pretty.err;
    // The leading newline in the searched text requires the member to begin a line of its own.
    // Nested members, as in limitation, follow as name=value on the line of their parent.
    EXPECT_NE(pretty.out.find("\nsupported_nips: 1, "), std::string::npos) << pretty.out;
    EXPECT_NE(pretty.out.find("\nlimitation: max_message_length="), std::string::npos)
        << pretty.out;

    // Twenty bytes are fewer than the document has, so the limit must stop the download and be
    // named in the message.
    const run_result small = run_tool({"relay", "info", "--max-size", "20", http});
    EXPECT_EQ(small.status, 2);
    EXPECT_NE(small.err.find("larger than 20 bytes"), std::string::npos) << small.err;
    const run_result gone = run_tool({"relay", "info", "ws://127.0.0.1:1"});
    EXPECT_EQ(gone.status, 2);
    // The ws address was turned into its http form before the request, and the message shows the
    // address really asked.
    EXPECT_NE(gone.err.find("nostr relay info: http://127.0.0.1:1: "), std::string::npos)
        << gone.err;
    const run_result usage = run_tool({"relay", "info", "ftp://127.0.0.1"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
}

} // namespace
