// NIP-49 encrypted secret keys: the NIP's vector and its normalization
// example, the layout of the 91 bytes, every refusal with its own code, and
// outputs left alone on failure.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "nip019/bech32.hpp"
#include "nip049/nip049.hpp"
#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
namespace nip49 = nostr::detail::nip49;
namespace bech32 = nostr::detail::bech32;

// Exercises password encryption of a secret key at three levels: the C functions, the internal
// nip49 calls that take a chosen salt and nonce, and the C++ wrapper. payload_of opens the bech32
// text into raw bytes and text_of packs altered bytes again with a good checksum, so a test can
// damage one field and see which code decrypt gives. reference_scrypt supplies an independent key
// to compare with. Texts encrypted here use a small log_n, since each step up doubles the scrypt
// work.
class Nip49 : public secp_test::library_started {};

// From the NIP.
constexpr char vector_text[] =
    "ncryptsec1qgg9947rlpvqu76pj5ecreduf9jxhselq2nae2kghhvd5g7dgjtcxfqtd67p9m0w57lspw8gsq6yphnm8623"
    "nsl8xn9j4jdzz84zm3frztj3z7s35vpzmqf6ksu8r89qk5z2zxfmu5gv8th8wclt0h4p";
constexpr char vector_key_hex[] =
    "3501454135014541350145413501453fefb02227e449e57cf4d3a3ce05378683";

// The prefix is read only after decode succeeds, because || stops at the first failure, and data
// is cut from 200 bytes to the decoded length. A throw here fails the calling test.
std::vector<unsigned char> payload_of(const std::string &text) {
    bech32::hrp_text hrp;
    std::vector<unsigned char> data(200);
    std::size_t size = 0;
    if (!bech32::decode(text, 200, hrp, data, size) || hrp.view() != "ncryptsec")
        throw std::runtime_error("not an ncryptsec");
    data.resize(size);
    return data;
}

// The checksum is computed afresh, so altered payloads get past bech32 and reach the checks on the
// bytes themselves. Passing another hrp gives a text with a valid checksum and the wrong prefix.
std::string text_of(const std::vector<unsigned char> &payload, const char *hrp = "ncryptsec") {
    std::vector<char> out(400);
    if (!bech32::encode(hrp, payload, out)) throw std::runtime_error("cannot encode");
    return out.data();
}

// scrypt from OpenSSL's older one-shot interface, apart from the library's call.
std::array<unsigned char, 32> reference_scrypt(const std::string &password,
                                               const unsigned char *salt, unsigned log_n) {
    std::array<unsigned char, 32> out{};
    // N is 2^log_n with r 8 and p 1, and scrypt needs about 128 * N * r bytes: log_n 5 gives N 32
    // and 32 KiB. The 2^30 is the memory ceiling; OpenSSL returns 1 on success.
    if (EVP_PBE_scrypt(password.data(), password.size(), salt, 16, std::uint64_t{1} << log_n, 8, 1,
                       std::uint64_t{1} << 30, out.data(), out.size()) != 1)
        throw std::runtime_error("EVP_PBE_scrypt failed");
    return out;
}

TEST_F(Nip49, TheNipsVectorDecrypts) {
    unsigned char key[32];
    int security = -1;
    unsigned log_n = 0;
    ASSERT_EQ(nostr_nip49_decrypt(vector_text, "nostr", 5, key, &security, &log_n), 0);
    EXPECT_EQ(to_hex(key, 32), vector_key_hex);
    EXPECT_EQ(log_n, 16u);
    EXPECT_EQ(security, payload_of(vector_text)[42]);
}

TEST_F(Nip49, TextsReadInEitherCase) {
    const auto key = secp_test::hex32(vector_key_hex);
    char text[NOSTR_NIP49_TEXT_SIZE];
    ASSERT_EQ(nostr_nip49_encrypt(key.data(), "nostr", 5, 4, 2, text, sizeof text), 0);
    // toupper leaves digits and the closing NUL as they are. The cast matters because passing it a
    // negative char is undefined.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    unsigned char back[32];
    ASSERT_EQ(nostr_nip49_decrypt(text, "nostr", 5, back, nullptr, nullptr), 0);
    EXPECT_EQ(std::memcmp(back, key.data(), 32), 0);
    // Mixed case is not bech32: one letter of the data part lowercased.
    char *letter = text + 10;
    // The search starts after the nine-letter prefix and its '1'. Digits have no case, so it runs
    // on to a letter; without one, nothing would be changed and the refusal below would test
    // nothing.
    while (*letter != '\0' && !std::isalpha(static_cast<unsigned char>(*letter)))
        ++letter;
    ASSERT_NE(*letter, '\0');
    *letter = static_cast<char>(std::tolower(static_cast<unsigned char>(*letter)));
    EXPECT_EQ(nostr_nip49_decrypt(text, "nostr", 5, back, nullptr, nullptr),
              NOSTR_ERROR_NIP49_INVALID_FORMAT);
}

TEST_F(Nip49, PasswordsAreNormalizedToNfkc) {
    // The NIP's example: U+212B U+2126 U+1E9B U+0323 becomes U+00C5 U+03A9 U+1E69.
    const std::string typed = "\xE2\x84\xAB\xE2\x84\xA6\xE1\xBA\x9B\xCC\xA3";
    const std::string nfkc = "\xC3\x85\xCE\xA9\xE1\xB9\xA9";
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<unsigned char, 32> from_typed{}, from_nfkc{};
    ASSERT_EQ(nip49::symmetric_key(typed, nostr::span32(salt, 16).first<16>(), 5, from_typed), 0);
    ASSERT_EQ(nip49::symmetric_key(nfkc, nostr::span32(salt, 16).first<16>(), 5, from_nfkc), 0);
    EXPECT_EQ(from_typed, from_nfkc);
    // Equal keys alone could also come from another normal form, such as NFKD. Matching plain
    // scrypt over the composed bytes pins it to NFKC, and the next line shows the typed bytes were
    // not used as they stood.
    EXPECT_EQ(from_nfkc, reference_scrypt(nfkc, salt, 5));
    EXPECT_NE(from_typed, reference_scrypt(typed, salt, 5));
}

TEST_F(Nip49, TheNinetyOneBytesAreLaidOutAsTheNipSays) {
    const auto key = secp_test::hex32(vector_key_hex);
    std::array<unsigned char, 16> salt{};
    std::array<unsigned char, 24> nonce{};
    // Salt runs from 0x10 to 0x1f and nonce from 0x80 to 0x97. The ranges do not overlap, so
    // swapped or shifted fields would show.
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<unsigned char>(0x10 + i);
    for (std::size_t i = 0; i < nonce.size(); ++i)
        nonce[i] = static_cast<unsigned char>(0x80 + i);
    for (const unsigned char security : {0, 1, 2}) {
        std::array<char, NOSTR_NIP49_TEXT_SIZE> text{};
        ASSERT_EQ(nip49::encrypt(key, "pass word", 6, security, salt, nonce, text), 0);
        // 91 bytes are 728 bits, which take 146 five-bit characters; 9 for the prefix, 1 for the
        // separator and 6 for the checksum make 162.
        ASSERT_EQ(std::strlen(text.data()), 162u);
        const std::vector<unsigned char> p = payload_of(text.data());
        ASSERT_EQ(p.size(), 91u);
        // Offsets: version 0, log_n 1, salt 2 to 17, nonce 18 to 41, key-security 42, then 48
        // bytes of ciphertext and tag at 43 to 90.
        EXPECT_EQ(p[0], 2);
        EXPECT_EQ(p[1], 6);
        EXPECT_TRUE(std::equal(salt.begin(), salt.end(), p.begin() + 2));
        EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), p.begin() + 18));
        EXPECT_EQ(p[42], security);
        // The ciphertext is not the key, and decrypting gives it back with its byte.
        EXPECT_EQ(std::search(p.begin(), p.end(), key.begin(), key.end()), p.end());
        unsigned char back[32];
        int got_security = -1;
        ASSERT_EQ(nostr_nip49_decrypt(text.data(), "pass word", 9, back, &got_security, nullptr),
                  0);
        EXPECT_EQ(std::memcmp(back, key.data(), 32), 0);
        EXPECT_EQ(got_security, security);
    }
}

TEST_F(Nip49, FreshSaltAndNonceEachTime) {
    const auto key = secp_test::hex32(vector_key_hex);
    char a[NOSTR_NIP49_TEXT_SIZE], b[NOSTR_NIP49_TEXT_SIZE];
    ASSERT_EQ(nostr_nip49_encrypt(key.data(), "", 0, 4, NOSTR_NIP49_KEY_SECURE, a, sizeof a), 0);
    ASSERT_EQ(nostr_nip49_encrypt(key.data(), "", 0, 4, NOSTR_NIP49_KEY_SECURE, b, sizeof b), 0);
    const auto pa = payload_of(a), pb = payload_of(b);
    // Key, password and cost are the same in both texts, so a difference here comes from fresh
    // salt, and on the next line from a fresh nonce.
    EXPECT_FALSE(std::equal(pa.begin() + 2, pa.begin() + 18, pb.begin() + 2));
    EXPECT_FALSE(std::equal(pa.begin() + 18, pa.begin() + 42, pb.begin() + 18));
    unsigned char back[32];
    ASSERT_EQ(nostr_nip49_decrypt(b, "", 0, back, nullptr, nullptr), 0);
    EXPECT_EQ(std::memcmp(back, key.data(), 32), 0);
}

// Each damage to a good text (log_n 4, password "pw") and the code it gives.
TEST_F(Nip49, DecryptRefusalsHaveTheirOwnCodes) {
    const auto key = secp_test::hex32(vector_key_hex);
    char good[NOSTR_NIP49_TEXT_SIZE];
    ASSERT_EQ(nostr_nip49_encrypt(key.data(), "pw", 2, 4, 1, good, sizeof good), 0);
    const std::vector<unsigned char> p = payload_of(good);
    auto with = [&](std::size_t at, unsigned char value) {
        std::vector<unsigned char> q = p;
        q[at] = value;
        return text_of(q);
    };
    std::string bad_checksum = good;
    // Both 'q' and 'p' belong to the bech32 alphabet, so the swap breaks the checksum and not the
    // spelling.
    bad_checksum.back() = bad_checksum.back() == 'q' ? 'p' : 'q';
    std::vector<unsigned char> shorter(p.begin(), p.end() - 1);
    std::vector<unsigned char> longer = p;
    longer.push_back(0);

    // Authentication cannot tell a wrong password from altered bytes, so damage to salt, nonce,
    // ciphertext (byte 50) or tag (byte 90) gives the password code. The key-security byte is
    // covered too: changed from 1 to 0 it is still a legal value but fails authentication, while 3
    // is out of range and gives the format code. A log_n of 23 would need 2^23 * 1024 bytes, or 8
    // GiB.
    struct refusal {
        const char *what;
        std::string text;
        std::string password;
        int code;
    } const cases[] = {
        {"wrong password", good, "pW", NOSTR_ERROR_NIP49_WRONG_PASSWORD},
        {"empty password", good, "", NOSTR_ERROR_NIP49_WRONG_PASSWORD},
        {"altered ciphertext", with(50, p[50] ^ 1), "pw", NOSTR_ERROR_NIP49_WRONG_PASSWORD},
        {"altered tag", with(90, p[90] ^ 0x80), "pw", NOSTR_ERROR_NIP49_WRONG_PASSWORD},
        {"altered key-security byte", with(42, 0), "pw", NOSTR_ERROR_NIP49_WRONG_PASSWORD},
        {"altered salt", with(2, p[2] ^ 1), "pw", NOSTR_ERROR_NIP49_WRONG_PASSWORD},
        {"altered nonce", with(18, p[18] ^ 1), "pw", NOSTR_ERROR_NIP49_WRONG_PASSWORD},
        {"version 1", with(0, 1), "pw", NOSTR_ERROR_NIP49_UNKNOWN_VERSION},
        {"version 3", with(0, 3), "pw", NOSTR_ERROR_NIP49_UNKNOWN_VERSION},
        {"log_n 23", with(1, 23), "pw", NOSTR_ERROR_NIP49_COST_TOO_HIGH},
        {"log_n 255", with(1, 255), "pw", NOSTR_ERROR_NIP49_COST_TOO_HIGH},
        {"log_n 0", with(1, 0), "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"key-security byte 3", with(42, 3), "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"bad checksum", bad_checksum, "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"nsec prefix", text_of(p, "nsec"), "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"90 bytes", text_of(shorter), "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"92 bytes", text_of(longer), "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"empty text", "", "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"not bech32", "ncryptsec1bbbbbb", "pw", NOSTR_ERROR_NIP49_INVALID_FORMAT},
        {"password not UTF-8", good, "\xff", NOSTR_ERROR_INVALID_INPUT},
        {"password with a NUL", good, std::string("p\0w", 3), NOSTR_ERROR_INVALID_INPUT},
    };
    for (const refusal &c : cases) {
        unsigned char out[32];
        // Marker bytes for the key; 77 is likewise no legal key-security or log_n value. Finding
        // the markers intact shows that the refusal left the outputs alone.
        std::memset(out, 0xa5, sizeof out);
        int security = 77;
        unsigned log_n = 77;
        EXPECT_EQ(nostr_nip49_decrypt(c.text.c_str(), c.password.data(), c.password.size(), out,
                                      &security, &log_n),
                  c.code)
            << c.what;
        EXPECT_EQ(out[0], 0xa5) << c.what;
        EXPECT_EQ(out[31], 0xa5) << c.what;
        EXPECT_EQ(security, 77) << c.what;
        EXPECT_EQ(log_n, 77u) << c.what;
    }
    unsigned char out[32];
    EXPECT_EQ(nostr_nip49_decrypt(nullptr, "pw", 2, out, nullptr, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    // A null password is refused even with length 0, whereas a non-null pointer with length 0 is a
    // real, empty password.
    EXPECT_EQ(nostr_nip49_decrypt(good, nullptr, 0, out, nullptr, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip49_decrypt(good, "pw", 2, nullptr, nullptr, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
}

// A text that decrypts but holds bytes that are no secret key.
TEST_F(Nip49, AnAuthenticZeroKeyIsRefused) {
    const std::array<unsigned char, 32> zero{};
    const std::array<unsigned char, 16> salt{};
    const std::array<unsigned char, 24> nonce{};
    std::array<char, NOSTR_NIP49_TEXT_SIZE> text{};
    // The internal encrypt accepts key bytes that the public function refuses, which gives a text
    // that authenticates. Decrypt therefore has to check the key after opening it, and it answers
    // with the format code.
    ASSERT_EQ(nip49::encrypt(zero, "pw", 3, 2, salt, nonce, text), 0);
    unsigned char out[32];
    EXPECT_EQ(nostr_nip49_decrypt(text.data(), "pw", 2, out, nullptr, nullptr),
              NOSTR_ERROR_NIP49_INVALID_FORMAT);
}

TEST_F(Nip49, EncryptRefusesWhatItCannotWriteAndWritesNothing) {
    const auto key = secp_test::hex32(vector_key_hex);
    const std::array<unsigned char, 32> zero{};
    // Decrypt has a separate code for a log_n of 23, but encrypt answers all these rows with the
    // same invalid-input code. The short buffer lacks a single byte.
    struct refusal {
        const char *what;
        const unsigned char *key;
        std::string password;
        unsigned log_n;
        int security;
        std::size_t size;
    } const cases[] = {
        {"log_n 0", key.data(), "pw", 0, 2, NOSTR_NIP49_TEXT_SIZE},
        {"log_n 23", key.data(), "pw", 23, 2, NOSTR_NIP49_TEXT_SIZE},
        {"key-security 3", key.data(), "pw", 4, 3, NOSTR_NIP49_TEXT_SIZE},
        {"key-security -1", key.data(), "pw", 4, -1, NOSTR_NIP49_TEXT_SIZE},
        {"short buffer", key.data(), "pw", 4, 2, NOSTR_NIP49_TEXT_SIZE - 1},
        {"zero key", zero.data(), "pw", 4, 2, NOSTR_NIP49_TEXT_SIZE},
        {"password not UTF-8", key.data(), "\xc3", 4, 2, NOSTR_NIP49_TEXT_SIZE},
        {"password with a NUL", key.data(), std::string("a\0", 2), 4, 2, NOSTR_NIP49_TEXT_SIZE},
    };
    for (const refusal &c : cases) {
        char text[NOSTR_NIP49_TEXT_SIZE + 1];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(nostr_nip49_encrypt(c.key, c.password.data(), c.password.size(), c.log_n,
                                      c.security, text, c.size),
                  NOSTR_ERROR_INVALID_INPUT)
            << c.what;
        EXPECT_EQ(text[0], 'x') << c.what;
    }
    char text[NOSTR_NIP49_TEXT_SIZE];
    EXPECT_EQ(nostr_nip49_encrypt(nullptr, "pw", 2, 4, 2, text, sizeof text),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip49_encrypt(key.data(), nullptr, 0, 4, 2, text, sizeof text),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip49_encrypt(key.data(), "pw", 2, 4, 2, nullptr, sizeof text),
              NOSTR_ERROR_INVALID_INPUT);
}

TEST_F(Nip49, CppLayerRoundTripsAndKeepsTheCode) {
    const auto key = secp_test::hex32(vector_key_hex);
    const auto text = nostr::nip49::encrypt(key, "caf\xc3\xa9", 4, NOSTR_NIP49_KEY_INSECURE);
    ASSERT_TRUE(text.ok()) << text.code();
    // The decomposed spelling of the same password gives the same key.
    const auto back = nostr::nip49::decrypt(*text, "cafe\xcc\x81");
    ASSERT_TRUE(back.ok()) << back.code();
    EXPECT_EQ(back->private_key, key);
    EXPECT_EQ(back->key_security, NOSTR_NIP49_KEY_INSECURE);
    EXPECT_EQ(back->log_n, 4u);
    // NFKC joins e and U+0301 into one letter but does not drop accents, so plain cafe is another
    // password.
    EXPECT_EQ(nostr::nip49::decrypt(*text, "cafe").code(), NOSTR_ERROR_NIP49_WRONG_PASSWORD);
    // The password is wrong here as well. Were the text cut off at the added NUL, the
    // wrong-password code would come back; the format code shows that the wrapper looks at the
    // whole length.
    EXPECT_EQ(nostr::nip49::decrypt(std::string(*text) + std::string(1, '\0'), "cafe").code(),
              NOSTR_ERROR_NIP49_INVALID_FORMAT);
    EXPECT_EQ(nostr::nip49::encrypt(key, "pw", 0).code(), NOSTR_ERROR_INVALID_INPUT);
}

} // namespace
