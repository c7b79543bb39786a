/*
 * Runs the tool's key commands as a user would, with arguments and standard input, and compares
 * exit status, output and error text. Expected keys come from the published vectors where there
 * are some; for freshly generated keys, the output of one command is fed to another and the two
 * must agree. Refusals are expected to give status 2, and most tests also want an empty standard
 * output and a single error line. Tests that need files work in a scratch directory of their own.
 */
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace {

using tool_test::lines_of;
using tool_test::nip06_vectors;
using tool_test::run_tool;

// The output of from-mnemonic for keys made elsewhere (key generate); the NIP-06
// vectors check the nsec and npub lines against published texts.
std::string keys_output(const std::string &secret, const std::string &pub) {
    const auto secret_bytes = test_support::from_hex(secret);
    const auto public_bytes = test_support::from_hex(pub);
    // A 32-byte key in bech32 takes 4 prefix letters, the separator, 52 data characters and 6
    // checksum characters: 63, plus the closing NUL makes exactly 64.
    char nsec[64], npub[64];
    if (nostr_nip19_encode_key("nsec", secret_bytes.data(), nsec, sizeof nsec) != 0 ||
        nostr_nip19_encode_key("npub", public_bytes.data(), npub, sizeof npub) != 0)
        return "(keys not encodable)";
    return "secret key: " + secret + "\npublic key: " + pub + "\nnsec: " + nsec +
           "\nnpub: " + npub + "\n";
}

std::string keys_output(const tool_test::nip06_vector &v) {
    return "secret key: " + v.private_key + "\npublic key: " + v.public_key + "\nnsec: " + v.nsec +
           "\nnpub: " + v.npub + "\n";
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
    // Besides empty and non-hex text, this tries lengths on both sides of the right one: dropping
    // the first digit leaves 63, doubling the key gives 128.
    for (const std::string &input :
         {std::string(""), std::string("xyz\n"), key.substr(1), key + key, std::string(64, '0')}) {
        auto result = run_tool({"key", "public"}, {input});
        EXPECT_EQ(result.status, 2) << input;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
    // The key is valid here, but given as an argument instead of on standard input. It must be
    // refused, and the error must not repeat it, because error output may be kept or shown where a
    // secret does not belong.
    auto argument = run_tool({"key", "public", key});
    EXPECT_EQ(argument.status, 2);
    EXPECT_EQ(argument.err.find(key), std::string::npos);
}

TEST(ToolKeyFromMnemonic, GivesThePublishedNip06Keys) {
    for (const auto &v : nip06_vectors()) {
        auto result = run_tool({"key", "from-mnemonic"}, {v.mnemonic + "\n"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, keys_output(v));
    }
}

TEST(ToolKeyFromMnemonic, SpacingAndLineEndsDoNotMatter) {
    const auto &v = nip06_vectors()[0];
    // Each single space becomes space, tab, space, so words are separated by a mixed run of
    // blanks.
    std::string spaced;
    for (char c : v.mnemonic)
        spaced += c == ' ' ? std::string(" \t ") : std::string(1, c);
    // A second line is read as the passphrase, so the blank ones here must count as an empty
    // passphrase. A carriage return left over from "\r\n" and taken as passphrase text would
    // change the derived keys.
    for (const std::string &input :
         {"  " + spaced + "  \r\n", v.mnemonic, v.mnemonic + "\n\n", v.mnemonic + "\r\n\r\n"}) {
        auto result = run_tool({"key", "from-mnemonic"}, {input});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, keys_output(v));
    }
}

TEST(ToolKeyFromMnemonic, PassphraseAndAccountGiveOtherKeysThatMatchKeyPublic) {
    const auto &v = nip06_vectors()[0];
    auto plain = run_tool({"key", "from-mnemonic"}, {v.mnemonic + "\n"});
    // The passphrase goes on the second line of standard input, after the mnemonic.
    auto with_passphrase = run_tool({"key", "from-mnemonic"}, {v.mnemonic + "\nTREZOR\n"});
    auto account_one = run_tool({"key", "from-mnemonic", "--account", "1"}, {v.mnemonic + "\n"});
    // Differing from the plain output is not enough, as wrong keys would differ too. So the
    // printed lines are also checked against each other through key public.
    for (const auto *result : {&with_passphrase, &account_one}) {
        ASSERT_EQ(result->status, 0) << result->err;
        EXPECT_NE(result->out, plain.out);
        // The printed public key is that of the printed secret key.
        auto lines = lines_of(result->out);
        // The lines are indexed below, so a wrong count has to stop the test here.
        ASSERT_EQ(lines.size(), 4u);
        // "secret key: " is 12 characters long, so the rest of the line is the bare hex key;
        // "nsec: " below is 6.
        auto pub = run_tool({"key", "public"}, {lines[0].substr(12)});
        // The tool's output still ends in a newline while lines_of has split it off, hence the one
        // added on the right.
        EXPECT_EQ("public key: " + pub.out, lines[1] + "\n");
        // And the nsec and npub are those of the same keys.
        auto from_nsec = run_tool({"key", "public", "--npub"}, {lines[2].substr(6)});
        EXPECT_EQ("npub: " + from_nsec.out, lines[3] + "\n");
    }
}

TEST(ToolKeyFromMnemonic, RefusesBadMnemonicsAndAccounts) {
    const auto &v = nip06_vectors()[0];
    // Cutting at the last space drops the final word.
    std::string eleven = v.mnemonic.substr(0, v.mnemonic.rfind(' '));
    // "Leader" replaces the 6 letters of the first word, so just the case of one letter differs
    // and the mnemonic must still be refused. The last input has a line beyond the mnemonic and
    // the passphrase.
    for (const std::string &input : {std::string(""), eleven, "Leader" + v.mnemonic.substr(6),
                                     v.mnemonic + "\npass\nthird line\n"}) {
        auto result = run_tool({"key", "from-mnemonic"}, {input});
        EXPECT_EQ(result.status, 2) << input;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
    // Account numbers are hardened BIP-32 indexes, which leaves 31 bits: 2147483647 is the
    // highest, and 2147483648 is the first one out of range.
    for (const char *account : {"-1", "2147483648", "x"}) {
        auto result = run_tool({"key", "from-mnemonic", "--account", account}, {v.mnemonic});
        EXPECT_EQ(result.status, 2) << account;
    }
}

// A mistyped word that is still a list word would restore another identity
// without a word; nostr-tools derives the same key for it all the same
// (tests/data/bip39-nfkd/).
TEST(ToolKeyFromMnemonic, RefusesAWrongChecksumWordUnlessNoCheck) {
    const auto root = test_support::read_json_file("bip39-nfkd/bip39-nfkd-vectors.json");
    const cJSON *wrong = nullptr, *cafe = nullptr, *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        const std::string name = test_support::json_string(entry, "name");
        if (name == "wrong checksum word") wrong = entry;
        // The bytes c3 a9 are the composed form of the accented e. BIP-39 wants NFKD, which splits
        // it into a plain e and a combining accent before the seed is derived.
        if (name == "passphrase caf\xc3\xa9, NFC") cafe = entry;
    }
    // The entries are found by name, so renaming one in the data file fails here instead of
    // passing a null entry on to the lookups below.
    ASSERT_NE(wrong, nullptr);
    ASSERT_NE(cafe, nullptr);
    const std::string mnemonic = test_support::json_string(wrong, "mnemonic");

    auto refused = run_tool({"key", "from-mnemonic"}, {mnemonic + "\n"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "nostr key from-mnemonic: the mnemonic's checksum does not match its "
                           "words, so a word is wrong (--no-check derives a key anyway)\n");
    // The added "x" turns the last word into one that is not in the word list. That has an error
    // of its own, apart from the checksum error above.
    auto unknown = run_tool({"key", "from-mnemonic"}, {mnemonic + "x\n"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("English list (--no-check derives a key anyway)"),
              std::string::npos);

    // Skipping the checksum must not skip the trimming of blanks around the mnemonic, so both
    // inputs have to give the same keys.
    for (const std::string &input : {mnemonic, "\t" + mnemonic + " \n"}) {
        auto derived = run_tool({"key", "from-mnemonic", "--no-check"}, {input});
        EXPECT_EQ(derived.status, 0) << derived.err;
        EXPECT_EQ(derived.out, keys_output(test_support::json_string(wrong, "private_key"),
                                           test_support::json_string(wrong, "public_key")));
    }

    // A passphrase typed in NFC gives the key other wallets give.
    auto nfc =
        run_tool({"key", "from-mnemonic"}, {test_support::json_string(cafe, "mnemonic") + "\n" +
                                            test_support::json_string(cafe, "passphrase") + "\n"});
    // If the passphrase bytes were used as typed, without normalizing, the seed would differ and
    // so would all four lines.
    EXPECT_EQ(nfc.status, 0) << nfc.err;
    EXPECT_EQ(nfc.out, keys_output(test_support::json_string(cafe, "private_key"),
                                   test_support::json_string(cafe, "public_key")));
}

// The message names the read's own error, not that of a later terminal check.
TEST(ToolKey, ReadErrorOfStandardInputIsReported) {
    const tool_test::scratch_dir dir;
    const std::string expected =
        std::string("cannot read standard input: ") + std::strerror(EISDIR);
    for (const char *command : {"public", "from-mnemonic"}) {
        SCOPED_TRACE(command);
        tool_test::run_options options;
        // An empty name gives the scratch directory itself. A directory can be opened for reading,
        // but reading from it fails with EISDIR, which makes a dependable read error.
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
    // rfind with position 0 looks at the start of the text alone, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("Usage: nostr key from-mnemonic", 0), 0u);
}

// The value after "LABEL: " on the line that starts with it.
std::string labelled(const std::string &out, const std::string &label) {
    // With the label "public key", 10 characters plus the colon and space are skipped. A missing
    // label gives "", which is_hex64 then rejects.
    for (const std::string &line : lines_of(out))
        if (line.rfind(label + ": ", 0) == 0) return line.substr(label.size() + 2);
    return "";
}

bool is_hex64(const std::string &text) {
    // Uppercase digits are rejected as well, as the tool is expected to print lowercase.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ToolKeyGenerate, WritesAnOwnerOnlyFileThatKeyPublicReads) {
    tool_test::scratch_dir dir;
    std::string file = dir.path("new.key");
    auto made = run_tool({"key", "generate", "--out", file});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    std::string public_key = labelled(made.out, "public key");
    ASSERT_TRUE(is_hex64(public_key)) << made.out;
    EXPECT_EQ(lines_of(made.out).size(), 1u); // the secret key is not printed

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 64 hex digits and the newline. The assertion comes first because substr and back below rely
    // on the content being there.
    ASSERT_EQ(content.size(), 65u);
    EXPECT_TRUE(is_hex64(content.substr(0, 64)));
    EXPECT_EQ(content.back(), '\n');

    auto from_file = run_tool({"key", "public", "--sec-file", file});
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.err, ""); // 0600: no warning
    EXPECT_EQ(from_file.out, public_key + "\n");
    // The file's content is passed on unchanged, newline included, so a generated file can also be
    // piped in.
    auto from_stdin = run_tool({"key", "public"}, {content});
    EXPECT_EQ(from_stdin.out, public_key + "\n");
    auto signed_event = run_tool({"event", "--sec-file", file});
    ASSERT_EQ(signed_event.status, 0) << signed_event.err;
    // The event is signed with the key from the file, so its pubkey must be the one printed when
    // the key was made.
    EXPECT_NE(signed_event.out.find("\"pubkey\":\"" + public_key + "\""), std::string::npos);

    // An existing file is never overwritten.
    auto again = run_tool({"key", "generate", "--out", file});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, "nostr key generate: cannot create " + file + ": File exists\n");
    // Read afresh from disk, since a run that reports the error could still have emptied the file
    // first.
    std::ifstream reread(file);
    std::string after((std::istreambuf_iterator<char>(reread)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, content);

    // `--out ~/.nostr/key` on a new account: the missing directories are made,
    // owner-only; one that exists keeps its mode.
    ASSERT_EQ(::chmod(dir.path("").c_str(), 0755), 0);
    const std::string nested = dir.path("home/.nostr/key");
    auto in_new_dirs = run_tool({"key", "generate", "--out", nested});
    ASSERT_EQ(in_new_dirs.status, 0) << in_new_dirs.err;
    // Both missing levels are checked: the outer directory must be as closed as the one that holds
    // the key.
    for (const std::string &made_dir : {dir.path("home"), dir.path("home/.nostr")}) {
        ASSERT_EQ(stat(made_dir.c_str(), &st), 0) << made_dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made_dir;
    }
    ASSERT_EQ(stat(dir.path("").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(run_tool({"key", "public", "--sec-file", nested}).status, 0);
    // A file where a directory must go is reported.
    auto under_file = run_tool({"key", "generate", "--out", file + "/key"});
    EXPECT_EQ(under_file.status, 2);
    EXPECT_EQ(under_file.err,
              "nostr key generate: cannot create " + file + "/key: Not a directory\n");
}

TEST(ToolKeyGenerate, PrintedKeysAreNewEachTimeAndMatchKeyPublic) {
    auto first = run_tool({"key", "generate", "--print"});
    auto second = run_tool({"key", "generate", "--print"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(lines_of(first.out).size(), 2u);
    std::string secret = labelled(first.out, "secret key");
    ASSERT_TRUE(is_hex64(secret));
    // Without this, a generator that returned the same key each time would pass the other checks.
    EXPECT_NE(secret, labelled(second.out, "secret key"));
    EXPECT_EQ(run_tool({"key", "public"}, {secret}).out, labelled(first.out, "public key") + "\n");
}

TEST(ToolKeyGenerate, AMnemonicGivesTheKeyThatFromMnemonicDerives) {
    for (const char *words : {"12", "24"}) {
        auto made = run_tool({"key", "generate", "--print", "--mnemonic", "--words", words});
        ASSERT_EQ(made.status, 0) << made.err;
        std::string mnemonic = labelled(made.out, "mnemonic");
        // Words are counted as spaces plus one: 11 spaces make 12 words. An empty mnemonic would
        // count as 1 and fail the comparison.
        std::size_t count = 1;
        for (char c : mnemonic)
            count += c == ' ' ? 1 : 0;
        EXPECT_EQ(std::to_string(count), words);
        // No passphrase line is sent, so the keys printed by generate must be those for an empty
        // passphrase and the default account.
        auto derived = run_tool({"key", "from-mnemonic"}, {mnemonic + "\n"});
        ASSERT_EQ(derived.status, 0) << derived.err;
        EXPECT_EQ(derived.out,
                  keys_output(labelled(made.out, "secret key"), labelled(made.out, "public key")));
    }
    // The same agreement in JSON form; without --words the default length is used, and just the
    // two keys are compared.
    auto json = run_tool({"key", "generate", "--print", "--mnemonic", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto object = tool_test::parse(json.out);
    ASSERT_TRUE(object) << json.out;
    std::string mnemonic = cJSON_GetStringValue(cJSON_GetObjectItem(object.get(), "mnemonic"));
    auto derived = run_tool({"key", "from-mnemonic", "--json"}, {mnemonic});
    auto derived_object = tool_test::parse(derived.out);
    ASSERT_TRUE(derived_object) << derived.out;
    for (const char *member : {"secret_key", "public_key"})
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(derived_object.get(), member)),
                     cJSON_GetStringValue(cJSON_GetObjectItem(object.get(), member)))
            << member;
}

TEST(ToolKeyGenerate, UsageErrors) {
    tool_test::scratch_dir dir;
    // In order: no destination chosen, a mnemonic together with a key file, a word count that
    // BIP-39 does not have, --words without --mnemonic, an empty file name, and a stray argument.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"key", "generate"},
             {"key", "generate", "--mnemonic", "--out", dir.path("m.key")},
             {"key", "generate", "--print", "--mnemonic", "--words", "13"},
             {"key", "generate", "--print", "--words", "24"},
             {"key", "generate", "--out", ""},
             {"key", "generate", "--print", "extra"}}) {
        auto result = run_tool(args);
        EXPECT_EQ(result.status, 2) << args.back();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    }
    // The combination of --mnemonic and --out must be refused before the file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.path("m.key")));
}

TEST(ToolSecretFiles, AKeyFileOthersCanReadIsUsedWithAWarning) {
    tool_test::scratch_dir dir;
    const auto &v = nip06_vectors()[0];
    std::string file = dir.write("key", v.private_key + "\n");
    // The read bits are added to the mode the file already has, so the owner's access stays as it
    // was.
    std::filesystem::permissions(
        file, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    // The warning starts with "nostr:" and not with the command's name, so the same text is
    // expected from key public and from event.
    std::string warning = "nostr: warning: the secret key file " + file +
                          " can be read by group or others (chmod 600 it)\n";
    auto result = run_tool({"key", "public", "--sec-file", file});
    EXPECT_EQ(result.status, 0);
    // The warning goes to the error output alone, so a script that captures the public key gets
    // nothing else.
    EXPECT_EQ(result.out, v.public_key + "\n");
    EXPECT_EQ(result.err, warning);
    auto event = run_tool({"event", "--sec-file", file});
    EXPECT_EQ(event.status, 0);
    EXPECT_EQ(event.err, warning);
}

TEST(ToolSecretFiles, AKeyFileMayHoldAnNsec) {
    // The nsec example of NIP-19 and its hex.
    const std::string nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
    const std::string hex = "67dea2ed018072d675f5415ecfaed7d2597555e202d85b3d65ea4e58d2d92ffa";
    // The public key derived from the hex form is the reference for each spelling of the nsec
    // below.
    auto from_hex = run_tool({"key", "public"}, {hex});
    ASSERT_EQ(from_hex.status, 0) << from_hex.err;
    tool_test::scratch_dir dir;
    // Bech32 allows text that is all lowercase or all uppercase, but not a mix, so the whole nsec
    // is converted, prefix included.
    std::string upper_nsec;
    for (char c : nsec)
        upper_nsec += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string &text : {nsec + "\n", "  " + upper_nsec + "\r\n"}) {
        auto result = run_tool({"key", "public", "--sec-file", dir.write("nsec", text)});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, from_hex.out);
        EXPECT_EQ(run_tool({"key", "public"}, {text}).out, from_hex.out);
    }
    std::string broken = nsec;
    // Index 10 lies in the data part and holds "m", which becomes "q". The choice between two
    // letters guarantees a change whatever stands there, and both belong to the bech32 alphabet,
    // so it is the checksum that fails.
    broken[10] = broken[10] == 'q' ? 'p' : 'q'; // the checksum no longer matches
    std::string file = dir.write("broken", broken + "\n");
    auto result = run_tool({"event", "--sec-file", file});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "nostr event: the secret key file " + file + " is not a valid nsec\n");
    // A NUL after the nsec is not a line end: the file holds more than the key.
    std::string with_nul = dir.write("nul", nsec + std::string(1, '\0') + "x\n");
    auto nul = run_tool({"event", "--sec-file", with_nul});
    EXPECT_EQ(nul.status, 2);
    // The wording differs from the broken nsec above: this content is not taken for an nsec with a
    // mistake, but for neither of the accepted forms.
    EXPECT_EQ(nul.err, "nostr event: the secret key file " + with_nul +
                           " is neither 64 hex characters nor an nsec\n");
    // A public key has the same encoding and length and differs in its prefix, which must be
    // enough to refuse it as a secret key.
    std::string npub = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";
    auto not_secret = run_tool({"key", "public"}, {npub});
    EXPECT_EQ(not_secret.status, 2);
    EXPECT_EQ(not_secret.err,
              "nostr key public: the secret key on standard input is neither 64 hex characters "
              "nor an nsec\n");
}

TEST(ToolKeyJson, KeyCommandsPrintObjects) {
    const auto &v = nip06_vectors()[0];
    // The whole text is compared, so member order, the absence of spaces and the final newline are
    // fixed here too; reordering members in the tool's output breaks this test.
    EXPECT_EQ(run_tool({"key", "public", "--json"}, {v.private_key}).out,
              R"({"public_key":")" + v.public_key + "\"}\n");
    EXPECT_EQ(run_tool({"key", "from-mnemonic", "--json"}, {v.mnemonic}).out,
              R"({"secret_key":")" + v.private_key + R"(","public_key":")" + v.public_key +
                  R"(","nsec":")" + v.nsec + R"(","npub":")" + v.npub + "\"}\n");
}

} // namespace
