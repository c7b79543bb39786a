/*
 * Tests the BIP-39 functions along their whole path: entropy to mnemonic, judging and normalising
 * a mnemonic, and mnemonic to seed. Expected values come from vector files, from a bit-by-bit
 * model of the encoder, from a direct PBKDF2 call and from tables written by hand. The helpers
 * mnemonic_of and seed_of turn a refusal into the text "<refused>", which matches no real result.
 * Validation looks at words, separators and word count within the first 1023 bytes, while the
 * check also verifies the checksum and reads the whole text. Refused calls get buffers filled with
 * a marker, which must survive.
 */
#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

using test_support::from_hex;
using test_support::json_string;
using test_support::to_hex;

// Room for the longest sentence: 24 words of at most 8 letters, 23 spaces and the NUL, so 192 + 23
// + 1 = 216.
constexpr size_t MNEMONIC_BUFFER = 216;

// The word may itself be several words: "abandon legal zoo" four times is a sentence of twelve. A
// count of 0 gives the empty string.
std::string repeat_word(const std::string &word, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i == 0 ? "" : " ") + word;
    return out;
}

std::vector<std::string> split_on_spaces(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    // Splits at each single space, so a leading or doubled space yields an empty word and makes
    // the word count wrong instead of passing unseen.
    for (std::string word; std::getline(in, word, ' ');)
        words.push_back(word);
    return words;
}

// The list is read from its file on the first call and kept. A word's position is its zero-based
// line number, which is the 11-bit index that reference_mnemonic looks up, so the file's order
// matters.
const std::vector<std::string> &word_list() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        std::istringstream in(test_support::read_data_file("bip39-english.txt"));
        for (std::string word; std::getline(in, word);)
            out.push_back(word);
        return out;
    }();
    return words;
}

std::string mnemonic_of(const std::vector<unsigned char> &entropy) {
    char mnemonic[MNEMONIC_BUFFER];
    // The size is not passed, so the buffer itself has to hold the longest sentence.
    if (nostr_bip39_mnemonic_from_bytes(entropy.data(), entropy.size(), mnemonic) != 0)
        return "<refused>";
    return mnemonic;
}

std::string seed_of(const std::string &mnemonic, const char *passphrase) {
    std::array<unsigned char, 64> seed{};
    if (nostr_bip39_mnemonic_to_seed(mnemonic.c_str(), passphrase, seed.data(), seed.size()) != 0)
        return "<refused>";
    return to_hex(seed);
}

// Published (12, 18, 24 words, passphrase "TREZOR") and computed (15 and 21
// words, and one empty passphrase) entries: entropy -> sentence -> seed.
TEST(Bip39, VectorsFromEntropyToSeed) {
    const auto root = test_support::read_json_file("bip39-vectors.json");
    const std::string trezor = json_string(root.get(), "passphrase");
    ASSERT_EQ(trezor, "TREZOR");
    size_t checked = 0;
    for (const char *group : {"vectors", "computed_vectors"}) {
        const cJSON *entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), group)) {
            const std::string mnemonic = json_string(entry, "mnemonic");
            // Presence decides, not content: an entry whose own passphrase is empty must be hashed
            // with the empty one and not fall back to the one shared by the file.
            const bool own = cJSON_HasObjectItem(entry, "passphrase");
            const std::string passphrase = own ? json_string(entry, "passphrase") : trezor;
            SCOPED_TRACE(mnemonic);
            EXPECT_EQ(mnemonic_of(from_hex(json_string(entry, "entropy"))), mnemonic);
            EXPECT_EQ(nostr_bip39_mnemonic_validate(mnemonic.c_str()), 0);
            EXPECT_EQ(seed_of(mnemonic, passphrase.c_str()), json_string(entry, "seed"));
            ++checked;
        }
    }
    // cJSON_ArrayForEach runs zero times over a missing group, so without this count a renamed or
    // emptied group would pass unnoticed.
    EXPECT_EQ(checked, 33u);
}

TEST(Bip39, ZeroEntropyGivesAbandonAbout) {
    // The 128 zero bits fill eleven words with index 0 and give the twelfth its first 7 bits. The
    // SHA-256 digest of 16 zero bytes starts with 0x37, so the 4 checksum bits are 0011 and the
    // last index is 3, the word "about".
    EXPECT_EQ(mnemonic_of(std::vector<unsigned char>(16, 0)),
              repeat_word("abandon", 11) + " about");
}

// Independent model of the encoder: bits kept one by one, checksum bits taken
// from the top of the first digest byte.
std::string reference_mnemonic(const std::vector<unsigned char> &entropy, size_t word_count) {
    unsigned char digest[32];
    nostr_sha256(entropy.data(), entropy.size(), digest);
    std::vector<bool> bits;
    for (unsigned char byte : entropy)
        for (int bit = 7; bit >= 0; --bit)
            bits.push_back((byte >> bit) & 1);
    // One checksum bit per four whole bytes of entropy: 16 and 17 bytes both give 4, and 32 bytes
    // give 8. That is at most 8, so the first digest byte is enough.
    for (size_t bit = 0; bit < entropy.size() / 4; ++bit)
        bits.push_back((digest[0] >> (7 - bit)) & 1);
    // Stops the loop below from reading past the end of bits. Bits left over at the other end are
    // dropped: 17 bytes give 136 + 4 = 140 bits, of which twelve words use 132.
    if (bits.size() < 11 * word_count) return "<too few bits>";
    std::vector<std::string> words;
    for (size_t w = 0; w < word_count; ++w) {
        size_t index = 0;
        // The first bit is the highest of the index. Eleven bits reach 2047, the last place in a
        // list of 2048 words; at() throws if the file is shorter.
        for (size_t bit = 0; bit < 11; ++bit)
            index = index * 2 + bits[11 * w + bit];
        words.push_back(word_list().at(index));
    }
    std::string out;
    for (const auto &word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// Every accepted length, including those that are not multiples of four
// bytes, with the word counts they must give.
TEST(Bip39, EveryEntropyLengthGivesItsWordCount) {
    struct row {
        size_t len, words;
    };
    const row rows[] = {{16, 12}, {17, 12}, {18, 13}, {19, 14}, {20, 15}, {21, 15},
                        {22, 16}, {23, 17}, {24, 18}, {25, 18}, {26, 19}, {27, 20},
                        {28, 21}, {29, 21}, {30, 22}, {31, 23}, {32, 24}};
    for (const row &r : rows) {
        // The value -1 selects a changing pattern instead of a constant byte: 0x3b, 0xd8, 0x75 and
        // so on, each 0x9d above the one before, cut to eight bits. With it a swapped or skipped
        // byte changes the sentence, which equal bytes would hide.
        for (int fill : {0xff, -1}) {
            std::vector<unsigned char> entropy(r.len);
            for (size_t i = 0; i < r.len; ++i)
                entropy[i] = static_cast<unsigned char>(fill >= 0 ? fill : i * 0x9d + 0x3b);
            SCOPED_TRACE("len " + std::to_string(r.len) + " fill " + std::to_string(fill));
            const std::string mnemonic = mnemonic_of(entropy);
            EXPECT_EQ(split_on_spaces(mnemonic).size(), r.words);
            EXPECT_EQ(mnemonic, reference_mnemonic(entropy, r.words));
            // The encoder takes lengths whose sentences validation refuses: 18 bytes give 13
            // words, which is no sentence length. 17 bytes give 12 words and pass, although those
            // words hold entropy bits alone, because validation does not look at the checksum.
            const bool sentence_length = r.words % 3 == 0 && r.words >= 12 && r.words <= 24;
            EXPECT_EQ(nostr_bip39_mnemonic_validate(mnemonic.c_str()), sentence_length ? 0 : -1);
        }
    }
}

TEST(Bip39, FromBytesRefusesBadArgumentsWithoutWriting) {
    // Has 33 bytes so that the row with length 33 describes a real buffer, and is refused for its
    // length alone.
    const std::vector<unsigned char> entropy(33, 0x42);
    struct row {
        const char *name;
        const unsigned char *entropy;
        size_t len;
        bool null_out;
    };
    const row rows[] = {{"len 0", entropy.data(), 0, false},
                        {"len 15", entropy.data(), 15, false},
                        {"len 33", entropy.data(), 33, false},
                        {"null entropy", nullptr, 16, false},
                        {"null mnemonic", entropy.data(), 16, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        char mnemonic[MNEMONIC_BUFFER];
        // The whole buffer is compared afterwards, so a single byte written before the refusal
        // shows, even a NUL at its start.
        std::memset(mnemonic, '#', sizeof(mnemonic));
        EXPECT_EQ(
            nostr_bip39_mnemonic_from_bytes(r.entropy, r.len, r.null_out ? nullptr : mnemonic), -1);
        EXPECT_EQ(std::string(mnemonic, sizeof(mnemonic)), std::string(sizeof(mnemonic), '#'));
    }
}

TEST(Bip39, ValidateJudgesWordsAndSeparators) {
    const std::string valid = repeat_word("abandon", 11) + " about";
    struct row {
        const char *name;
        std::string text;
        int expected;
    };
    // The rows with one fault keep the rest acceptable, so the refusal comes from that fault. For
    // a break between words, substr(8) drops the first word and its space and the extra "about" is
    // added: split at spaces, that is again twelve pieces, the first being "abandon", the break
    // and "abandon" in one.
    const row rows[] = {
        {"twelve abandon, checksum not verified", repeat_word("abandon", 12), 0},
        {"spaces before, between and after",
         "   abandon  abandon abandon abandon abandon abandon "
         "abandon abandon   abandon abandon abandon about  ",
         0},
        {"first, middle and last list words", repeat_word("abandon legal zoo", 4), 0},
        {"capitalised first word", "Abandon" + valid.substr(7), -1},
        {"word in capitals", "ABANDON" + valid.substr(7), -1},
        {"line break after the last word", valid + "\n", -1},
        {"line break between words", "abandon\n" + valid.substr(8) + " about", -1},
        {"tab between words", "abandon\t" + valid.substr(8) + " about", -1},
        {"tab before the first word", "\t" + valid, -1},
        {"line break before the first word", "\n" + valid, -1},
        {"prefix of a word", repeat_word("abandon", 11) + " abou", -1},
        {"word with a suffix", repeat_word("abandon", 11) + " abouts", -1},
        {"word with a non-ASCII letter", repeat_word("abandon", 11) + " ab\xc3\xb3ut", -1},
        {"empty", "", -1},
        {"only spaces", "          ", -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(nostr_bip39_mnemonic_validate(r.text.c_str()), r.expected);
    }
    // Stands outside the table because the rows hold std::string, which cannot represent a null
    // pointer.
    EXPECT_EQ(nostr_bip39_mnemonic_validate(nullptr), -1);
}

TEST(Bip39, ValidateAcceptsOnlySentenceLengths) {
    // Thirty times "zoo" is only 119 bytes, far below the 1023 that are judged, so the word count
    // alone decides here.
    for (size_t count = 0; count <= 30; ++count) {
        const bool accepted =
            count == 12 || count == 15 || count == 18 || count == 21 || count == 24;
        EXPECT_EQ(nostr_bip39_mnemonic_validate(repeat_word("zoo", count).c_str()),
                  accepted ? 0 : -1)
            << count << " words";
    }
}

// Only bytes 0 to 1022 are judged.
TEST(Bip39, ValidateJudgesOnlyTheFirst1023Bytes) {
    const std::string valid = repeat_word("abandon", 11) + " about";
    const std::string eleven = repeat_word("abandon", 11);
    // Fills up with spaces to the given size. The text must not be longer than that, since the
    // unsigned subtraction would wrap round.
    auto padded = [](std::string text, size_t to) {
        return text + std::string(to - text.size(), ' ');
    };

    // The padding fills bytes 0 to 1022, so the capitals, tab and line break begin at byte 1023
    // and must not be seen.
    const std::string garbage_after = padded(valid, 1023) + "Not\tWords\n at all";
    EXPECT_EQ(nostr_bip39_mnemonic_validate(garbage_after.c_str()), 0);

    // "zoo" takes bytes 1020 to 1022, the last three that are judged, so the twelfth word is still
    // read whole. One byte further on, below, its last letter falls outside.
    const std::string last_word_ends_at_1022 = padded(eleven, 1020) + "zoo";
    ASSERT_EQ(last_word_ends_at_1022.size(), 1023u);
    EXPECT_EQ(nostr_bip39_mnemonic_validate(last_word_ends_at_1022.c_str()), 0);

    // Cut to "zo", which is no word.
    const std::string last_word_ends_at_1023 = padded(eleven, 1021) + "zoo";
    EXPECT_EQ(nostr_bip39_mnemonic_validate(last_word_ends_at_1023.c_str()), -1);
}

// A caller's own tokenizing must survive a validation in between.
TEST(Bip39, ValidateLeavesACallersStrtokAlone) {
    // An array and not a pointer to a literal, because strtok writes NULs into the text. It also
    // keeps its position in hidden state, which a strtok inside the validation would replace; the
    // next call would then not give "two".
    char text[] = "one two three";
    const char *first = std::strtok(text, " ");
    ASSERT_STREQ(first, "one");
    EXPECT_EQ(nostr_bip39_mnemonic_validate("abandon abandon abandon abandon abandon abandon "
                                            "abandon abandon abandon abandon abandon about"),
              0);
    EXPECT_STREQ(std::strtok(nullptr, " "), "two");
}

TEST(Bip39, NullPassphraseIsTheEmptyPassphrase) {
    const auto root = test_support::read_json_file("bip39-vectors.json");
    const cJSON *empty = nullptr;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), "computed_vectors")) {
        if (cJSON_HasObjectItem(entry, "passphrase") && json_string(entry, "passphrase").empty())
            empty = entry;
    }
    // Without such an entry in the file, the lines below would read through a null pointer.
    ASSERT_NE(empty, nullptr);
    const std::string mnemonic = json_string(empty, "mnemonic");
    EXPECT_EQ(seed_of(mnemonic, nullptr), json_string(empty, "seed"));
    EXPECT_EQ(seed_of(mnemonic, ""), json_string(empty, "seed"));
}

// No validation, and the NFKD forms go to PBKDF2: a composed and a decomposed
// letter give one seed, and text that is not UTF-8 has no NFKD form.
TEST(Bip39, SeedUsesTheNfkdFormsOfTheTexts) {
    const std::string sentence = "not a sentence, caf\xc3\xa9";       // U+00E9
    const std::string sentence_nfkd = "not a sentence, cafe\xcc\x81"; // e + U+0301
    const std::string composed = "p\xc3\xa4ss";                       // U+00E4
    const std::string decomposed = "pa\xcc\x88ss";                    // a + U+0308
    std::array<unsigned char, 64> expected{};
    // The salt is the fixed text "mnemonic" followed by the passphrase in NFKD form, and PBKDF2
    // runs 2048 rounds for 64 bytes. Calling it directly with forms decomposed by hand gives a
    // value that owes nothing to the library's own normalising.
    const std::string salt = "mnemonic" + decomposed;
    ASSERT_EQ(nostr_pbkdf2_hmac_sha512(
                  reinterpret_cast<const unsigned char *>(sentence_nfkd.data()),
                  sentence_nfkd.size(), reinterpret_cast<const unsigned char *>(salt.data()),
                  salt.size(), 2048, expected.data(), expected.size()),
              0);
    // The sentence is not made of list words, so this also needs the seed function to take any
    // text without judging it.
    EXPECT_EQ(seed_of(sentence, composed.c_str()), to_hex(expected));
    EXPECT_EQ(seed_of(sentence_nfkd, decomposed.c_str()), to_hex(expected));
    EXPECT_EQ(seed_of(sentence, "p\xc3\xa4ss "), seed_of(sentence, "pa\xcc\x88ss ")); // spaces kept
    EXPECT_NE(seed_of(sentence, "p\xc3\xa4ss "), to_hex(expected));

    // Four ways of not being UTF-8: a byte that never occurs in it, a two-byte letter cut short,
    // an encoded surrogate, and an overlong form of the slash. Each is tried as the mnemonic and
    // then as the passphrase.
    for (const char *bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        SCOPED_TRACE(to_hex(std::string(bad)));
        std::array<unsigned char, 64> seed;
        seed.fill(0xa5);
        EXPECT_EQ(nostr_bip39_mnemonic_to_seed(bad, "", seed.data(), seed.size()), -1);
        EXPECT_EQ(nostr_bip39_mnemonic_to_seed("abandon", bad, seed.data(), seed.size()), -1);
        for (unsigned char b : seed)
            ASSERT_EQ(b, 0xa5);
    }
}

// Passphrases and a mnemonic that are not ASCII, as @scure/bip39 hashes them
// (tests/data/bip39-nfkd/).
TEST(Bip39, NonAsciiTextsGiveTheSeedsOfScureBip39) {
    const auto root = test_support::read_json_file("bip39-nfkd/bip39-nfkd-vectors.json");
    size_t checked = 0, normalized = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        SCOPED_TRACE(json_string(entry, "name"));
        EXPECT_EQ(seed_of(json_string(entry, "mnemonic"), json_string(entry, "passphrase").c_str()),
                  json_string(entry, "seed"));
        ++checked;
        if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry, "nfkd_differs"))) ++normalized;
    }
    EXPECT_EQ(checked, 9u);
    // Seven of the nine entries are marked in the file as changed by NFKD. The count keeps the
    // vectors from being replaced by ones that would pass without any normalising.
    EXPECT_EQ(normalized, 7u);
}

// The last word of twelve carries 4 checksum bits and of twenty-four 8, so
// after eleven or twenty-three fixed words exactly 1 in 16 or 1 in 256 of the
// list passes; validation takes them all.
TEST(Bip39, CheckVerifiesTheChecksumWord) {
    for (size_t count : {12u, 24u}) {
        SCOPED_TRACE(count);
        const std::string head = repeat_word("abandon", count - 1) + " ";
        size_t validated = 0, checked = 0;
        for (const std::string &last : word_list()) {
            const std::string sentence = head + last;
            validated += nostr_bip39_mnemonic_validate(sentence.c_str()) == 0;
            checked += nostr_bip39_mnemonic_check(sentence.c_str()) == 0;
        }
        EXPECT_EQ(validated, 2048u);
        // From a list of 2048 words, 2048 / 16 = 128 pass after eleven words and 2048 / 256 = 8
        // after twenty-three.
        EXPECT_EQ(checked, count == 12 ? 128u : 8u);
    }
    EXPECT_EQ(nostr_bip39_mnemonic_check((repeat_word("abandon", 11) + " about").c_str()), 0);
    // Twelve times "abandon" has the same zero entropy as the sentence above, but ends in checksum
    // bits 0000 where 0011 is needed. Validation accepts this text; only the check refuses it.
    EXPECT_EQ(nostr_bip39_mnemonic_check((repeat_word("abandon", 11) + " abandon").c_str()), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_check((repeat_word("zoo", 23) + " vote").c_str()), 0);

    const auto root = test_support::read_json_file("bip39-vectors.json");
    size_t vectors = 0;
    for (const char *group : {"vectors", "computed_vectors"}) {
        const cJSON *entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(root.get(), group)) {
            EXPECT_EQ(nostr_bip39_mnemonic_check(json_string(entry, "mnemonic").c_str()), 0)
                << json_string(entry, "mnemonic");
            ++vectors;
        }
    }
    EXPECT_EQ(vectors, 33u);

    // The whole text is judged, not only its first bytes.
    const std::string valid = repeat_word("abandon", 11) + " about";
    EXPECT_EQ(nostr_bip39_mnemonic_check((valid + " ").c_str()), 0);
    // The sentence is 93 bytes long, so the "x" stands at byte 1116, beyond the part that
    // validation judges.
    EXPECT_EQ(nostr_bip39_mnemonic_check((valid + std::string(1023, ' ') + "x").c_str()), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_check((valid + " zoo").c_str()), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_check("abandon\tabandon"), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_check(""), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_check(nullptr), -1);
}

TEST(Bip39, NormalizeJoinsTheWordsOfATypedMnemonic) {
    struct row {
        const char *typed;
        const char *sentence;
    };
    // Some literals are split after a hex escape because the escape takes in all hex digits that
    // follow: without the split, the "ab" of "about" or the "b" of "bandon" would become part of
    // the byte before it.
    const row rows[] = {
        {"abandon about", "abandon about"},
        {"  abandon \t\t about\r\n", "abandon about"},
        {"\nabandon\vabout\fzoo\r", "abandon about zoo"},
        {"abandon\xe3\x80\x80"
         "about",
         "abandon about"}, // U+3000
        {"\xef\xbd\x81"
         "bandon \xe2\x80\x83"
         "about",
         "abandon about"},                   // fullwidth a, U+2003
        {"caf\xc3\xa9", "cafe\xcc\x81"},     // NFKD
        {"Abandon  ABOUT", "Abandon ABOUT"}, // case is kept
        {"", ""},
        {" \t\n ", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.typed);
        char out[64];
        ASSERT_EQ(nostr_bip39_mnemonic_normalize(r.typed, out, sizeof out), 0);
        EXPECT_STREQ(out, r.sentence);
    }
    // Room for the result and its NUL, or nothing is written.
    char out[14];
    // "abandon about" is 13 characters, so 14 bytes with its NUL. A room of 13 must be refused
    // outright and not filled with a shortened sentence.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(nostr_bip39_mnemonic_normalize(" abandon  about ", out, 13), -1);
    EXPECT_EQ(std::string(out, sizeof out), std::string(14, '#'));
    EXPECT_EQ(nostr_bip39_mnemonic_normalize(" abandon  about ", out, 14), 0);
    EXPECT_STREQ(out, "abandon about");
    // The successful call overwrote the marker, so it is set again; the comparison at the end
    // covers the four refusals that follow.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(nostr_bip39_mnemonic_normalize("abandon \xff", out, sizeof out), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_normalize(nullptr, out, sizeof out), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_normalize("abandon", nullptr, 8), -1);
    EXPECT_EQ(nostr_bip39_mnemonic_normalize("abandon", out, 0), -1);
    EXPECT_EQ(std::string(out, sizeof out), std::string(14, '#'));
}

TEST(Bip39, SeedRefusesBadArgumentsWithoutWriting) {
    const char *mnemonic = "abandon abandon abandon abandon abandon abandon abandon abandon "
                           "abandon abandon abandon about";
    struct row {
        const char *name;
        const char *mnemonic;
        bool null_seed;
        size_t seed_len;
    };
    // Exactly 64 is accepted, so 63 and 65 are tried on either side of it.
    const row rows[] = {{"seed_len 0", mnemonic, false, 0},    {"seed_len 32", mnemonic, false, 32},
                        {"seed_len 63", mnemonic, false, 63},  {"seed_len 65", mnemonic, false, 65},
                        {"null mnemonic", nullptr, false, 64}, {"null seed", mnemonic, true, 64}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Larger than the 65 bytes that one row claims, so a write of that length would stay
        // inside the array and be found by the loop below.
        std::array<unsigned char, 80> seed;
        seed.fill(0xa5);
        EXPECT_EQ(nostr_bip39_mnemonic_to_seed(r.mnemonic, "TREZOR",
                                               r.null_seed ? nullptr : seed.data(), r.seed_len),
                  -1);
        for (unsigned char b : seed)
            ASSERT_EQ(b, 0xa5);
    }
}

// Every allocation of a seed computation (the salt first, then PBKDF2's
// work space) is failed in turn: each gives -1, and nothing leaks (the
// sanitizer build checks that).
TEST(Bip39, SeedFailsWhenWorkSpaceCannotBeAllocated) {
    const char *mnemonic = "abandon abandon abandon abandon abandon abandon abandon abandon "
                           "abandon abandon abandon about";
    std::array<unsigned char, 64> seed{};
    size_t requests = 0;
    {
        // Counts the heap requests of one successful run. The guard ends with this block, before
        // the loop sets up guards of its own.
        auto counter = test_support::alloc_guard::counting(test_support::alloc_seams::heap);
        ASSERT_EQ(nostr_bip39_mnemonic_to_seed(mnemonic, "TREZOR", seed.data(), seed.size()), 0);
        requests = counter.requests();
    }
    // One request for the salt and at least one for PBKDF2; with fewer, the loop would not reach
    // both.
    ASSERT_GE(requests, 2u);
    // With n successes, the first n requests go through and the next one fails. For three
    // requests, n runs over 0, 1 and 2, so each is the failing one once. The guard lives for one
    // round, so the count starts afresh each time.
    for (size_t successes = 0; successes < requests; ++successes) {
        SCOPED_TRACE(successes);
        test_support::alloc_guard alloc(test_support::alloc_seams::heap, successes);
        EXPECT_EQ(nostr_bip39_mnemonic_to_seed(mnemonic, "TREZOR", seed.data(), seed.size()), -1);
    }
}

} // namespace
