// The C++ layer (nostr/nostr.hpp): ownership, the mapping of C results to
// values, and the argument shapes it builds for the C functions.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "test_support.hpp"

namespace {

using test_support::json_string;
using test_support::read_json_file;

// BIP-32 marks a hardened child index by setting bit 31, so 44 | hardened is 0x8000002c. An
// account number must stay below this value, because it receives the bit itself when the path is
// built.
constexpr std::uint32_t hardened = 0x80000000u;

std::vector<unsigned char> hex_bytes(std::string_view hex) {
    return test_support::from_hex(hex);
}

std::string hex_of(nostr::byte_span bytes) {
    return test_support::to_hex(bytes.data(), bytes.size());
}

// Reads the library's state through a call that needs it. The number 1 is a valid secp256k1 secret
// key, so any answer other than 1 is put down to a stopped library and not to the key.
bool library_started() {
    unsigned char one[32] = {};
    one[31] = 1;
    return nostr_secp256k1_ec_seckey_verify(one) == 1;
}

// Each test starts from a stopped library and may start it itself.
class Cpp : public ::testing::Test {
  protected:
    // Tests share one process, so the state left by an earlier one is cleared first. Several tests
    // also call nostr_cleanup in their body, which means TearDown may run it on a library that is
    // already stopped.
    void SetUp() override { nostr_cleanup(); }
    void TearDown() override { nostr_cleanup(); }
};

class CppStarted : public Cpp {
  protected:
    // This override replaces the base version, so the base has to be called by hand to get the
    // clean start. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        Cpp::SetUp();
        ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    }
};

// ---- status, version, library guard ----

TEST(CppStatus, CarriesTheCodeAndItsMessage) {
    struct row {
        int code;
        bool ok;
        const char *message;
    };
    // The row with 7 is a code without a message of its own. It must give the fallback text and
    // count as a failure, so a positive number is not read as success.
    const row rows[] = {
        {NOSTR_SUCCESS, true, "Success"},
        {NOSTR_ERROR_EVENT_INVALID_ID, false, "Event has invalid ID"},
        {NOSTR_ERROR_CRYPTO_FAILED, false, "Cryptographic operation failed"},
        {7, false, "Unknown error"},
    };
    for (const row &r : rows) {
        const nostr::status s{r.code};
        EXPECT_EQ(s.code(), r.code);
        EXPECT_EQ(s.ok(), r.ok);
        EXPECT_EQ(static_cast<bool>(s), r.ok);
        EXPECT_STREQ(s.message(), r.message);
    }
    EXPECT_TRUE(nostr::status{}.ok());
    // The literal -31 pins the numeric value of the constant as well as the comparison by code.
    EXPECT_EQ(nostr::status{-31}, nostr::status{NOSTR_ERROR_EVENT_INVALID_ID});
    EXPECT_NE(nostr::status{-31}, nostr::status{-33});
}

TEST(CppVersion, HeaderAndLibraryAgree) {
    std::ostringstream composed;
    // The three numeric macros, the string macro and the text returned by the linked library are
    // separate sources. Joining the numbers with dots shows at once when one was changed without
    // the others.
    composed << NOSTR_VERSION_MAJOR << '.' << NOSTR_VERSION_MINOR << '.' << NOSTR_VERSION_PATCH;
    EXPECT_EQ(composed.str(), NOSTR_VERSION_STRING);
    EXPECT_EQ(nostr::version(), NOSTR_VERSION_STRING);
    EXPECT_STREQ(nostr_version(), NOSTR_VERSION_STRING);
}

TEST_F(Cpp, LibraryGuardStopsOnlyWhatItStarted) {
    {
        nostr::library outer;
        ASSERT_TRUE(outer);
        EXPECT_TRUE(outer.status().ok());
        {
            // The library is already running here, so this guard reads as true without having
            // started anything. Its destructor must therefore leave the library running for the
            // outer guard, whose own destructor stops it.
            nostr::library inner;
            EXPECT_TRUE(inner);
        }
        EXPECT_TRUE(library_started()) << "an inner guard shut the library down";
    }
    EXPECT_FALSE(library_started());

    // The same rule with nostr_init in the place of the outer guard: nobody but the caller of
    // nostr_init ends that start, here through TearDown.
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    { nostr::library guard; }
    EXPECT_TRUE(library_started()) << "a guard shut down a library started by nostr_init";
}

// ---- JSON owners ----

TEST(CppJson, ParsesPrintsAndReleases) {
    EXPECT_FALSE(nostr::json::parse("{\"a\":"));
    EXPECT_FALSE(nostr::json::parse(""));

    // Only the view's bytes are parsed: the text after it is not JSON.
    const std::string text = R"({"a": [1, "x"]}garbage)";
    // The first 15 bytes end with the object's closing brace; byte 16 is the g of garbage.
    std::optional<nostr::json> tree = nostr::json::parse(std::string_view(text).substr(0, 15));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->print_unformatted().view(), R"({"a":[1,"x"]})");
    EXPECT_NE(tree->print().view().find('\n'), std::string_view::npos);

    // After release the caller owns the tree, hence the cJSON_Delete at the end. The emptied owner
    // must still be usable: printing it gives a text that tests false, yet c_str() returns an
    // empty string and not a null pointer.
    cJSON *raw = tree->release();
    EXPECT_FALSE(*tree);
    EXPECT_FALSE(tree->print());
    EXPECT_STREQ(tree->print().c_str(), "");
    cJSON_Delete(raw);
}

// ---- events ----

class CppEvent : public CppStarted {
  protected:
    const std::vector<unsigned char> key =
        hex_bytes("7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a");
    // The span only points into the vector above, which lives as long as the fixture. The 64 hex
    // digits decode to exactly the 32 bytes it claims.
    nostr::span32 key32() const { return nostr::span32{key.data(), 32}; }
};

TEST_F(CppEvent, CreatesTheSameEventAsTheCApi) {
    nostr::json tags{cJSON_Parse(R"([["t","nostr"],["p","abc"]])")};
    ASSERT_TRUE(tags);
    // The tags stay the caller's property. This copy of their text, compared after both calls,
    // shows that neither call took the tree over or changed it, which is also why the same tree
    // can be passed twice.
    const nostr::json_text tags_before = tags.print_unformatted();

    std::optional<nostr::event> event =
        nostr::create_event(key32(), 1, "hello", tags.get(), 1700000000);
    ASSERT_TRUE(event);
    nostr::json from_c{nostr_create_and_sign_event(1, "hello", tags.get(), key.data(), 1700000000)};
    ASSERT_TRUE(from_c);
    // Whole texts can be compared, signature included, because both calls get the same created_at
    // and signing is deterministic.
    EXPECT_EQ(event->print_unformatted().view(), from_c.print_unformatted().view());
    EXPECT_EQ(tags.print_unformatted().view(), tags_before.view());

    EXPECT_TRUE(event->validate());
    EXPECT_TRUE(event->validate_structure());
    EXPECT_TRUE(event->verify_signature());
    EXPECT_EQ(event->pubkey(), "17162c921dc4d2518f9a101db33695df1afb56ab82f5ff3e5da6eec3ca5cd917");
    EXPECT_EQ(event->content(), "hello");
    // IDs and signatures are hex texts: 32 bytes make 64 digits and 64 bytes make 128.
    EXPECT_EQ(event->id().size(), 64u);
    EXPECT_EQ(event->sig().size(), 128u);
}

TEST_F(CppEvent, RefusalsComeBackAsNullopt) {
    // The length 12 counts 6 letters, the NUL and 5 letters. Without it the string would end at
    // "before", which is content that can be signed, and the refusal would not be tested.
    const std::string with_nul("before\0after", 12);
    EXPECT_FALSE(nostr::create_event(key32(), 1, with_nul));

    // Zero lies outside the range of secp256k1 secret keys, which starts at 1.
    const nostr::bytes<32> zero{};
    EXPECT_FALSE(nostr::create_event(zero, 1, "hello"));

    // The key and content below are good ones, so the stopped library is the only reason left for
    // a refusal.
    nostr_cleanup();
    EXPECT_FALSE(nostr::create_event(key32(), 1, "hello"));
}

TEST_F(CppEvent, ValidationGivesTheCCodes) {
    std::optional<nostr::event> created =
        nostr::create_event(key32(), 1, "hello", nullptr, 1700000000);
    ASSERT_TRUE(created);
    const std::string good{created->print_unformatted().view()};
    const std::string sig{created->sig()};

    // Each call edits a fresh copy of the good text, so a row differs from it in one place only
    // and its code can be traced to that change. The expectation names a piece that was not found.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    std::string bad_sig = sig;
    // The digit is swapped for another valid hex digit, never for itself. The signature keeps its
    // length and alphabet, so the structure still passes and the failure comes from the signature
    // check.
    bad_sig[10] = bad_sig[10] == '0' ? '1' : '0';
    struct row {
        std::string text;
        int expected;
    };
    // Changed content no longer hashes to the stored id, which gives the ID error. A quoted kind
    // fails by type, and [] is good JSON that parses but is not an object, so it is refused by
    // validation and not by the parser.
    const row rows[] = {
        {good, NOSTR_SUCCESS},
        {replaced("\"hello\"", "\"changed\""), NOSTR_ERROR_EVENT_INVALID_ID},
        {replaced(sig, bad_sig), NOSTR_ERROR_EVENT_INVALID_SIGNATURE},
        {replaced("\"kind\":1", "\"kind\":\"1\""), NOSTR_ERROR_EVENT_INVALID_KIND},
        {"[]", NOSTR_ERROR_EVENT_INVALID_STRUCTURE},
    };
    for (const row &r : rows) {
        std::optional<nostr::event> event = nostr::event::parse(r.text);
        ASSERT_TRUE(event) << r.text;
        const nostr::status status = event->validate();
        EXPECT_EQ(status.code(), r.expected) << r.text;
        EXPECT_EQ(status.code(), nostr_validate_event(event->get())) << r.text;
        EXPECT_EQ(event->validate_structure().code(), nostr_validate_event_structure(event->get()));
        EXPECT_EQ(event->verify_signature().code(), nostr_verify_event_signature(event->get()));
        EXPECT_STREQ(status.message(), nostr_strerror(r.expected));
    }
    EXPECT_FALSE(nostr::event::parse("not json"));
    EXPECT_EQ(nostr::validate_event(nullptr).code(), NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
}

// ---- hex, hashing, Base64 ----

TEST(CppHex, RoundTripsAndRefuses) {
    // The values cover the usual slips: 0x00 and 0x0a need their leading zero digit, and 0x80 and
    // 0xff must not be sign-extended into longer output.
    const std::vector<unsigned char> bytes = {0x00, 0x7f, 0x80, 0xff, 0x0a};
    EXPECT_EQ(nostr::to_hex(bytes), "007f80ff0a");
    EXPECT_EQ(nostr::to_hex({}), "");

    EXPECT_EQ(nostr::from_hex("007F80ff0A"), bytes);
    // Empty text is a success holding an empty vector, which differs from the empty optional
    // returned for an odd length or a non-hex character.
    EXPECT_EQ(nostr::from_hex(""), std::vector<unsigned char>{});
    EXPECT_FALSE(nostr::from_hex("abc"));
    EXPECT_FALSE(nostr::from_hex("zz"));
    // The view covers two zeros and two NULs. Its length is even, so the odd-length rule cannot be
    // what refuses it; a decoder that stopped at the first NUL would return one byte.
    EXPECT_FALSE(nostr::from_hex(std::string_view("00\0", 4)));

    const std::string hex64(64, 'a');
    std::optional<nostr::bytes<32>> fixed = nostr::from_hex<32>(hex64);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(hex_of(*fixed), hex64);
    // The fixed-size form wants exactly 64 digits: 62 and 66 are refused, and so are 63 good
    // digits followed by a g, where only the length is right.
    EXPECT_FALSE(nostr::from_hex<32>(hex64.substr(2)));
    EXPECT_FALSE(nostr::from_hex<32>(hex64 + "aa"));
    EXPECT_FALSE(nostr::from_hex<32>(std::string(63, 'a') + "g"));

    // Longer texts are decoded piece by piece: every byte across the pieces
    // counts, and a fault or a NUL in a later piece is still refused.
    std::string long_hex;
    // This makes 100 bytes and so 200 digits. The cast keeps the low 8 bits, for example 37 * 7 =
    // 259 becomes 0x03, so the bytes vary along the text and a lost or swapped stretch shows up.
    for (int i = 0; i < 100; ++i)
        long_hex += hex_of(std::vector<unsigned char>{static_cast<unsigned char>(i * 7)});
    const std::optional<std::vector<unsigned char>> decoded = nostr::from_hex(long_hex);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(hex_of(*decoded), long_hex);
    // Position 64 is the high digit of a byte, 127 and 199 are low digits, and 199 is the very
    // last character.
    for (std::size_t at : {64u, 127u, 199u}) {
        std::string bad = long_hex;
        bad[at] = 'x';
        EXPECT_FALSE(nostr::from_hex(bad)) << at;
        bad[at] = '\0';
        EXPECT_FALSE(nostr::from_hex(bad)) << at;
    }
}

// Returns the first match as a pointer into root's tree, so root must outlive it and the caller
// must not delete it. A miss records a failure without ending the test, and callers therefore
// check for null before reading members.
const cJSON *find_vector(const cJSON *root, const char *member, const char *name,
                         const char *value) {
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(root, member)) {
        if (json_string(item, name) == value) return item;
    }
    ADD_FAILURE() << "no vector with " << name << " = " << value;
    return nullptr;
}

TEST(CppHash, PublishedDigestsAlsoForEmptySpans) {
    const auto root = read_json_file("sha2-vectors.json");
    for (const char *name : {"empty", "abc"}) {
        const cJSON *vector = find_vector(root.get(), "vectors", "name", name);
        ASSERT_NE(vector, nullptr);
        const std::string message = json_string(vector, "message_ascii");
        // An empty string_view gives a span whose data may be null, which the C
        // functions refuse: the wrapper must still hash the empty message.
        const nostr::byte_span bytes =
            message.empty() ? nostr::byte_span{} : nostr::byte_view(message);
        EXPECT_EQ(hex_of(nostr::sha256(bytes)), json_string(vector, "sha256")) << name;
        EXPECT_EQ(hex_of(nostr::sha512(bytes)), json_string(vector, "sha512")) << name;
    }
}

TEST(CppHash, HmacTakesTheKeyFirst) {
    // RFC 4231 test case 2: key "Jefe", so swapped arguments cannot pass.
    const auto root = read_json_file("rfc4231-hmac.json");
    const cJSON *rfc_case =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root.get(), "cases"), 1);
    // The bytes 4a 65 66 65 are "Jefe" in ASCII. The case is picked by its position in the file,
    // and this line stops the test if another case stands there.
    ASSERT_EQ(json_string(rfc_case, "key"), "4a656665");
    const std::vector<unsigned char> key = hex_bytes(json_string(rfc_case, "key"));
    const std::vector<unsigned char> data = hex_bytes(json_string(rfc_case, "data"));
    EXPECT_EQ(hex_of(nostr::hmac_sha256(key, data)), json_string(rfc_case, "hmac_sha256"));
    EXPECT_EQ(hex_of(nostr::hmac_sha512(key, data)), json_string(rfc_case, "hmac_sha512"));
}

TEST(CppBase64, PublishedVectorsBothWays) {
    const auto root = read_json_file("base64-rfc4648.json");
    const cJSON *vector = nullptr;
    cJSON_ArrayForEach(vector, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        const std::vector<unsigned char> data = hex_bytes(json_string(vector, "data_hex"));
        const std::string text = json_string(vector, "base64");
        EXPECT_EQ(nostr::to_base64(data), text) << text;
        // The decoder returns an optional, which never equals a vector when it is empty, so a
        // refusal cannot pass for an empty result.
        EXPECT_EQ(nostr::from_base64(text), data) << text;
    }
}

TEST(CppBase64, DecoderLeniencyAndRefusals) {
    // Missing padding is accepted. Z is 25 and g is 32, so the bits are 011001 100000; the first
    // eight give 0x66 and the last four are dropped.
    EXPECT_EQ(nostr::from_base64("Zg"), std::vector<unsigned char>{0x66});
    EXPECT_EQ(nostr::from_base64("Zm9vYg"), (std::vector<unsigned char>{'f', 'o', 'o', 'b'}));
    EXPECT_FALSE(nostr::from_base64("Zm9v!"));
    // The 9 bytes are two good groups with a NUL between them. Reading up to the NUL would decode
    // the first group and lose the rest without notice.
    EXPECT_FALSE(nostr::from_base64(std::string_view("Zm9v\0Zm9v", 9)));
}

// ---- keys, signatures, ECDH ----

// BIP-340 vector 0: the only signing row with all-zero auxiliary randomness,
// which is what deterministic signing uses.
struct bip340_row {
    std::vector<unsigned char> secret, pub, message, signature;
};

// Reads the first row after the header and splits it at commas. Of the columns, 1, 2, 4 and 5 are
// the secret key, public key, message and signature; column 3, the auxiliary randomness, is passed
// over. The values are returned in the order of the struct's members, so the two must be changed
// together. EXPECT is used because ASSERT cannot appear in a function that returns a value.
bip340_row bip340_vector_0() {
    std::istringstream lines(test_support::read_data_file("bip340-vectors.csv"));
    std::string line;
    std::getline(lines, line); // header
    std::getline(lines, line);
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');)
        fields.push_back(cell);
    EXPECT_GE(fields.size(), 6u);
    return {hex_bytes(fields[1]), hex_bytes(fields[2]), hex_bytes(fields[4]), hex_bytes(fields[5])};
}

TEST_F(CppStarted, KeysSignAndVerifyLikeBip340) {
    const bip340_row row = bip340_vector_0();
    // Both spans point into row, which has to stay alive until the last use of them.
    const nostr::span32 secret{row.secret.data(), 32};
    const nostr::span32 message{row.message.data(), 32};

    EXPECT_TRUE(nostr::is_private_key(secret));
    const std::optional<nostr::bytes<32>> pub = nostr::public_key(secret);
    ASSERT_TRUE(pub);
    EXPECT_EQ(hex_of(*pub), hex_of(row.pub));

    const std::optional<nostr::bytes<64>> signature = nostr::sign(secret, message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(hex_of(*signature), hex_of(row.signature));
    EXPECT_TRUE(nostr::verify(*signature, message, *pub));

    nostr::bytes<64> flipped = *signature;
    // One flipped bit in the last byte is the smallest change and must already make the signature
    // fail.
    flipped[63] ^= 1;
    EXPECT_FALSE(nostr::verify(flipped, message, *pub));
    const nostr::bytes<32> not_a_point{}; // x = 0 is not on the curve
    EXPECT_FALSE(nostr::verify(*signature, message, not_a_point));

    const nostr::bytes<32> zero{};
    EXPECT_FALSE(nostr::is_private_key(zero));
    EXPECT_FALSE(nostr::public_key(zero));
    EXPECT_FALSE(nostr::sign(zero, message));
}

// Each side combines its own secret with the other's public key, and a(bG) equals b(aG). The
// public keys here are 32-byte x coordinates without a sign, so the result must not depend on
// which of the two y values is used.
TEST_F(CppStarted, SharedSecretIsTheSameFromBothSides) {
    nostr::bytes<32> alice{}, bob{};
    alice[31] = 3;
    bob.fill(0x42);
    const auto alice_pub = nostr::public_key(alice);
    const auto bob_pub = nostr::public_key(bob);
    ASSERT_TRUE(alice_pub && bob_pub);
    const auto one = nostr::shared_secret(alice, *bob_pub);
    const auto two = nostr::shared_secret(bob, *alice_pub);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(*one, *two);
    const nostr::bytes<32> zero{};
    EXPECT_FALSE(nostr::shared_secret(zero, *bob_pub));
}

TEST_F(Cpp, KeyHelpersFailBeforeStartUp) {
    // The key 1 is valid and the fixture leaves the library stopped, so the refusals come from
    // that state alone.
    nostr::bytes<32> key{};
    key[31] = 1;
    EXPECT_FALSE(nostr::public_key(key));
    EXPECT_FALSE(nostr::sign(key, key));
}

// ---- BIP-39 and NIP-06 ----

TEST(CppMnemonic, PublishedEntropyToWords) {
    const auto root = read_json_file("bip39-vectors.json");
    const cJSON *vector =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root.get(), "vectors"), 0);
    const std::vector<unsigned char> entropy = hex_bytes(json_string(vector, "entropy"));
    EXPECT_EQ(nostr::mnemonic_from_entropy(entropy), json_string(vector, "mnemonic"));
    // BIP-39 takes 16 to 32 bytes of entropy in steps of 4, so 15 bytes are one short of the
    // smallest size.
    EXPECT_FALSE(nostr::mnemonic_from_entropy(std::vector<unsigned char>(15, 0)));
    EXPECT_FALSE(nostr::mnemonic_from_entropy({}));
}

TEST_F(CppStarted, Nip06PublishedVectors) {
    const auto root = read_json_file("nip06-vectors.json");
    const cJSON *vector = nullptr;
    int count = 0;
    cJSON_ArrayForEach(vector, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        const std::string mnemonic = json_string(vector, "mnemonic");
        const std::optional<nostr::key_pair> keys =
            nostr::nip06::key(mnemonic, json_string(vector, "passphrase"));
        ASSERT_TRUE(keys) << mnemonic;
        EXPECT_EQ(hex_of(keys->private_key), json_string(vector, "private_key"));
        EXPECT_EQ(hex_of(keys->public_key), json_string(vector, "public_key_xonly"));
        ++count;
    }
    // The loop runs zero times over a missing or empty array, and this count keeps such a file
    // from passing.
    EXPECT_EQ(count, 2);
}

// The key at m/44'/1237'/account'/0/0 of a published BIP-39 seed, derived with
// the C functions.
std::string private_key_at(const std::vector<unsigned char> &seed, std::uint32_t account) {
    nostr_bip32_key master, derived;
    // Purpose, coin type and account are hardened and the last two steps are not. Setting or
    // dropping the bit on a step selects a different child and so a different key.
    const std::uint32_t path[] = {44 | hardened, 1237 | hardened, account | hardened, 0, 0};
    EXPECT_EQ(nostr_bip32_key_from_seed(seed.data(), seed.size(), &master), 0);
    EXPECT_EQ(nostr_bip32_derive_path(&master, path, 5, &derived), 0);
    return test_support::to_hex(derived.private_key, 32);
}

TEST_F(CppStarted, Nip06PassphraseAndAccountReachTheDerivation) {
    // BIP-39 vector 0 with its published seed for the passphrase "TREZOR".
    const auto root = read_json_file("bip39-vectors.json");
    const cJSON *vector =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root.get(), "vectors"), 0);
    const std::string mnemonic = json_string(vector, "mnemonic");
    const std::vector<unsigned char> seed = hex_bytes(json_string(vector, "seed"));

    // The accounts are the first, the next and 0x7fffffff, the largest that fits below the
    // hardened bit.
    for (const std::uint32_t account : {0u, 1u, hardened - 1}) {
        const std::optional<nostr::key_pair> keys = nostr::nip06::key(mnemonic, "TREZOR", account);
        ASSERT_TRUE(keys) << account;
        // The expected key starts from the published seed and never touches the words. A
        // passphrase or account lost on the way through the wrapper would therefore make the two
        // differ.
        EXPECT_EQ(hex_of(keys->private_key), private_key_at(seed, account)) << account;
        EXPECT_EQ(nostr::public_key(keys->private_key), keys->public_key) << account;
    }
}

TEST_F(CppStarted, Nip06Refusals) {
    const std::string mnemonic =
        "leader monkey parrot ring guide accident before fence cannon height naive bean";
    // This is the first account number out of range, one above the largest accepted in the test
    // before.
    EXPECT_FALSE(nostr::nip06::key(mnemonic, {}, hardened));
    EXPECT_FALSE(nostr::nip06::key("leader monkey parrot"));
    EXPECT_FALSE(nostr::nip06::key("leader monkey parrot ring guide accident before fence cannon "
                                   "height naive notaword"));
    // The part before the NUL is a complete valid mnemonic, so cutting the text there would return
    // a key for something the caller did not pass.
    EXPECT_FALSE(nostr::nip06::key(mnemonic + std::string(1, '\0') + " bean"));
    EXPECT_FALSE(nostr::nip06::key(mnemonic, std::string_view("pass\0word", 9)));

    // "zoo" is a list word, but not the checksum word.
    const std::string wrong_checksum = mnemonic.substr(0, mnemonic.rfind(' ')) + " zoo";
    EXPECT_FALSE(nostr::nip06::key(wrong_checksum));
    // The same words pass once the check is turned off, which shows that the checksum was the only
    // reason for the refusal above.
    EXPECT_TRUE(nostr::nip06::key(wrong_checksum, {}, 0, nostr::mnemonic_check::none));

    nostr_cleanup();
    EXPECT_FALSE(nostr::nip06::key(mnemonic));
}

// The tool's rule: any white space between the words gives the same key.
TEST_F(CppStarted, Nip06TakesTheMnemonicAsTyped) {
    // BIP-39 derives the seed from the sentence as text, spaces included. The white space has to
    // be brought to single spaces first, or each way of typing the words would give another key.
    const std::optional<nostr::key_pair> keys = nostr::nip06::key(
        "  leader monkey parrot ring guide accident\tbefore fence cannon height\nnaive  bean\n");
    ASSERT_TRUE(keys);
    EXPECT_EQ(hex_of(keys->private_key),
              "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a");
}

// The spellings before nostr::nipNN::verb still reach the same functions
// for a release (each forwards all of its arguments).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(CppStarted, FormerNipSpellingsForwardEveryArgument) {
    const std::string mnemonic = "leader monkey parrot ring guide accident before fence cannon "
                                 "height naive bean";
    // The passphrase and the account both differ from what a call without them uses, so a
    // forwarder that dropped either would return another key.
    const auto former = nostr::nip06_key(mnemonic, "TREZOR", 1);
    const auto current = nostr::nip06::key(mnemonic, "TREZOR", 1);
    ASSERT_TRUE(former && current);
    EXPECT_EQ(former->private_key, current->private_key);

    const std::string id = "000006d8c378af1779d2feebc7603a125d99eca0ccf1085959b307f64e5dd358";
    // NIP-13 counts leading zero bits: five zero digits give 20 and the 6, binary 0110, adds one,
    // which makes 21.
    EXPECT_EQ(nostr::pow_difficulty(id), nostr::nip13::difficulty(id));
    // The mining runs on current's key: the former name must hand over every
    // argument (difficulty, tags, created_at, threads) in its place.
    const auto mined =
        nostr::create_event_with_pow(current->private_key, 1, "work", 8, nullptr, 1000, 1);
    ASSERT_TRUE(mined);
    EXPECT_EQ(mined->created_at(), 1000);
    // An ID that cannot be read counts as difficulty 0 and fails the comparison.
    EXPECT_GE(nostr::nip13::difficulty(mined->id()).value_or(0), 8);
    EXPECT_TRUE(nostr::check_pow(mined->get(), 8, true));
    EXPECT_EQ(nostr::check_pow(mined->get(), 64).code(),
              nostr::nip13::check(mined->get(), 64).code());
    // Equal codes alone could both mean success. An event mined for 8 bits reaches 64 only by a
    // negligible chance, so this line pins the failure.
    EXPECT_FALSE(nostr::check_pow(mined->get(), 64));

    const auto identifier = nostr::nip05_parse_identifier("Bob@Example.com");
    ASSERT_TRUE(identifier);
    EXPECT_STREQ(identifier->name, nostr::nip05::parse_identifier("Bob@Example.com")->name);
}
#pragma GCC diagnostic pop

} // namespace
