// NIP-44 v2 against the published vector set (conversation keys, message
// keys, padded lengths, payloads, refusals), the extended-prefix boundary
// vectors, and a long message checked against nostr-tools.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "alloc_guard.hpp"
#include "nip044/nip044.hpp"
#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using secp_test::hex32;
namespace nip44 = nostr::detail::nip44;

// The array at a path of members, such as {"v2", "valid", "calc_padded_len"}.
std::vector<const cJSON *> items_at(const cJSON *root, std::initializer_list<const char *> path) {
    // cJSON lookups return null for a null or non-object node, so a wrong name anywhere in the
    // path carries null through the remaining steps and ends at the single array check below.
    const cJSON *node = root;
    for (const char *name : path)
        node = cJSON_GetObjectItemCaseSensitive(node, name);
    if (!cJSON_IsArray(node)) throw std::runtime_error("no array at the path");
    // The vector holds pointers into the cJSON tree, not copies: the tree behind root must outlive
    // it. Copying the linked list out gives callers a size to assert and access by index.
    std::vector<const cJSON *> items;
    for (const cJSON *item = node->child; item != nullptr; item = item->next)
        items.push_back(item);
    return items;
}

// Takes a pointer and a length so that it can hash both std::string plaintexts and the char buffer
// a payload comes in.
std::string sha256_hex(const void *data, std::size_t n) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(static_cast<const unsigned char *>(data), n, digest);
    return to_hex(digest, sizeof digest);
}

// The value an output must still have after a refused call, when it was filled with the same byte
// beforehand.
bytes32 filled(unsigned char value) {
    bytes32 b;
    b.fill(value);
    return b;
}

// The pointer borrows the string's storage, so it is valid only while the string lives and is not
// changed.
const unsigned char *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// What the C functions hand out, freed with free() as their contract says.
struct payload_text {
    // Null until a call succeeds. free(nullptr) does nothing, so the destructor is also right
    // after a refused call.
    char *p = nullptr;
    ~payload_text() { std::free(p); }
    // A null pointer becomes an empty string, because building a std::string from null is
    // undefined. A comparison then fails normally instead of crashing the test run.
    std::string str() const { return p != nullptr ? p : ""; }
};
struct plain_bytes {
    unsigned char *p = nullptr;
    std::size_t n = 0;
    ~plain_bytes() { std::free(p); }
    // Uses n and not a terminator, so NUL bytes inside a plaintext survive the comparison. Call it
    // after a successful decrypt, when p is set.
    std::string str() const { return std::string(reinterpret_cast<const char *>(p), n); }
};

// Passes the payload's full size, so a NUL or other odd byte in the middle reaches the decoder
// instead of ending the text. The out object is taken by reference and owns the buffer from then
// on.
int decrypt(const bytes32 &key, const std::string &payload, plain_bytes &out) {
    return nostr_nip44_decrypt(key.data(), payload.data(), payload.size(), &out.p, &out.n);
}

// GoogleTest builds a new fixture for each test, so the vector file is read again every time and
// tests cannot affect each other through root.
class Nip44 : public secp_test::library_started {
  protected:
    // Owns the parsed tree. The pointers that section() returns, and the vector member of the
    // derived fixture, point into it.
    nostr::detail::json_ptr root = read_json_file("nip44-vectors.json");
    std::vector<const cJSON *> section(std::initializer_list<const char *> path) const {
        return items_at(root.get(), path);
    }
};

TEST_F(Nip44, ConversationKeysOfTheVectors) {
    const auto cases = section({"v2", "valid", "get_conversation_key"});
    // The exact count guards the loop: with a truncated or wrongly read file it could otherwise
    // run over fewer cases and still pass.
    ASSERT_EQ(cases.size(), 35u);
    for (const cJSON *c : cases) {
        SCOPED_TRACE(json_string(c, "sec1"));
        const bytes32 sec = hex32(json_string(c, "sec1"));
        const bytes32 pub = hex32(json_string(c, "pub2"));
        bytes32 key{};
        ASSERT_EQ(nostr_nip44_conversation_key(sec.data(), pub.data(), key.data()), 0);
        EXPECT_EQ(to_hex(key), json_string(c, "conversation_key"));
    }
}

// Zero, the order n and above; x with no curve point, and points of small
// order on the twist.
TEST_F(Nip44, InvalidConversationKeysAreRefusedWithoutWriting) {
    const auto cases = section({"v2", "invalid", "get_conversation_key"});
    ASSERT_EQ(cases.size(), 8u);
    for (const cJSON *c : cases) {
        SCOPED_TRACE(json_string(c, "note"));
        const bytes32 sec = hex32(json_string(c, "sec1"));
        const bytes32 pub = hex32(json_string(c, "pub2"));
        bytes32 key;
        // A recognisable pattern instead of zeros, so that both a partial result and a wipe of the
        // output would show in the comparison below.
        key.fill(0xa5);
        EXPECT_EQ(nostr_nip44_conversation_key(sec.data(), pub.data(), key.data()),
                  NOSTR_ERROR_INVALID_INPUT);
        EXPECT_EQ(key, filled(0xa5));
    }
}

TEST_F(Nip44, MessageKeysOfTheVectors) {
    // This group is an object, not an array: one conversation key stands beside the "keys" array
    // and applies to each entry. section() only returns arrays, so the group is looked up by hand
    // and items_at continues from it.
    const cJSON *group = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root.get(), "v2"),
                                         "valid"),
        "get_message_keys");
    const bytes32 conversation_key = hex32(json_string(group, "conversation_key"));
    const auto cases = items_at(group, {"keys"});
    ASSERT_EQ(cases.size(), 32u);
    for (const cJSON *c : cases) {
        SCOPED_TRACE(json_string(c, "nonce"));
        const bytes32 nonce = hex32(json_string(c, "nonce"));
        nip44::message_keys keys;
        // Called directly, because a payload shows only the combined effect of the three keys.
        // Checking them one by one tells which part of the derivation is off.
        ASSERT_EQ(nip44::derive_message_keys(conversation_key, nonce, keys), 0);
        EXPECT_EQ(to_hex(keys.chacha_key), json_string(c, "chacha_key"));
        EXPECT_EQ(to_hex(keys.chacha_nonce), json_string(c, "chacha_nonce"));
        EXPECT_EQ(to_hex(keys.hmac_key), json_string(c, "hmac_key"));
    }
}

// The padded length, and through it the length of every payload: 99 bytes of
// overhead and prefix around the padded plaintext.
TEST_F(Nip44, PaddedLengthsOfTheVectors) {
    const auto cases = section({"v2", "valid", "calc_padded_len"});
    ASSERT_EQ(cases.size(), 24u);
    const bytes32 key = hex32("c41c775356fd92eadc63ff5a0dc1da211b268cbea22316767095b2871ea1412d");
    for (const cJSON *c : cases) {
        // cJSON keeps numbers as doubles, which hold integers exactly up to 2^53, so the cast
        // loses nothing for these lengths.
        const auto n = static_cast<std::uint64_t>(cJSON_GetArrayItem(c, 0)->valuedouble);
        const auto padded = static_cast<std::uint64_t>(cJSON_GetArrayItem(c, 1)->valuedouble);
        SCOPED_TRACE(n);
        EXPECT_EQ(nip44::padded_len(n), padded);

        const std::string plaintext(n, 'x');
        payload_text payload;
        // A null nonce makes the library pick one. The payload's bytes then differ from run to
        // run, but its length does not, and only the length is checked here.
        ASSERT_EQ(nostr_nip44_encrypt(key.data(), nullptr, bytes_of(plaintext), n, &payload.p), 0);
        // Version, nonce, length prefix, padded text and MAC. For n = 1 with 32 padded bytes that
        // is 1 + 32 + 2 + 32 + 32 = 99 raw bytes, and base64 turns them into (99 + 2) / 3 * 4 =
        // 132 characters.
        const std::size_t raw = 1 + 32 + nip44::prefix_len(n) + padded + 32;
        EXPECT_EQ(std::strlen(payload.p), (raw + 2) / 3 * 4);
    }
}

TEST_F(Nip44, PayloadsOfTheVectorsByteForByteAndBack) {
    const auto cases = section({"v2", "valid", "encrypt_decrypt"});
    ASSERT_EQ(cases.size(), 10u);
    for (const cJSON *c : cases) {
        const std::string plaintext = json_string(c, "plaintext");
        SCOPED_TRACE(plaintext);
        const bytes32 sec1 = hex32(json_string(c, "sec1"));
        const bytes32 sec2 = hex32(json_string(c, "sec2"));
        const bytes32 nonce = hex32(json_string(c, "nonce"));
        // Both parties' keys are built from the two secrets, so that the conversation key can be
        // computed from either side. The two results must agree, or the receiver could not open
        // what the sender made.
        bytes32 pub1{}, pub2{}, key12{}, key21{};
        ASSERT_EQ(nostr_ec_public_key_from_private_key(sec1.data(), pub1.data()), 0);
        ASSERT_EQ(nostr_ec_public_key_from_private_key(sec2.data(), pub2.data()), 0);
        ASSERT_EQ(nostr_nip44_conversation_key(sec1.data(), pub2.data(), key12.data()), 0);
        ASSERT_EQ(nostr_nip44_conversation_key(sec2.data(), pub1.data(), key21.data()), 0);
        EXPECT_EQ(to_hex(key12), json_string(c, "conversation_key"));
        EXPECT_EQ(key21, key12);

        payload_text payload;
        // The vector's own nonce is passed in, which makes the payload reproducible and allows the
        // exact comparison below.
        ASSERT_EQ(nostr_nip44_encrypt(key12.data(), nonce.data(), bytes_of(plaintext),
                                      plaintext.size(), &payload.p),
                  0);
        EXPECT_EQ(payload.str(), json_string(c, "payload"));

        plain_bytes back;
        // Decrypts the published payload and not the one just made, with the key from the other
        // side. Matching errors in encrypt and decrypt therefore cannot cancel out.
        ASSERT_EQ(decrypt(key21, json_string(c, "payload"), back), 0);
        EXPECT_EQ(back.str(), plaintext);
        // The buffer has one byte more than n reports: a terminating NUL that is not counted as
        // plaintext.
        EXPECT_EQ(back.p[back.n], '\0');
    }
}

// Long messages are published as checksums: the boundary of the extended
// prefix (65535 / 65536 / 65537 bytes of 'a') and 65535 times U+0444, whose
// payload checksum the published set leaves empty and nostr-tools supplied.
TEST_F(Nip44, LongMessagesMatchTheirChecksums) {
    // One shape for cases from two files, so that a single loop can check them. Keys and nonces
    // stay in hex until the loop, and padded is the expected length without the prefix.
    struct long_case {
        std::string key, nonce, plaintext, plaintext_sha256, payload_sha256;
        std::size_t padded;
    };
    std::vector<long_case> cases;
    const auto extended = read_json_file("nip44-extended.json");
    for (const cJSON *v : items_at(extended.get(), {"vectors"})) {
        const auto n = static_cast<std::size_t>(
            cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(v, "plaintext_len")));
        // The key and nonce sit at the top of the file and are shared by its vectors; only length
        // and checksums differ.
        cases.push_back({json_string(extended.get(), "conversation_key"),
                         json_string(extended.get(), "nonce"), std::string(n, 'a'),
                         json_string(v, "plaintext_sha256"), json_string(v, "payload_sha256"),
                         static_cast<std::size_t>(cJSON_GetNumberValue(
                             cJSON_GetObjectItemCaseSensitive(v, "padded_len")))});
    }
    // Checked before the fourth case is added, so the count refers to the extended file alone.
    ASSERT_EQ(cases.size(), 3u);
    const auto long_msg = read_json_file("nip44-long-msg.json");
    const cJSON *published = section({"v2", "valid", "encrypt_decrypt_long_msg"})[0];
    // Ties the separate checksum file to the published vector: if the two used different keys, the
    // payload checksum would belong to another message.
    ASSERT_EQ(json_string(published, "conversation_key"),
              json_string(long_msg.get(), "conversation_key"));
    std::string text;
    // The letter is two bytes in UTF-8, so 65535 of them make 131070 bytes. That is above 65535
    // and needs the extended prefix, and it pads to the 131072 given below.
    for (int i = 0; i < 65535; ++i)
        text += json_string(published, "letter");
    cases.push_back({json_string(published, "conversation_key"), json_string(published, "nonce"),
                     text, json_string(long_msg.get(), "plaintext_sha256"),
                     json_string(long_msg.get(), "payload_sha256"), 131072});

    for (const long_case &c : cases) {
        SCOPED_TRACE(c.plaintext.size());
        // Checks the input first. If this fails, the test built the wrong text, and a payload
        // mismatch further down says nothing about encryption.
        EXPECT_EQ(sha256_hex(c.plaintext.data(), c.plaintext.size()), c.plaintext_sha256);
        EXPECT_EQ(nip44::padded_len(c.plaintext.size()), c.padded);
        const bytes32 key = hex32(c.key);
        const bytes32 nonce = hex32(c.nonce);
        payload_text payload;
        ASSERT_EQ(nostr_nip44_encrypt(key.data(), nonce.data(), bytes_of(c.plaintext),
                                      c.plaintext.size(), &payload.p),
                  0);
        EXPECT_EQ(sha256_hex(payload.p, std::strlen(payload.p)), c.payload_sha256);
        plain_bytes back;
        ASSERT_EQ(decrypt(key, payload.str(), back), 0);
        // Compared as a bool, so a mismatch does not print two texts of 64 KiB or more.
        EXPECT_TRUE(back.str() == c.plaintext);
    }
}

// The published refusals, with the code each one gets.
TEST_F(Nip44, InvalidPayloadsOfTheVectors) {
    const auto cases = section({"v2", "invalid", "decrypt"});
    ASSERT_EQ(cases.size(), 8u);
    for (const cJSON *c : cases) {
        const std::string note = json_string(c, "note");
        SCOPED_TRACE(note);
        // Only the MAC case gets the decrypt code. The padding cases carry a MAC that matches, so
        // they get as far as the padding check and count as malformed.
        const int expected = note == "invalid MAC" ? NOSTR_ERROR_NIP44_DECRYPT_FAILED
                                                   : NOSTR_ERROR_NIP44_INVALID_FORMAT;
        plain_bytes out;
        // A marker that a refused call must leave in place. The pointer has no such marker,
        // because the destructor of plain_bytes would try to free it.
        out.n = 77;
        EXPECT_EQ(
            decrypt(hex32(json_string(c, "conversation_key")), json_string(c, "payload"), out),
            expected);
        EXPECT_EQ(out.p, nullptr);
        EXPECT_EQ(out.n, 77u);
    }
}

// The MAC is judged before the padding: a payload with a bad prefix and a bad
// MAC is a MAC failure.
TEST_F(Nip44, MacIsCheckedBeforeThePadding) {
    for (const cJSON *c : section({"v2", "invalid", "decrypt"})) {
        if (json_string(c, "note") != "invalid padding") continue;
        std::string payload = json_string(c, "payload");
        // The last full group of characters is MAC bytes only.
        const std::size_t at = payload.size() - 8;
        // The position, eight characters from the end, skips a final group that may hold '=' pads.
        // The last two groups carry at most 6 bytes, well inside the 32-byte MAC. The new
        // character is also from the base64 alphabet, so the text still decodes and only the MAC
        // can refuse it.
        payload[at] = payload[at] == 'A' ? 'B' : 'A';
        plain_bytes out;
        EXPECT_EQ(decrypt(hex32(json_string(c, "conversation_key")), payload, out),
                  NOSTR_ERROR_NIP44_DECRYPT_FAILED);
    }
}

// Payloads shorter than 132 characters are refused before decoding.
TEST_F(Nip44, ShortPayloadLengthsOfTheVectors) {
    const auto lengths = section({"v2", "invalid", "decrypt_msg_lengths"});
    ASSERT_EQ(lengths.size(), 9u);
    const bytes32 key = hex32("c41c775356fd92eadc63ff5a0dc1da211b268cbea22316767095b2871ea1412d");
    for (const cJSON *l : lengths) {
        const auto n = static_cast<std::size_t>(l->valuedouble);
        // "Ag" decodes to the version byte 2 followed by zero bits, so the version is right and
        // the length is left as the reason for refusal. The substr below cuts the text to exactly
        // n characters, which also works for n below 2.
        const std::string payload = "Ag" + std::string(n, 'A');
        plain_bytes out;
        EXPECT_EQ(decrypt(key, payload.substr(0, n), out), NOSTR_ERROR_NIP44_INVALID_FORMAT) << n;
    }
}

// Only the empty plaintext of encrypt_msg_lengths is still refused: the
// extended prefix made 65536 bytes and more valid, so those lengths now make
// payloads that decrypt back.
TEST_F(Nip44, PlaintextLengthsOfTheVectors) {
    const auto lengths = section({"v2", "invalid", "encrypt_msg_lengths"});
    ASSERT_EQ(lengths.size(), 4u);
    const bytes32 key = hex32("c41c775356fd92eadc63ff5a0dc1da211b268cbea22316767095b2871ea1412d");
    for (const cJSON *l : lengths) {
        const auto n = static_cast<std::size_t>(l->valuedouble);
        SCOPED_TRACE(n);
        const std::string plaintext(n, 'z');
        payload_text payload;
        if (n == 0) {
            EXPECT_EQ(nostr_nip44_encrypt(key.data(), nullptr, non_null({}), 0, &payload.p),
                      NOSTR_ERROR_INVALID_INPUT);
            EXPECT_EQ(payload.p, nullptr);
            continue;
        }
        ASSERT_EQ(nostr_nip44_encrypt(key.data(), nullptr, bytes_of(plaintext), n, &payload.p), 0);
        plain_bytes back;
        ASSERT_EQ(decrypt(key, payload.str(), back), 0);
        EXPECT_TRUE(back.str() == plaintext);
    }
}

// Adds one known good payload with its key, so that each test can change a single thing and blame
// the result on that change.
class Nip44Payload : public Nip44 {
  protected:
    // The order of these members matters: key and good are initialised from vector, and vector
    // from root, which the base class has already built. The chosen vector must have a payload
    // that ends in '=', since the base64 test asserts pads and alters the characters around them.
    const cJSON *vector = section({"v2", "valid", "encrypt_decrypt"})[2];
    const bytes32 key = hex32(json_string(vector, "conversation_key"));
    const std::string good = json_string(vector, "payload");

    // For tests that only look at the code. Any plaintext is freed when out goes out of scope.
    int decrypt_text(const std::string &payload) {
        plain_bytes out;
        return decrypt(key, payload, out);
    }
};

// The decoder is strict: one encoding per payload.
TEST_F(Nip44Payload, OnlyCanonicalBase64IsDecoded) {
    ASSERT_EQ(good.size() % 4, 0u);
    // The unaltered payload must open, or the refusals below would prove nothing.
    ASSERT_EQ(decrypt_text(good), 0);
    std::vector<std::pair<std::string, std::string>> bad;
    // Each character replaces the one at index 40, so the length stays a multiple of 4 and only
    // the character is wrong. The list has whitespace, the URL-safe alphabet's '-' and '_', a NUL,
    // a byte above 127 and a pad in the middle. The cast to unsigned char makes '\x80' print as
    // 128 where char is signed.
    for (char c : {' ', '\n', '-', '_', '.', '\0', '\x80', '='})
        bad.push_back({std::string("character ") + std::to_string(static_cast<unsigned char>(c)),
                       good.substr(0, 40) + c + good.substr(41)});
    bad.push_back({"one character short", good.substr(0, good.size() - 1)});
    bad.push_back({"one character long", good + "A"});
    // The length is still a multiple of 4 here, but the original pads now stand before the last
    // group, where none are allowed.
    bad.push_back({"a group long", good + "AAAA"});
    bad.push_back({"trailing newline", good.substr(0, good.size() - 1) + "\n"});
    bad.push_back({"leading space", " " + good.substr(1)});
    // A last group "xx==" or "xxx=" whose dropped bits are not zero.
    const std::size_t pads = good.size() - good.find_last_not_of('=') - 1;
    // pads counts the trailing '=' characters: in an 8-character text ending in "==" the last
    // other character has index 5, and 8 - 5 - 1 = 2. With no pads, the cases below would have
    // nothing to drop and no unused bits to set.
    ASSERT_GT(pads, 0u);
    bad.push_back({"pads dropped", good.substr(0, good.size() - pads)});
    bad.push_back(
        {"a pad too many", good.substr(0, good.size() - pads - 1) + std::string(pads + 1, '=')});
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string unused_bits = good;
    char &last = unused_bits[good.size() - pads - 1];
    // With one pad the last character has 2 unused low bits, with two pads 4, so flipping the
    // lowest bit never touches data: 'A' (0) becomes 'B' (1). A lenient decoder would return the
    // same bytes for both texts, which would give one payload two spellings.
    last = alphabet[alphabet.find(last) ^ 1];
    bad.push_back({"unused bits set", unused_bits});

    for (const auto &[what, payload] : bad)
        EXPECT_EQ(decrypt_text(payload), NOSTR_ERROR_NIP44_INVALID_FORMAT) << what;
}

TEST_F(Nip44Payload, VersionAndLengthRefusals) {
    plain_bytes out;
    // A valid pointer with length 0 counts as a malformed payload, not as a bad argument.
    EXPECT_EQ(nostr_nip44_decrypt(key.data(), good.data(), 0, &out.p, &out.n),
              NOSTR_ERROR_NIP44_INVALID_FORMAT);
    EXPECT_EQ(decrypt_text("#" + good.substr(1)), NOSTR_ERROR_NIP44_INVALID_FORMAT);
    // The first two characters are the version byte and four bits of the nonce.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The first character holds the top six bits of the version byte and the second its low two,
    // above four nonce bits. Version 2 therefore puts the second character's index between 32 and
    // 47, and shifting by 4 gives 2.
    ASSERT_EQ(alphabet.find(good[1]) >> 4, 2u);
    for (std::size_t version : {0, 1, 3}) {
        std::string other = good;
        // Replaces the two version bits and keeps the four nonce bits. With version 3 and nonce
        // bits 5 the index is 48 | 5 = 53, which is '1'. Versions up to 3 fit in these two bits,
        // so the first character need not change.
        other[1] = alphabet[version << 4 | (alphabet.find(good[1]) & 15)];
        EXPECT_EQ(decrypt_text(other), NOSTR_ERROR_NIP44_INVALID_FORMAT) << version;
    }
    // 132 characters are enough to be decoded, but a MAC over them must match.
    EXPECT_EQ(decrypt_text("Ag" + std::string(130, 'A')), NOSTR_ERROR_NIP44_DECRYPT_FAILED);
    // 131 characters, one below the shortest payload, so the refusal comes before any MAC is
    // computed.
    EXPECT_EQ(decrypt_text("Ag" + std::string(129, 'A')), NOSTR_ERROR_NIP44_INVALID_FORMAT);
}

// Above the limit in the header nothing is decoded, nor even allocated.
TEST_F(Nip44Payload, PayloadsAboveTheLimitAreRefusedBeforeDecoding) {
    // The limit is the payload of the largest plaintext decrypt takes.
    const std::uint64_t max_plain = NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_BYTES;
    // The prefix counts as 6 bytes because a plaintext of this size is past 65535 and needs the
    // extended form.
    const std::uint64_t raw = 1 + 32 + 6 + nip44::padded_len(max_plain) + 32;
    EXPECT_EQ(NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN, (raw + 2) / 3 * 4);
    EXPECT_EQ(max_plain, std::uint64_t{64} << 20);

    // Four characters above the limit: whole groups, valid alphabet and version 2, so that only
    // the length can be the reason for refusal. It is built before the counter starts, which keeps
    // its own memory out of the count.
    std::string huge = "Ag" + std::string(NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN + 2, 'A');
    plain_bytes out;
    auto count = alloc_guard::counting(alloc_seams::heap);
    EXPECT_EQ(nostr_nip44_decrypt(key.data(), huge.data(), NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN + 4,
                                  &out.p, &out.n),
              NOSTR_ERROR_NIP44_INVALID_FORMAT);
    EXPECT_EQ(count.requests(), 0u);
}

TEST_F(Nip44Payload, AlteredPayloadsFailTheMac) {
    // Any bit of nonce, ciphertext or MAC: characters 2.. (the first decodes
    // the version byte alone with 2 bits of the nonce, not tested here).
    for (std::size_t at : {std::size_t{3}, std::size_t{50}, good.size() - 10}) {
        // Character 3 lies in the nonce, character 50 covers bits 300 to 305 and so bytes 37 and
        // 38 of the ciphertext, and the tenth from the end lies in the MAC. A letter replaces a
        // letter, so decoding still succeeds.
        std::string altered = good;
        altered[at] = altered[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(decrypt_text(altered), NOSTR_ERROR_NIP44_DECRYPT_FAILED) << at;
    }
    // One flipped key bit changes the derived MAC key too, so a wrong key is reported as a failure
    // and never as garbled plaintext.
    bytes32 other = key;
    other[0] ^= 1;
    plain_bytes out;
    EXPECT_EQ(decrypt(other, good, out), NOSTR_ERROR_NIP44_DECRYPT_FAILED);
    EXPECT_EQ(out.p, nullptr);
}

// One bit changed in any byte after the version, the MAC's first and last
// included, fails the MAC.
TEST_F(Nip44Payload, EveryByteAfterTheVersionIsUnderTheMac) {
    // Three bytes per group is the upper bound. The decoder returns the real count, which is lower
    // when there are pads, and the resize trims to it, so that no byte outside the payload is
    // altered below.
    std::vector<unsigned char> raw(good.size() / 4 * 3);
    raw.resize(nostr_base64_decode(good.c_str(), raw.data()));
    ASSERT_GT(raw.size(), 1u + 32 + 32 + 32);
    // Starts at 1 because a changed version byte is refused with the format code before the MAC is
    // looked at.
    for (std::size_t at = 1; at < raw.size(); ++at) {
        for (const unsigned char bit : {0x01, 0x80}) {
            std::vector<unsigned char> altered = raw;
            altered[at] ^= bit;
            // The string is sized to the text alone. The encoder is told of one byte more for its
            // terminator, which lands in the NUL slot std::string keeps after its last character.
            std::string text((altered.size() + 2) / 3 * 4, '\0');
            ASSERT_EQ(
                nostr_base64_encode(altered.data(), altered.size(), text.data(), text.size() + 1),
                text.size());
            // This code is also expected for the encrypted length prefix: a damaged prefix must
            // not surface as a padding error.
            EXPECT_EQ(decrypt_text(text), NOSTR_ERROR_NIP44_DECRYPT_FAILED)
                << "byte " << at << " of " << raw.size();
        }
    }
}

// A wrong prefix behind a valid MAC: made with the library's own pieces, so
// that only the prefix is wrong.
TEST_F(Nip44Payload, LengthPrefixesThatDoNotFitThePaddingAreRefused) {
    // One fixed nonce for the whole test: seal writes it into each payload, so the keys derived
    // once here match what decrypt derives.
    const bytes32 nonce{};
    nip44::message_keys keys;
    ASSERT_EQ(nip44::derive_message_keys(key, nonce, keys), 0);
    // Builds a payload in the order decrypt undoes it: encrypt, then MAC the result, then encode.
    // The padded bytes are taken by value because they are encrypted in place.
    auto seal = [&](std::vector<unsigned char> padded) {
        // ChaCha20 from OpenSSL alone (its IV: a 32-bit counter, then the
        // nonce), the MAC from the library's tested HMAC.
        std::vector<unsigned char> raw = {2};
        raw.insert(raw.end(), nonce.begin(), nonce.end());
        // The first four bytes stay zero, so the block counter starts at 0, and the 12-byte nonce
        // fills the rest.
        unsigned char iv[16] = {};
        std::memcpy(iv + 4, keys.chacha_nonce.data(), 12);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, keys.chacha_key.data(), iv), 1);
        // ChaCha20 is a stream cipher: the output is as long as the input, may overwrite it, and
        // needs no final call to flush a block.
        EXPECT_EQ(EVP_EncryptUpdate(ctx, padded.data(), &len, padded.data(),
                                    static_cast<int>(padded.size())),
                  1);
        EVP_CIPHER_CTX_free(ctx);
        raw.insert(raw.end(), padded.begin(), padded.end());
        unsigned char mac[32];
        // The MAC covers nonce and ciphertext. The + 1 and - 1 leave out the version byte in
        // front; including it would make every case fail on the MAC before its prefix is read.
        EXPECT_EQ(nostr_hmac_sha256(keys.hmac_key.data(), 32, raw.data() + 1, raw.size() - 1, mac),
                  0);
        raw.insert(raw.end(), mac, mac + 32);
        std::string text((raw.size() + 2) / 3 * 4, '\0');
        base64_encode(raw.data(), raw.size(), text.data(), text.size() + 1);
        return text;
    };
    // Joins a prefix and body bytes of filler. The filler stands for text and padding alike, since
    // the cases turn on the claimed length and the size of the body.
    auto padded = [](std::vector<unsigned char> prefix, std::size_t body) {
        prefix.resize(prefix.size() + body, 'q');
        return prefix;
    };
    // A prefix must claim a length whose padded size is exactly the body's. Claiming 32 in a body
    // of 64 fails, because 32 bytes pad to 32. {0xff, 0xff} claims 65535, which pads to 65536 and
    // passes. Two zero bytes open the long form, which is accepted from 65536 up, so 65535 written
    // that way is refused and each length has one encoding. The last case claims the largest value
    // four bytes can hold.
    struct {
        const char *what;
        std::vector<unsigned char> padded;
        int expected;
    } const cases[] = {
        {"1 byte in 32", padded({0, 1}, 32), 0},
        {"length 0", padded({0, 0}, 32), NOSTR_ERROR_NIP44_INVALID_FORMAT},
        {"33 bytes in 32", padded({0, 33}, 32), NOSTR_ERROR_NIP44_INVALID_FORMAT},
        {"32 bytes in 64", padded({0, 32}, 64), NOSTR_ERROR_NIP44_INVALID_FORMAT},
        {"1 byte in 31", padded({0, 1}, 31), NOSTR_ERROR_NIP44_INVALID_FORMAT},
        {"65535 long form", padded({0, 0, 0, 0, 0xff, 0xff}, 65536),
         NOSTR_ERROR_NIP44_INVALID_FORMAT},
        {"65536 long form", padded({0, 0, 0, 1, 0, 0}, 65536), 0},
        {"65536 short form", padded({0xff, 0xff}, 65536), 0},
        {"65536 long form, 2^32 - 1 claimed", padded({0, 0, 0xff, 0xff, 0xff, 0xff}, 65536),
         NOSTR_ERROR_NIP44_INVALID_FORMAT},
    };
    for (const auto &c : cases) {
        plain_bytes out;
        out.n = 77;
        EXPECT_EQ(decrypt(key, seal(c.padded), out), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(out.p, nullptr) << c.what;
            EXPECT_EQ(out.n, 77u) << c.what;
        }
    }
}

TEST_F(Nip44Payload, BadArgumentsAreRefusedWithoutWriting) {
    // Two bytes only, while the oversized call below claims 2^32: the length has to be refused
    // before the text is read, or the read would run far past this string.
    const std::string plaintext = "hi";
    // A marker that is only compared, never dereferenced. A plain pointer is used because the
    // destructor of payload_text would pass the marker to free().
    char *payload = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(nostr_nip44_encrypt(nullptr, nullptr, bytes_of(plaintext), 2, &payload),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip44_encrypt(key.data(), nullptr, nullptr, 2, &payload),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip44_encrypt(key.data(), nullptr, bytes_of(plaintext), 2, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    // 2^32 bytes would not fit the prefix: refused on the length alone.
    EXPECT_EQ(nostr_nip44_encrypt(key.data(), nullptr, bytes_of(plaintext),
                                  std::size_t{NOSTR_NIP44_MAX_PLAINTEXT_BYTES} + 1, &payload),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(payload, reinterpret_cast<char *>(0x1));

    unsigned char *out = reinterpret_cast<unsigned char *>(0x1);
    std::size_t n = 77;
    EXPECT_EQ(nostr_nip44_decrypt(nullptr, good.data(), good.size(), &out, &n),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip44_decrypt(key.data(), nullptr, good.size(), &out, &n),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip44_decrypt(key.data(), good.data(), good.size(), nullptr, &n),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip44_decrypt(key.data(), good.data(), good.size(), &out, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(out, reinterpret_cast<unsigned char *>(0x1));
    EXPECT_EQ(n, 77u);

    bytes32 ck;
    ck.fill(0xa5);
    const bytes32 sec = secp_test::key_one();
    // The same 32 bytes serve as secret and public key, since these calls differ only in which
    // pointer is null.
    EXPECT_EQ(nostr_nip44_conversation_key(nullptr, sec.data(), ck.data()),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip44_conversation_key(sec.data(), nullptr, ck.data()),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip44_conversation_key(sec.data(), sec.data(), nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(ck, filled(0xa5));
}

// Fresh nonces: two payloads of one plaintext differ, and both decrypt.
TEST_F(Nip44Payload, NullNonceTakesFreshRandomBytes) {
    const std::string plaintext = "same text";
    payload_text a, b;
    ASSERT_EQ(nostr_nip44_encrypt(key.data(), nullptr, bytes_of(plaintext), 9, &a.p), 0);
    ASSERT_EQ(nostr_nip44_encrypt(key.data(), nullptr, bytes_of(plaintext), 9, &b.p), 0);
    // 44 characters are 33 bytes, exactly the version and the nonce, so a difference here is a
    // difference of nonces and not merely of ciphertext.
    EXPECT_NE(a.str().substr(0, 44), b.str().substr(0, 44));
    for (const payload_text *p : {&a, &b}) {
        plain_bytes back;
        ASSERT_EQ(decrypt(key, p->str(), back), 0);
        EXPECT_EQ(back.str(), plaintext);
    }
}

// Every allocation that can fail gives -3 and hands nothing out.
TEST_F(Nip44Payload, AllocationFailureIsMinusThree) {
    const std::string plaintext = json_string(vector, "plaintext");
    const bytes32 nonce = hex32(json_string(vector, "nonce"));
    // The fixed nonce makes each run the same, so the allocation counted first is also the one
    // that fails later.
    auto encrypt = [&](payload_text &out) {
        return nostr_nip44_encrypt(key.data(), nonce.data(), bytes_of(plaintext), plaintext.size(),
                                   &out.p);
    };
    std::size_t encrypt_needs = 0, decrypt_needs = 0;
    {
        auto count = alloc_guard::counting(alloc_seams::heap);
        payload_text payload;
        ASSERT_EQ(encrypt(payload), 0);
        encrypt_needs = count.requests();
        plain_bytes back;
        ASSERT_EQ(decrypt(key, good, back), 0);
        // The counter runs on across both calls, so the share of encrypt is taken off. The guard
        // ends with this block, before the failing ones are set up.
        decrypt_needs = count.requests() - encrypt_needs;
    }
    // The HKDF work space, the payload bytes and text; the decoded bytes and the plaintext.
    ASSERT_GE(encrypt_needs, 3u);
    ASSERT_GE(decrypt_needs, 3u);
    // Lets 0, 1, 2 and so on allocations succeed before the next one fails, up to one less than a
    // full run needs. Each allocation is thus the failing one once, including those made while
    // earlier buffers are already held.
    for (std::size_t successes = 0; successes < encrypt_needs; ++successes) {
        alloc_guard fail(alloc_seams::heap, successes);
        payload_text payload;
        EXPECT_EQ(encrypt(payload), NOSTR_ERROR_MEMORY_FAILED) << successes;
        EXPECT_EQ(payload.p, nullptr);
    }
    for (std::size_t successes = 0; successes < decrypt_needs; ++successes) {
        alloc_guard fail(alloc_seams::heap, successes);
        plain_bytes back;
        // Set before the call, to show that a failure late in decrypt does not leave a length
        // without a buffer.
        back.n = 77;
        EXPECT_EQ(decrypt(key, good, back), NOSTR_ERROR_MEMORY_FAILED) << successes;
        EXPECT_EQ(back.p, nullptr);
        EXPECT_EQ(back.n, 77u);
    }
}

} // namespace

namespace {

// The C++ layer: the vector payload byte for byte, the codes as statuses, and
// outputs left alone on failure.
TEST_F(Nip44Payload, CppLayer) {
    const bytes32 sec1 = hex32(json_string(vector, "sec1"));
    const bytes32 sec2 = hex32(json_string(vector, "sec2"));
    const std::optional<nostr::bytes<32>> pub2 = nostr::public_key(sec2);
    ASSERT_TRUE(pub2);
    // Derived from the vector's secrets and compared with the stored key, so the calls below work
    // on the same key as the C tests.
    const auto ck = nostr::nip44::conversation_key(sec1, *pub2);
    ASSERT_TRUE(ck);
    EXPECT_EQ(*ck, key);
    EXPECT_EQ(nostr::nip44::conversation_key(bytes32{}, *pub2).code(), NOSTR_ERROR_INVALID_INPUT);

    const nostr::bytes<32> nonce = hex32(json_string(vector, "nonce"));
    // The nonce goes in as an optional pointer. Giving the vector's own makes the payload
    // comparable with good; the refused call further down leaves it out.
    const auto payload = nostr::nip44::encrypt(*ck, json_string(vector, "plaintext"), &nonce);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, good);
    EXPECT_EQ(nostr::nip44::encrypt(*ck, std::string_view{}).code(), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr::nip44::decrypt(*ck, "").code(), NOSTR_ERROR_NIP44_INVALID_FORMAT);
    // A private key used as the conversation key is simply a wrong key: the payload is well
    // formed, so the MAC is what fails.
    EXPECT_EQ(nostr::nip44::decrypt(sec1, good).code(), NOSTR_ERROR_NIP44_DECRYPT_FAILED);
    const auto plaintext = nostr::nip44::decrypt(*ck, good);
    ASSERT_TRUE(plaintext);
    EXPECT_EQ(*plaintext, json_string(vector, "plaintext"));

    // NIP-04 both ways, a NUL byte included.
    const std::optional<nostr::bytes<32>> pub1 = nostr::public_key(sec1);
    // The length is spelled out because the constructor without it would stop at the NUL and keep
    // 4 of the 12 bytes.
    const std::string message("nul \0 inside", 12);
    const auto content = nostr::nip04::encrypt(sec1, *pub2, message);
    ASSERT_TRUE(content);
    // Opened from the other side, with the receiver's secret and the sender's public key, which
    // lead to the same shared secret.
    const auto back = nostr::nip04::decrypt(sec2, *pub1, *content);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, message);
    EXPECT_EQ(nostr::nip04::decrypt(sec2, *pub1, "no iv").code(), NOSTR_ERROR_NIP04_INVALID_FORMAT);
    // A default string_view has a null data pointer as well as length 0. It must still be reported
    // as a malformed payload, not as a bad argument.
    EXPECT_EQ(nostr::nip04::decrypt(sec2, *pub1, std::string_view{}).code(),
              NOSTR_ERROR_NIP04_INVALID_FORMAT);
}

} // namespace
