// nostr nip05 lookup and verify, against the loopback HTTPS server.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "https_server.hpp"
#include "tool_runner.hpp"

namespace {

using nip05_test::reply;
using nip05_test::request;
using tool_test::lines_of;
using tool_test::run_tool;

// Runs the nostr command-line tool against a loopback HTTPS server and compares its exit status,
// standard output and error text. The nip05 tests share one server for the whole suite, whose
// reply depends on the name asked for, so the choice of name picks the outcome. The relay info
// test starts a server of its own that answers by request line and Accept header. Across the
// lookups and verifications, status 0 is a positive answer, 1 a definite negative one, and 2 means
// that no answer was reached.
const std::string bob_key = "b0635d6a9851d3aed0cd6c495b282167acf761729078d975fc341b22650b07b9";
const std::string other_key = "2fa4b9ba71b6dab17c4723745bb7850dfdafcb6ae1a8642f76f9c64fa5f43436";
// The key of the example in NIP-19, with its npub.
const std::string jack_key = "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d";
const std::string jack_npub = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";

class ToolNip05 : public ::testing::Test {
  protected:
    // The server is started once, before the first test of the suite, and its handler keeps no
    // state, so the tests can run in any order.
    static void SetUpTestSuite() {
        server_ = new nip05_test::https_server([](const request &req) -> reply {
            // The comparison is exact, so a lookup of Bob gets this document only if the tool
            // sends the name in lower case.
            if (req.name == "bob")
                return {200, R"({"names":{"bob":")" + bob_key + R"("},"relays":{")" + bob_key +
                                 R"(":["wss://relay.example.com","wss://relay2.example.com"]}})"};
            // A valid document that lists nobody: the name is missing though the request
            // succeeded, unlike the 404 below.
            if (req.name == "carol") return {200, R"({"names":{}})"};
            if (req.name == "jack") return {200, R"({"names":{"jack":")" + jack_key + R"("}})"};
            return {404, ""};
        });
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Needs the running server, since the domain comes from it; call it only from within a test of
    // this suite.
    static std::string id(const std::string &name) { return name + "@" + server_->domain(); }

    // Takes args by value because it adds to both ends: {"lookup", "bob@host"} runs as nip05
    // lookup bob@host --ca-file=FILE. NO_PROXY keeps a proxy set in the environment from taking
    // the loopback request.
    static tool_test::run_result nip05(std::vector<std::string> args) {
        args.insert(args.begin(), "nip05");
        args.push_back("--ca-file=" + server_->ca_file());
        return run_tool(args, {"", {{"NO_PROXY", "*"}}});
    }

    static nip05_test::https_server *server_;
};

// A static data member that isn't inline needs this definition outside the class; it stays null
// until the suite is set up.
nip05_test::https_server *ToolNip05::server_ = nullptr;

TEST_F(ToolNip05, LookupPrintsTheKeyThenTheRelays) {
    const auto found = nip05({"lookup", id("Bob")});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, bob_key + "\nwss://relay.example.com\nwss://relay2.example.com\n");
    EXPECT_EQ(found.err, "");

    // Here the server did answer, so the status is 1, and standard output stays empty for scripts
    // that read the key from it.
    const auto missing = nip05({"lookup", id("carol")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "nostr nip05 lookup: -19 NIP-05: Name not found in .well-known: "
                           "\"carol\" is not listed\n");

    const auto gone = nip05({"lookup", id("dave")});
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err, "nostr nip05 lookup: -17 NIP-05: HTTP request failed: HTTP status 404\n");

    // Without --ca-file the server's authority is not trusted, unless
    // SSL_CERT_FILE names it, as for wss://.
    const auto untrusted = run_tool({"nip05", "lookup", id("bob")}, {"", {{"NO_PROXY", "*"}}});
    EXPECT_EQ(untrusted.status, 2);
    // rfind with position 0 can match only at the start, so this is a prefix test. The reason that
    // follows the prefix is left unchecked.
    EXPECT_EQ(
        untrusted.err.rfind(
            "nostr nip05 lookup: -17 NIP-05: HTTP request failed: certificate not trusted: ", 0),
        0u)
        << untrusted.err;
    const auto trusted = run_tool({"nip05", "lookup", id("bob")},
                                  {"", {{"NO_PROXY", "*"}, {"SSL_CERT_FILE", server_->ca_file()}}});
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_EQ(lines_of(trusted.out).front(), bob_key);
}

TEST_F(ToolNip05, VerifyTellsValidFromInvalid) {
    const auto valid = nip05({"verify", id("bob"), bob_key});
    EXPECT_EQ(valid.status, 0) << valid.err;
    EXPECT_EQ(valid.out, "valid\n");

    // The well-formed but wrong key gives status 1, and the message names the key that the server
    // lists rather than the one asked about.
    const auto mismatch = nip05({"verify", id("bob"), other_key});
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.out,
              "invalid: -20 NIP-05: Public key mismatch: \"bob\" lists another key, " + bob_key +
                  "\n");

    const auto missing = nip05({"verify", id("carol"), bob_key});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out,
              "invalid: -19 NIP-05: Name not found in .well-known: \"carol\" is not listed\n");

    // The key as a client shows it.
    const auto npub = nip05({"verify", id("jack"), jack_npub, "--json"});
    EXPECT_EQ(npub.status, 0) << npub.err;
    EXPECT_EQ(npub.out, R"({"identifier":")" + id("jack") + R"(","pubkey":")" + jack_key +
                            R"(","valid":true})"
                            "\n");
    // A decodable npub that belongs to someone else is a mismatch, status 1, whereas the malformed
    // npub1xyz in UsageErrors gives 2.
    EXPECT_EQ(nip05({"verify", id("bob"), jack_npub}).status, 1);
}

TEST_F(ToolNip05, UsageErrors) {
    // These go to run_tool directly, because the fixture's helper would append --ca-file and
    // change the argument lists under test.
    const std::vector<std::vector<std::string>> refused = {
        {"nip05"},
        {"nip05", "resolve", id("bob")},
        {"nip05", "lookup"},
        {"nip05", "lookup", id("bob"), id("bob")},
        {"nip05", "lookup", id("bob"), "--timeout", "0"},
        {"nip05", "lookup", id("bob"), "--max-size", "x"},
        {"nip05", "verify", id("bob")},
        {"nip05", "verify", id("bob"), "npub1xyz"},
    };
    for (const auto &args : refused) {
        // The first row has a single element, so args[1] would be out of range there.
        SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
        const auto result = run_tool(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
    // A malformed identifier counts as a failure, status 2, not as a name that was looked up and
    // not found.
    const auto invalid = run_tool({"nip05", "lookup", "bob@exa mple.com"});
    EXPECT_EQ(invalid.status, 2);
    EXPECT_EQ(invalid.err,
              "nostr nip05 lookup: -16 NIP-05: Invalid identifier format: not "
              "NAME@DOMAIN (a name of a-z, 0-9, '-', '_' and '.', then a host name)\n");

    const auto help = run_tool({"nip05", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("nostr nip05 lookup"), std::string::npos);
}

TEST_F(ToolNip05, JsonGivesOneObjectForEveryOutcome) {
    const auto found = nip05({"lookup", id("bob"), "--json"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, R"({"identifier":")" + id("bob") + R"(","pubkey":")" + bob_key +
                             R"(","relays":["wss://relay.example.com","wss://relay2.example.com"]})"
                             "\n");
    // With --json a negative result is still an object on standard output, with code, message and
    // detail in place of pubkey and relays.
    const auto missing = nip05({"lookup", id("carol"), "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, R"({"identifier":")" + id("carol") +
                               R"(","code":-19,"message":"NIP-05: Name not found in .well-known",)"
                               R"("detail":"\"carol\" is not listed"})"
                               "\n");
    const auto valid = nip05({"verify", id("bob"), bob_key, "--json"});
    EXPECT_EQ(valid.status, 0);
    EXPECT_EQ(valid.out, R"({"identifier":")" + id("bob") + R"(","pubkey":")" + bob_key +
                             R"(","valid":true})"
                             "\n");
    // The pubkey member repeats the key the caller asked about; the key actually listed appears
    // only inside detail.
    const auto mismatch = nip05({"verify", id("bob"), other_key, "--json"});
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.out,
              R"({"identifier":")" + id("bob") + R"(","pubkey":")" + other_key +
                  R"(","valid":false,"code":-20,"message":"NIP-05: Public key mismatch",)"
                  R"("detail":"\"bob\" lists another key, )" +
                  bob_key +
                  R"("})"
                  "\n");
    // The object has no valid member: a failed request settles nothing about the key, so it must
    // not read as false.
    const auto failed = nip05({"verify", id("dave"), bob_key, "--json"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.out, R"({"identifier":")" + id("dave") + R"(","pubkey":")" + bob_key +
                              R"(","code":-17,"message":"NIP-05: HTTP request failed",)"
                              R"("detail":"HTTP status 404"})"
                              "\n");
}

// nostr relay info over HTTPS: the server's authority trusted through
// SSL_CERT_FILE as for wss://, the document asked for by its media type, and
// a redirect or another status named.
TEST(ToolRelayInfoHttps, TrustAcceptAndStatus) {
    const nip05_test::https_server server([](const request &req) -> reply {
        // The header is looked up under its lower-case name and must equal the media type exactly.
        // This check comes first, so a wrong Accept gives 406 on every path.
        const auto accept = req.headers.find("accept");
        if (accept == req.headers.end() || accept->second != "application/nostr+json")
            return {406, ""};
        if (req.line == "GET / HTTP/1.1")
            return {200, R"({"name":"loopback","supported_nips":[1,11,45]})"};
        // The target host is never meant to be contacted; the test only looks for its address in
        // the error text.
        if (req.line == "GET /old HTTP/1.1") return {301, "", {"Location: https://elsewhere/"}};
        return {404, ""};
    });
    const std::string base = "https://" + server.domain();
    const std::vector<std::pair<std::string, std::string>> trust = {
        {"NO_PROXY", "*"}, {"SSL_CERT_FILE", server.ca_file()}};
    const auto pretty = run_tool({"relay", "info", "wss://" + server.domain()}, {"", trust});
    EXPECT_EQ(pretty.status, 0) << pretty.err;
    EXPECT_EQ(pretty.out, "name: loopback\nsupported_nips: 1, 11, 45\n");
    const auto untrusted = run_tool({"relay", "info", base}, {"", {{"NO_PROXY", "*"}}});
    EXPECT_EQ(untrusted.status, 2);
    // Only the word is looked for, as the rest of the message is not fixed here.
    EXPECT_NE(untrusted.err.find("certificate"), std::string::npos) << untrusted.err;
    const auto moved = run_tool({"relay", "info", base + "/old"}, {"", trust});
    EXPECT_EQ(moved.status, 2);
    EXPECT_EQ(moved.err, "nostr relay info: " + base +
                             "/old: HTTP status 301, redirected to https://elsewhere/ (not "
                             "followed)\n");
    const auto missing = run_tool({"relay", "info", base + "/nothing"}, {"", trust});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "nostr relay info: " + base + "/nothing: HTTP status 404\n");
    // The three are /, /old and /nothing.
    EXPECT_EQ(server.requests().size(), 3u); // the untrusted one never got through
}

// A response larger than --max-size is refused.
TEST_F(ToolNip05, MaxSize) {
    // Bob's document holds his 64-character key twice, so it is well over 50 bytes whatever the
    // relays add.
    const auto small = nip05({"lookup", id("bob"), "--max-size", "50"});
    EXPECT_EQ(small.status, 2);
    // Another prefix test, which leaves the wording of the limit itself open.
    EXPECT_EQ(small.err.rfind("nostr nip05 lookup: -17 NIP-05: HTTP request failed: the response "
                              "is larger than ",
                              0),
              0u)
        << small.err;
}

} // namespace
