#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::lines_of;
using tool_test::nip06_vectors;
using tool_test::run_tool;

std::string keys_output(const std::string &secret, const std::string &pub) {
    return "secret key: " + secret + "\npublic key: " + pub + "\n";
}

TEST(ToolKeyPublic, GivesThePublishedPublicKeys) {
    for (const auto &v : nip06_vectors()) {
        auto result = run_tool({"key", "public"}, {v.private_key + "\n"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, v.public_key + "\n");
    }
}

TEST(ToolKeyPublic, RefusesWhatIsNotASecretKey) {
    const std::string &key = nip06_vectors()[0].private_key;
    for (const std::string &input :
         {std::string(""), std::string("xyz\n"), key.substr(1), key + key, std::string(64, '0')}) {
        auto result = run_tool({"key", "public"}, {input});
        EXPECT_EQ(result.status, 2) << input;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
    auto argument = run_tool({"key", "public", key});
    EXPECT_EQ(argument.status, 2);
    EXPECT_EQ(argument.err.find(key), std::string::npos);
}

TEST(ToolKeyFromMnemonic, GivesThePublishedNip06Keys) {
    for (const auto &v : nip06_vectors()) {
        auto result = run_tool({"key", "from-mnemonic"}, {v.mnemonic + "\n"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, keys_output(v.private_key, v.public_key));
    }
}

TEST(ToolKeyFromMnemonic, SpacingAndLineEndsDoNotMatter) {
    const auto &v = nip06_vectors()[0];
    std::string spaced;
    for (char c : v.mnemonic)
        spaced += c == ' ' ? std::string(" \t ") : std::string(1, c);
    for (const std::string &input :
         {"  " + spaced + "  \r\n", v.mnemonic, v.mnemonic + "\n\n", v.mnemonic + "\r\n\r\n"}) {
        auto result = run_tool({"key", "from-mnemonic"}, {input});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, keys_output(v.private_key, v.public_key));
    }
}

TEST(ToolKeyFromMnemonic, PassphraseAndAccountGiveOtherKeysThatMatchKeyPublic) {
    const auto &v = nip06_vectors()[0];
    auto plain = run_tool({"key", "from-mnemonic"}, {v.mnemonic + "\n"});
    auto with_passphrase = run_tool({"key", "from-mnemonic"}, {v.mnemonic + "\nTREZOR\n"});
    auto account_one = run_tool({"key", "from-mnemonic", "--account", "1"}, {v.mnemonic + "\n"});
    for (const auto *result : {&with_passphrase, &account_one}) {
        ASSERT_EQ(result->status, 0) << result->err;
        EXPECT_NE(result->out, plain.out);
        // The printed public key is that of the printed secret key.
        auto lines = lines_of(result->out);
        ASSERT_EQ(lines.size(), 2u);
        auto pub = run_tool({"key", "public"}, {lines[0].substr(12)});
        EXPECT_EQ("public key: " + pub.out, lines[1] + "\n");
    }
}

TEST(ToolKeyFromMnemonic, RefusesBadMnemonicsAndAccounts) {
    const auto &v = nip06_vectors()[0];
    std::string eleven = v.mnemonic.substr(0, v.mnemonic.rfind(' '));
    for (const std::string &input : {std::string(""), eleven, "Leader" + v.mnemonic.substr(6),
                                     v.mnemonic + "\npass\nthird line\n"}) {
        auto result = run_tool({"key", "from-mnemonic"}, {input});
        EXPECT_EQ(result.status, 2) << input;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
    for (const char *account : {"-1", "2147483648", "x"}) {
        auto result = run_tool({"key", "from-mnemonic", "--account", account}, {v.mnemonic});
        EXPECT_EQ(result.status, 2) << account;
    }
}

// The message names the read's own error, not that of a later terminal check.
TEST(ToolKey, ReadErrorOfStandardInputIsReported) {
    const tool_test::scratch_dir dir;
    const std::string expected =
        std::string("cannot read standard input: ") + std::strerror(EISDIR);
    for (const char *command : {"public", "from-mnemonic"}) {
        SCOPED_TRACE(command);
        tool_test::run_options options;
        options.input_path = dir.path("");
        auto result = run_tool({"key", command}, options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
    }
}

TEST(ToolKey, SubcommandIsRequired) {
    EXPECT_EQ(run_tool({"key"}).status, 2);
    EXPECT_EQ(run_tool({"key", "private"}).status, 2);
    auto help = run_tool({"key", "from-mnemonic", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: nostr key from-mnemonic", 0), 0u);
}

} // namespace
