// nostr encrypt / nostr decrypt: messages between the two NIP-06 vector keys,
// published payloads and nostr-tools texts, and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::lines_of;
using tool_test::nip06_vectors;
using tool_test::run_tool;
using tool_test::scratch_dir;

// Alice is the first NIP-06 vector and Bob the second. These four helpers return references into
// the static list behind nip06_vectors(), so the references stay valid until the program ends.
const std::string &alice_sec() {
    return nip06_vectors()[0].private_key;
}
const std::string &alice_pub() {
    return nip06_vectors()[0].public_key;
}
const std::string &bob_sec() {
    return nip06_vectors()[1].private_key;
}
const std::string &bob_pub() {
    return nip06_vectors()[1].public_key;
}

// The key travels in the environment, which leaves standard input free for the message or payload.
// Each call sets it anew, so one test can act as Alice and then as Bob.
tool_test::run_result as(const std::string &sec, std::vector<std::string> args,
                         const std::string &input) {
    return run_tool(args, {input, {{"NOSTR_SECRET_KEY", sec}}});
}

// Looks for the whole key in the letter case given. sec must not be empty: find reports an empty
// string at position 0, and both checks would then fail whatever the tool printed.
void expect_no_secret(const tool_test::run_result &r, const std::string &sec) {
    EXPECT_EQ(r.out.find(sec), std::string::npos);
    EXPECT_EQ(r.err.find(sec), std::string::npos);
}

// The message comes back exactly, its bytes and final newline included, in
// both schemes; a payload is one line.
TEST(ToolCrypt, MessagesGoBothWaysInBothSchemes) {
    // The explicit length carries the bytes past the embedded NUL. Built from the pointer alone,
    // the string would stop after the 17 characters of "line one\nline two" and the NUL would go
    // untested.
    const std::string message = std::string("line one\nline two\0 with a NUL\n", 31);
    for (const bool nip04 : {false, true}) {
        SCOPED_TRACE(nip04 ? "NIP-04" : "NIP-44");
        std::vector<std::string> enc = {"encrypt", "--to", bob_pub()};
        std::vector<std::string> dec = {"decrypt", "--from", alice_pub()};
        if (nip04) {
            enc.push_back("--nip04");
            dec.push_back("--nip04");
        }
        const auto sealed = as(alice_sec(), enc, message);
        ASSERT_EQ(sealed.status, 0) << sealed.err;
        EXPECT_EQ(sealed.err, "");
        ASSERT_EQ(lines_of(sealed.out).size(), 1u);
        // NIP-04 puts its initialization vector after "?iv=", while a NIP-44 payload is plain
        // base64, where '?' cannot occur. The marker must therefore be there exactly when nip04 is
        // true, which shows that the option chose the scheme.
        EXPECT_EQ(sealed.out.find("?iv=") != std::string::npos, nip04);
        expect_no_secret(sealed, alice_sec());

        const auto opened = as(bob_sec(), dec, sealed.out);
        ASSERT_EQ(opened.status, 0) << opened.err;
        EXPECT_EQ(opened.out, message);
        expect_no_secret(opened, bob_sec());

        // The sender reads its own message back with the roles swapped, the
        // peer given as an npub.
        const std::vector<unsigned char> bob = test_support::from_hex(bob_pub());
        char npub[NOSTR_NIP19_KEY_TEXT_SIZE];
        ASSERT_EQ(nostr_nip19_encode_key("npub", bob.data(), npub, sizeof npub), 0);
        // Index 2 is the value after --from; --nip04 was appended behind it, so the position holds
        // in both schemes. Alice can open her own payload because her secret key with Bob's public
        // key gives the same shared secret as Bob's secret key with hers.
        dec[2] = npub;
        EXPECT_EQ(as(alice_sec(), dec, sealed.out).out, message);
    }
}

// Texts made elsewhere: the published NIP-44 payload of keys 1 and 2, and a
// NIP-04 text from nostr-tools.
TEST(ToolCrypt, DecryptsTextsOfOtherImplementations) {
    // Secret key 2 takes 64 hex digits: these 63 zeros and the "2" added where the key is passed.
    // The --from value is the x coordinate of the curve's generator point, which is the public key
    // of secret key 1.
    const std::string sec2(63, '0');
    const auto published = run_tool(
        {"decrypt", "--from", "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
        {"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABee0G5VSK0/"
         "9YypIObAtDKfYEAjD35uVkHyB0F4DwrcNaCX"
         "lCWZKaArsGrY6M9wnuTMxWfp1RTN9Xga8no+kF5Vsb\n",
         {{"NOSTR_SECRET_KEY", sec2 + "2"}}});
    EXPECT_EQ(published.status, 0) << published.err;
    // The payload was sent with a newline behind it, yet the output must be the single byte "a":
    // decrypt adds no line end of its own.
    EXPECT_EQ(published.out, "a");

    const auto root = test_support::read_json_file("nip04-nostr-tools.json");
    // Index 4 is the fifth vector. The pointer is borrowed from the tree, so root has to live
    // until the last use of vector below.
    const cJSON *vector = cJSON_GetArrayItem(cJSON_GetObjectItem(root.get(), "vectors"), 4);
    scratch_dir dir;
    const std::string key_file =
        dir.write("key", test_support::json_string(root.get(), "recipient_sec") + "\n");
    const auto nip04 = run_tool({"decrypt", "--nip04", "--sec-file", key_file, "--from",
                                 test_support::json_string(root.get(), "sender_pub")},
                                {test_support::json_string(vector, "content")});
    EXPECT_EQ(nip04.status, 0) << nip04.err;
    EXPECT_EQ(nip04.out, test_support::json_string(vector, "plaintext"));
}

// A payload that does not decrypt is status 1 with the library's code; usage
// and key problems are status 2. Nothing reaches standard output.
TEST(ToolCrypt, RefusalsAndTheirStatuses) {
    const auto sealed = as(alice_sec(), {"encrypt", "--to", bob_pub()}, "secret plans");
    ASSERT_EQ(sealed.status, 0);
    const auto sealed04 = as(alice_sec(), {"encrypt", "--to", bob_pub(), "--nip04"}, "plans");
    ASSERT_EQ(sealed04.status, 0);
    std::string altered = sealed.out;
    // The choice between 'A' and 'B' makes sure the character really changes and stays valid
    // base64. Character 10 holds bits 60 to 65, in bytes 7 and 8, so the version byte is untouched
    // and the damage lies in the nonce, which only authentication can notice.
    altered[10] = altered[10] == 'A' ? 'B' : 'A';
    // As a number, 64 digits of f exceed the secp256k1 field prime, so this is well-formed hex
    // that cannot be the x coordinate of a point.
    const std::string off_curve(64, 'f');
    // Fixed, so that the wrong key's padding failure is not left to chance.
    const auto root = test_support::read_json_file("nip04-nostr-tools.json");
    const std::string nostr_tools_text = test_support::json_string(
        cJSON_GetArrayItem(cJSON_GetObjectItem(root.get(), "vectors"), 0), "content");

    // In the "no key" row Alice's key arrives on standard input, where encrypt expects its
    // message; it must be neither accepted as the key nor echoed.
    const struct {
        const char *what;
        std::string sec;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message; // part of the one line on standard error
    } cases[] = {
        {"wrong sender", bob_sec(), {"decrypt", "--from", bob_pub()}, sealed.out, 1, "-14"},
        {"altered", bob_sec(), {"decrypt", "--from", alice_pub()}, altered, 1, "-14"},
        {"not a payload", bob_sec(), {"decrypt", "--from", alice_pub()}, "hello\n", 1, "-13"},
        {"NIP-04 read as NIP-44",
         bob_sec(),
         {"decrypt", "--from", alice_pub()},
         sealed04.out,
         1,
         "-13"},
        {"NIP-04 wrong keys",
         bob_sec(),
         {"decrypt", "--nip04", "--from", alice_pub()},
         nostr_tools_text,
         1,
         "-11"},
        {"NIP-04 malformed",
         bob_sec(),
         {"decrypt", "--nip04", "--from", alice_pub()},
         sealed.out,
         1,
         "-10"},
        {"empty NIP-44 message", alice_sec(), {"encrypt", "--to", bob_pub()}, "", 2, "empty"},
        {"no --to", alice_sec(), {"encrypt"}, "x", 2, "--to"},
        {"short --to", alice_sec(), {"encrypt", "--to", bob_pub().substr(1)}, "x", 2, "--to"},
        {"--to off the curve", alice_sec(), {"encrypt", "--to", off_curve}, "x", 2, "--to"},
        {"--from off the curve",
         bob_sec(),
         {"decrypt", "--from", off_curve},
         sealed.out,
         2,
         "--from"},
        {"message as an argument",
         alice_sec(),
         {"encrypt", "--to", bob_pub(), "hello"},
         "",
         2,
         "standard input"},
        {"no key", "", {"encrypt", "--to", bob_pub()}, alice_sec(), 2, "NOSTR_SECRET_KEY"},
        {"bad key", "xyz", {"decrypt", "--from", alice_pub()}, sealed.out, 2, "NOSTR_SECRET_KEY"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = as(c.sec, c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Both keys are looked for whatever c.sec holds, since a key can also reach the tool as
        // input.
        expect_no_secret(r, alice_sec());
        expect_no_secret(r, bob_sec());
    }
}

} // namespace
