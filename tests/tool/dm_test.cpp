// nostr dm send / read against relays of the library (the relay that nostr
// relay serve runs) on 127.0.0.1: messages reach each recipient and the
// sender's own copy, through given relays or the DM relay lists (kind 10050),
// with AUTH where the relay asks for it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nostr/nostr.hpp"
#include "tool_child.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;

// One key in the forms the tests need: hex for --to and for comparing JSON fields, npub for --to
// and for the plain output of dm read, and a file for --sec-file.
struct person {
    std::string secret_hex;
    std::string pub_hex;
    std::string npub;
    std::string key_file;
};

// Fixture with three people whose key files lie in one scratch directory. Members are initialised
// in the order of declaration, so dir has to stay above alice, bob and carol: their make() calls
// already write into it. gtest builds a new fixture for each test, so no files carry over.
class ToolDm : public ::testing::Test {
  protected:
    scratch_dir dir;
    person alice =
        make("alice", "0beebd062ec8735f4243466049d7747ef5d6594ee838de147f8aab842b15e273");
    person bob = make("bob", "e108399bd8424357a710b606ae0c13166d853d327e47a6e5e038197346bdbf45");
    person carol =
        make("carol", "4f02eac59266002db5801adc5270700ca69d5b8f761d8732fab2fbf233c90cbd");

    // Derives everything from the secret, which must be 64 hex characters of a valid key, since
    // the decoded key and the public key are dereferenced without a test. nostr_init comes first
    // because this runs while the fixture is constructed, before a test body could call it.
    person make(const std::string &name, const std::string &secret) {
        EXPECT_EQ(nostr_init(), NOSTR_SUCCESS);
        person p;
        p.secret_hex = secret;
        const auto key = nostr::from_hex<32>(secret);
        const auto pub = nostr::public_key(*key);
        p.pub_hex = nostr::to_hex(*pub);
        char npub[NOSTR_NIP19_KEY_TEXT_SIZE];
        EXPECT_EQ(nostr_nip19_encode_key("npub", pub->data(), npub, sizeof npub), 0);
        p.npub = npub;
        p.key_file = dir.write(name + ".key", secret + "\n");
        return p;
    }

    // Publishes p's kind-10050 list of urls on relay, made by nostr dm relays.
    void publish_list(const person &p, const std::vector<std::string> &urls,
                      const std::string &relay) {
        std::vector<std::string> args = {"dm", "relays", "--sec-file", p.key_file};
        args.insert(args.end(), urls.begin(), urls.end());
        const auto made = run_tool(args);
        // A failed ASSERT returns from this helper only; the calling test goes on and then fails
        // at a later step for want of the list.
        ASSERT_EQ(made.status, 0) << made.err;
        const auto list = nostr::event::parse(made.out);
        ASSERT_TRUE(list && list->validate().ok()) << made.out;
        EXPECT_EQ(list->kind(), 10050);
        EXPECT_EQ(nostr::nip17::relay_list_urls(list->get()).value(), urls);
        // dm relays only prints the signed list, so a second run hands that output to publish on
        // standard input.
        const auto r = run_tool({"publish", relay}, {made.out});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The fixed words go in front of args, so a caller passes just what differs: relay URLs, or
    // --lookup with its relay. With --json each message is one line, which lets callers count
    // messages with lines_of.
    run_result read(const person &p, std::vector<std::string> args) {
        args.insert(args.begin(), {"dm", "read", "--sec-file", p.key_file, "--json"});
        return run_tool(args);
    }
};

// The empty braces zero every option that is not set here, so auth_required stays off.
// embedded_relay fills in db_dir itself.
nostr_relay_options local_relay() {
    nostr_relay_options options{};
    options.host = "127.0.0.1";
    return options;
}

// The parse result is dereferenced unchecked, so line must hold valid JSON. Callers first assert
// the number of lines or, as content_of does, turn an empty line away.
nostr::json parse_line(const std::string &line) {
    return *nostr::json::parse(line);
}

TEST_F(ToolDm, AMessageReachesEachRecipientAndTheSenderThroughAnAuthRelay) {
    nostr_relay_options options{};
    options.host = "127.0.0.1";
    options.auth_required = 1;
    embedded_relay relay(options);
    // One recipient is given as npub and the other as hex, so both forms of --to are covered by
    // one run.
    const auto sent =
        run_tool({"dm", "send", "--sec-file", alice.key_file, "--to", bob.npub, "--to",
                  carol.pub_hex, "--content", "lunch at one?", "--subject", "plans", relay.url()});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(lines_of(sent.out).size(), 3u) << sent.out; // Bob's, Carol's and Alice's wraps

    for (const person *p : {&bob, &carol, &alice}) {
        const auto got = read(*p, {relay.url()});
        ASSERT_EQ(got.status, 0) << got.err;
        const auto lines = lines_of(got.out);
        // The relay now holds three wraps, yet each reader must get exactly one line: the wraps
        // made for the other two must not show up, not even as errors that change the status.
        ASSERT_EQ(lines.size(), 1u) << got.out;
        const nostr::json m = parse_line(lines[0]);
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(m.get(), "content")),
                     "lunch at one?");
        // The sender is Alice in all three copies, also in the one she reads herself.
        EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(m.get(), "from")), alice.pub_hex);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(m.get(), "kind")), 14);
        // Everybody reads the same tags: the p tags in the order of the --to options, with Bob's
        // npub turned into hex, then the subject. json_text owns the string that cJSON allocates
        // for the printed array.
        const nostr::json_text tags(cJSON_PrintUnformatted(cJSON_GetObjectItem(m.get(), "tags")));
        EXPECT_EQ(std::string(tags.c_str()), "[[\"p\",\"" + bob.pub_hex + "\"],[\"p\",\"" +
                                                 carol.pub_hex + "\"],[\"subject\",\"plans\"]]");
    }
    // The plain form: time, sender, text.
    const auto plain = run_tool({"dm", "read", "--sec-file", bob.key_file, relay.url()});
    // The text searched for starts with the space after the time, so the time itself, which
    // changes with each run, is not compared.
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find(" " + alice.npub + ": lunch at one?\n"), std::string::npos)
        << plain.out;
}

TEST_F(ToolDm, WithoutRelaysEachWrapGoesToItsHoldersDmRelays) {
    nostr_relay_options options{};
    options.host = "127.0.0.1";
    // Three separate relays make the routes visible: lookup is to hold only the kind-10050 lists,
    // and each inbox only the wraps of its owner. With a single relay a wrap sent to the wrong
    // place would go unnoticed.
    embedded_relay lookup(options), bob_inbox(options), alice_inbox(options);
    publish_list(bob, {bob_inbox.url()}, lookup.url());
    publish_list(alice, {alice_inbox.url()}, lookup.url());

    // No relay URL is given, so the tool has to fetch both lists from the lookup relay. They must
    // be published before this run.
    const auto sent = run_tool(
        {"dm", "send", "--sec-file", alice.key_file, "--to", bob.npub, "--lookup", lookup.url()},
        {"from the lookup path\n"});
    // The content is on standard input, so the key must come from elsewhere: it does.
    ASSERT_EQ(sent.status, 0) << sent.err;
    // Two wraps: one for Bob and one for Alice's own copy.
    EXPECT_EQ(lines_of(sent.out).size(), 2u) << sent.out;

    const auto bobs = read(bob, {bob_inbox.url()});
    ASSERT_EQ(lines_of(bobs.out).size(), 1u) << bobs.out << bobs.err;
    EXPECT_NE(bobs.out.find("from the lookup path"), std::string::npos);
    // Alice finds her own copy through her own list.
    const auto alices = read(alice, {"--lookup", lookup.url()});
    ASSERT_EQ(alices.status, 0) << alices.err;
    EXPECT_NE(alices.out.find("from the lookup path"), std::string::npos) << alices.out;
    // Nothing was left on the lookup relay, and nothing for Alice went to Bob's.
    EXPECT_EQ(read(alice, {bob_inbox.url()}).out, "");
    // Kind 1059 is the gift wrap of NIP-59. Asking by kind instead of reading as one person finds
    // a stray wrap whoever it is addressed to.
    EXPECT_EQ(run_tool({"req", "--kind", "1059", lookup.url()}).out, "");

    // Carol has no list: nothing goes out.
    const auto refused = run_tool({"dm", "send", "--sec-file", alice.key_file, "--to", carol.npub,
                                   "--content", "hi", "--lookup", lookup.url()});
    // Alice does have a list, but her own copy must not go out alone: one recipient without a list
    // stops the whole send, and the empty standard output shows that no wrap was reported.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("has no DM relay list"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
}

TEST_F(ToolDm, AFileMessageCarriesWhatOpensTheFile) {
    embedded_relay relay(local_relay());
    // Both are 64 hex characters, the length that --sha256 asks for, and they differ so that
    // swapping x and ox in the tags would fail the comparison.
    const std::string x(64, 'a'), ox(64, 'b');
    const auto sent = run_tool({"dm",
                                "send",
                                "--sec-file",
                                alice.key_file,
                                "--to",
                                bob.npub,
                                "--file",
                                "https://files.example/abc",
                                "--file-type",
                                "image/jpeg",
                                "--decryption-key",
                                "k3y",
                                "--decryption-nonce",
                                "n0nce",
                                "--sha256",
                                x,
                                "--original-sha256",
                                ox,
                                "--size",
                                "1234",
                                "--dim",
                                "640x480",
                                relay.url()});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const auto got = read(bob, {relay.url()});
    ASSERT_EQ(got.status, 0) << got.err;
    const auto lines = lines_of(got.out);
    ASSERT_EQ(lines.size(), 1u) << got.out;
    const nostr::json m = parse_line(lines[0]);
    // Kind 15 is the file message, where a text message has 14. Its content is the URL given to
    // --file.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(m.get(), "kind")), 15);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(m.get(), "content")),
                 "https://files.example/abc");
    const nostr::json_text tags(cJSON_PrintUnformatted(cJSON_GetObjectItem(m.get(), "tags")));
    // The whole array is compared, so order counts too. The encryption-algorithm tag is not among
    // the options above: the tool adds aes-gcm by itself. Size and dim are passed through as
    // strings, as tag values are.
    EXPECT_EQ(std::string(tags.c_str()),
              "[[\"p\",\"" + bob.pub_hex +
                  "\"],[\"file-type\",\"image/jpeg\"],[\"encryption-algorithm\",\"aes-gcm\"],"
                  "[\"decryption-key\",\"k3y\"],[\"decryption-nonce\",\"n0nce\"],[\"x\",\"" +
                  x + "\"],[\"ox\",\"" + ox + "\"],[\"size\",\"1234\"],[\"dim\",\"640x480\"]]");
    const auto plain = run_tool({"dm", "read", "--sec-file", bob.key_file, relay.url()});
    EXPECT_NE(plain.out.find(" " + alice.npub + ": file https://files.example/abc (image/jpeg)\n"),
              std::string::npos)
        << plain.out;
}

// --stream prints what was stored, then each message as it comes, and goes on.
TEST_F(ToolDm, StreamPrintsEachMessageAsItComes) {
    embedded_relay relay(local_relay());
    // run_tool gives the exit status, so the sending run has ended by the time the next
    // stream.line() is asked for.
    auto send = [&](const std::string &text) {
        const auto r = run_tool({"dm", "send", "--sec-file", alice.key_file, "--to", bob.npub,
                                 "--content", text, relay.url()});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // An empty line must not reach parse_line, which would dereference a failed parse. The marker
    // text makes a missing line show up plainly in the failed comparison.
    auto content_of = [](const std::string &line) {
        if (line.empty()) return std::string("(no line)");
        const nostr::json m = parse_line(line);
        const char *c = cJSON_GetStringValue(cJSON_GetObjectItem(m.get(), "content"));
        return std::string(c != nullptr ? c : "");
    };
    send("stored before");
    // The order matters: the first message is sent before the reader starts, so that it has to
    // come from the relay's store.
    child stream({"dm", "read", "--stream", "--json", "--sec-file", bob.key_file, relay.url()});
    EXPECT_EQ(content_of(stream.line()), "stored before");
    // The stored one came after the REQ: the subscription is open.
    send("sent while reading");
    // Two live messages are sent, one after the other, because a reader that stopped after the
    // first would still pass a single check.
    EXPECT_EQ(content_of(stream.line()), "sent while reading");
    send("and another");
    EXPECT_EQ(content_of(stream.line()), "and another");
}

TEST_F(ToolDm, UsageErrors) {
    // message is a part of the expected error text. Many mistakes end with status 2, so the text
    // is what ties a case to its cause. The cases without --sec-file show that these complaints
    // come before one about a missing key; the one expecting "standard input" gives neither key
    // nor content, and both would have to be read from there.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"dm", "send", "--content", "x", "ws://127.0.0.1:1"}, "--to"},
        {{"dm", "send", "--to", "npub1bad", "--content", "x", "ws://127.0.0.1:1"}, "--to"},
        {{"dm", "send", "--to", bob.npub, "--content", "x"}, "--lookup"},
        {{"dm", "send", "--to", bob.npub, "ws://127.0.0.1:1"}, "standard input"},
        {{"dm", "read"}, "--lookup"},
        {{"dm", "frobnicate"}, "unknown subcommand"},
        {{"dm", "relays", "--sec-file", alice.key_file, "https://x.example"}, "ws://"},
        // File messages: the URL is the content, and the tags that open it are needed.
        {{"dm", "send", "--sec-file", alice.key_file, "--to", bob.npub, "--file", "https://f",
          "--content", "x", "ws://127.0.0.1:1"},
         "not both"},
        {{"dm", "send", "--sec-file", alice.key_file, "--to", bob.npub, "--file", "https://f",
          "--file-type", "image/png", "--decryption-key", "k", "--decryption-nonce", "n",
          "ws://127.0.0.1:1"},
         "--file needs --sha256"},
        {{"dm", "send", "--sec-file", alice.key_file, "--to", bob.npub, "--file", "https://f",
          "--file-type", "image/png", "--decryption-key", "k", "--decryption-nonce", "n",
          "--sha256", "ABC", "ws://127.0.0.1:1"},
         "--sha256 needs 64"},
        {{"dm", "send", "--sec-file", alice.key_file, "--to", bob.npub, "--content", "x",
          "--file-type", "image/png", "ws://127.0.0.1:1"},
         "--file-type goes with --file"},
    };
    // The status check prints the expected text to name the failing case; the text check prints
    // what the tool said instead.
    for (const auto &c : cases) {
        const auto r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
