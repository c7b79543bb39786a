// nostr key encrypt / decrypt (NIP-49), and ncryptsec files wherever a secret
// key file is read. Passwords come from files here; the terminal prompt is the
// one every secret prompt shares.
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "tool_runner.hpp"

namespace {

using tool_test::run_tool;
using tool_test::scratch_dir;

// From the NIP: password "nostr", log_n 16.
constexpr char vector_text[] =
    "ncryptsec1qgg9947rlpvqu76pj5ecreduf9jxhselq2nae2kghhvd5g7dgjtcxfqtd67p9m0w57lspw8gsq6yphnm8623"
    "nsl8xn9j4jdzz84zm3frztj3z7s35vpzmqf6ksu8r89qk5z2zxfmu5gv8th8wclt0h4p";
// The same key in 64 hex digits serves three ways: as the expected output of a decryption, as the
// input to encrypt, and as the text that no error message may contain.
constexpr char vector_key[] = "3501454135014541350145413501453fefb02227e449e57cf4d3a3ce05378683";

TEST(ToolNcryptsec, DecryptsTheNipsVector) {
    const scratch_dir dir;
    // The file ends in a newline but the vector was made with "nostr" alone, so the run succeeds
    // only if the tool leaves the line end out of the password.
    const std::string password = dir.write("pw", "nostr\n");
    // One run: scrypt at the vector's cost is slow under valgrind.
    const auto r = run_tool({"key", "decrypt", "--password-file", password, "--json"},
                            {std::string(vector_text) + "\n"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The closing quote is part of the searched text, so a longer value that merely starts with
    // the key does not match.
    EXPECT_NE(r.out.find("\"secret_key\":\"" + std::string(vector_key) + "\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"log_n\":16"), std::string::npos) << r.out;
}

TEST(ToolNcryptsec, EncryptedKeysDecryptAndServeAsKeyFiles) {
    const scratch_dir dir;
    const std::string key_file = dir.write("key", std::string(vector_key) + "\n");
    const std::string password = dir.write("pw", "correct horse\n");
    // scrypt's cost is 2 to the power log_n: 16 here against 65536 for the vector's log_n of 16,
    // which keeps the round trip quick.
    auto enc = run_tool({"key", "encrypt", "--sec-file", key_file, "--log-n", "4", "--key-security",
                         "1", "--password-file", password});
    ASSERT_EQ(enc.status, 0) << enc.err;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    ASSERT_EQ(enc.out.rfind("ncryptsec1", 0), 0u) << enc.out;
    // The payload is 91 bytes, or 146 bech32 characters; with the 10 of "ncryptsec1", 6 of
    // checksum and the newline that gives 163.
    ASSERT_EQ(enc.out.size(), 163u);

    auto dec = run_tool({"key", "decrypt", "--password-file", password}, {enc.out});
    EXPECT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, std::string(vector_key) + "\n");

    // Any --sec-file may hold the ncryptsec; the password then comes from
    // NOSTR_PASSWORD_FILE (or the terminal).
    const std::string encrypted_file = dir.write("key.ncryptsec", enc.out);
    const auto plain = run_tool({"key", "public", "--sec-file", key_file});
    ASSERT_EQ(plain.status, 0) << plain.err;
    tool_test::run_options with_password;
    with_password.env = {{"NOSTR_PASSWORD_FILE", password}};
    const auto pub = run_tool({"key", "public", "--sec-file", encrypted_file}, with_password);
    EXPECT_EQ(pub.status, 0) << pub.err;
    // Comparing with the run on the plain key file avoids writing the public key into the test.
    EXPECT_EQ(pub.out, plain.out);
}

TEST(ToolNcryptsec, RefusalsSayWhyAndPrintNoKey) {
    const scratch_dir dir;
    // Differs from the right password only in the case of its last letter.
    const std::string wrong = dir.write("wrong", "nostR\n");
    const std::string right = dir.write("right", "nostr\n");
    // A cheap ncryptsec of the password "nostr".
    const auto made = run_tool({"key", "encrypt", "--log-n", "4", "--password-file", right},
                               {std::string(vector_key) + "\n"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Drops the newline, because this copy is passed as a command-line argument; the key file
    // below keeps it.
    const std::string text = made.out.substr(0, made.out.size() - 1);
    const std::string key_file = dir.write("key", made.out);
    struct refusal {
        std::vector<std::string> args;
        tool_test::run_options options;
        // A part of standard error that must appear, so that each case fails for its own reason
        // and not just with status 2.
        std::string message;
    } const cases[] = {
        {{"key", "decrypt", "--password-file", wrong, text}, {}, "wrong password"},
        {{"key", "decrypt", "--password-file", right, "nsec1xyz"}, {}, "Not an ncryptsec"},
        {{"key", "decrypt", "--password-file", dir.path("none"), text},
         {},
         "cannot open the password file"},
        {{"key", "public", "--sec-file", key_file},
         {.input = "", .env = {{"NOSTR_PASSWORD_FILE", wrong}}},
         "wrong password"},
        {{"key", "encrypt", "--log-n", "23", "--password-file", right}, {}, "--log-n"},
        {{"key", "encrypt", "--key-security", "3", "--password-file", right}, {}, "--key-security"},
    };
    for (const refusal &c : cases) {
        const auto r = run_tool(c.args, c.options);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(vector_key), std::string::npos);
    }
}

} // namespace
