// NIP-04: texts made by nostr-tools, round trips in both directions, and each
// malformed form with its code.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nostr/nostr.h"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using secp_test::hex32;

// Owns the text that encrypt returns. It starts as null, so a refused call leaves nothing to free.
// Use one object per call, since the destructor frees only the pointer held last.
struct text_out {
    char *p = nullptr;
    ~text_out() { std::free(p); }
};
struct plain_out {
    unsigned char *p = nullptr;
    // A marker, not a length: a failed decrypt must leave 77 here, and a successful one overwrites
    // it.
    std::size_t n = 77;
    ~plain_out() { std::free(p); }
    // Built from the length, so zero bytes inside the plaintext are kept. Valid only after a
    // successful decrypt, when p is set.
    std::string str() const { return std::string(reinterpret_cast<const char *>(p), n); }
};

class Nip04 : public secp_test::library_started {
  protected:
    // Members are initialised in the order they are declared, and the keys below are read from
    // root, so it has to stay first.
    nostr::detail::json_ptr root = read_json_file("nip04-nostr-tools.json");
    const bytes32 sender_sec = hex32(json_string(root.get(), "sender_sec"));
    const bytes32 sender_pub = hex32(json_string(root.get(), "sender_pub"));
    const bytes32 recipient_sec = hex32(json_string(root.get(), "recipient_sec"));
    const bytes32 recipient_pub = hex32(json_string(root.get(), "recipient_pub"));

    // The first nostr-tools text: "a", one block.
    std::string one_block() const {
        return json_string(cJSON_GetArrayItem(cJSON_GetObjectItem(root.get(), "vectors"), 0),
                           "content");
    }

    // Decrypts as the recipient, with the recipient's secret and the sender's public key.
    int decrypt(const std::string &content, plain_out &out) const {
        return nostr_nip04_decrypt(recipient_sec.data(), sender_pub.data(), content.data(),
                                   content.size(), &out.p, &out.n);
    }
    // For tests that care only about the code. On any failure it also checks that neither output
    // was written, so each malformed text below tests that too.
    int decrypt(const std::string &content) const {
        plain_out out;
        const int rc = decrypt(content, out);
        if (rc != 0) {
            EXPECT_EQ(out.p, nullptr);
            EXPECT_EQ(out.n, 77u);
        }
        return rc;
    }
};

TEST_F(Nip04, TextsFromNostrToolsDecrypt) {
    const cJSON *vectors = cJSON_GetObjectItem(root.get(), "vectors");
    // Without this count a missing or shortened list would let the loop pass with little or
    // nothing checked.
    ASSERT_EQ(cJSON_GetArraySize(vectors), 6);
    for (const cJSON *v = vectors->child; v != nullptr; v = v->next) {
        const std::string plaintext = json_string(v, "plaintext");
        SCOPED_TRACE(plaintext.substr(0, 20));
        plain_out out;
        ASSERT_EQ(decrypt(json_string(v, "content"), out), 0);
        EXPECT_EQ(out.str(), plaintext);
        // A terminator follows the plaintext and is not counted in n, so the result can also be
        // read as a C string.
        EXPECT_EQ(out.p[out.n], '\0');
        // The sender reads its own message with the roles swapped.
        plain_out own;
        const std::string content = json_string(v, "content");
        // Both parties derive the same shared secret, since one's secret key with the other's
        // public key gives the same curve point either way round.
        ASSERT_EQ(nostr_nip04_decrypt(sender_sec.data(), recipient_pub.data(), content.data(),
                                      content.size(), &own.p, &own.n),
                  0);
        EXPECT_EQ(own.str(), plaintext);
    }
}

// Lengths around the block size, the empty text included; the form of the
// text; fresh IVs.
TEST_F(Nip04, RoundTripsAtBlockEdges) {
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1000}) {
        SCOPED_TRACE(n);
        // The bytes run through all values, not just text: i = 73 gives 7 * 73 + 1 = 512, a zero
        // byte. The 1000-byte case would come back short if a length were taken up to the first
        // zero.
        std::string plaintext(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            plaintext[i] = static_cast<char>(i * 7 + 1);
        text_out content, again;
        const auto *bytes = reinterpret_cast<const unsigned char *>(plaintext.data());
        // An empty plaintext still needs a non-null pointer, as null is refused even with length
        // 0. This second text exists only to have another IV to compare with.
        ASSERT_EQ(
            nostr_nip04_encrypt(sender_sec.data(), recipient_pub.data(), non_null({}), 0, &again.p),
            0);
        ASSERT_EQ(nostr_nip04_encrypt(sender_sec.data(), recipient_pub.data(),
                                      n != 0 ? bytes : non_null({}), n, &content.p),
                  0);
        const std::string text = content.p;
        const std::size_t marker = text.find("?iv=");
        ASSERT_NE(marker, std::string::npos);
        // Padding adds 1 to 16 bytes, so a full block gains another one. For n = 15 that is 16
        // bytes and 24 base64 characters; for n = 16 it is 32 bytes and 44 characters. The 4 taken
        // off in the next check is the length of the marker, and 24 characters hold a 16-byte IV.
        EXPECT_EQ(marker, ((n / 16 + 1) * 16 + 2) / 3 * 4);
        EXPECT_EQ(text.size() - marker - 4, 24u);
        // Compares from the marker on, that is the IVs alone. Two random 16-byte IVs are equal
        // with a chance of 1 in 2^128.
        EXPECT_NE(text.substr(marker), std::string(again.p).substr(std::string(again.p).find('?')));

        plain_out out;
        ASSERT_EQ(decrypt(text, out), 0);
        EXPECT_EQ(out.str(), plaintext);
    }
}

TEST_F(Nip04, MalformedTextsAreFormatErrors) {
    const std::string good = one_block();
    const std::size_t marker = good.find("?iv=");
    const std::string ct = good.substr(0, marker);
    const std::string iv = good.substr(marker + 4);
    // The cases cut at fixed offsets that rely on one block being 24 characters ending in two
    // padding signs: 22 characters are the unpadded form, and the first 20 decode to 15 bytes.
    ASSERT_EQ(ct.size(), 24u);
    // The untouched text must decrypt, or the cases below could fail for a reason other than their
    // one change.
    ASSERT_EQ(decrypt(good), 0);
    const struct {
        const char *what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"no ?iv=", ct},
        {"?IV=", ct + "?IV=" + iv},
        {"&iv=", ct + "&iv=" + iv},
        {"no IV after ?iv=", ct + "?iv="},
        {"no ciphertext", "?iv=" + iv},
        {"ciphertext not base64", "!" + ct.substr(1) + "?iv=" + iv},
        {"ciphertext unpadded", ct.substr(0, 22) + "?iv=" + iv},
        {"ciphertext with a space", ct.substr(0, 4) + " " + ct.substr(5) + "?iv=" + iv},
        {"IV not base64", ct + "?iv=" + "*" + iv.substr(1)},
        {"IV of 15 bytes", ct + "?iv=" + "AAAAAAAAAAAAAAAAAAAA"},
        {"IV of 17 bytes", ct + "?iv=" + "AAAAAAAAAAAAAAAAAAAAAAA="},
        {"IV unpadded", ct + "?iv=" + iv.substr(0, 22)},
        {"IV with a newline", ct + "?iv=" + iv + "\n"},
        {"second ?iv=", ct + "?iv=" + iv + "?iv=" + iv},
        {"ciphertext of 15 bytes", "AAAAAAAAAAAAAAAAAAAA?iv=" + iv},
        {"ciphertext of 20 bytes", ct.substr(0, 20) + "AAAAAAA=" + "?iv=" + iv},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decrypt(c.content), NOSTR_ERROR_NIP04_INVALID_FORMAT) << c.what;
}

// CBC: a change to the IV's last byte changes the last plaintext byte of a
// one-block text, its padding length (here 15).
TEST_F(Nip04, WrongPaddingIsADecryptionFailure) {
    const std::string good = one_block();
    const std::size_t marker = good.find("?iv=");
    const bytes iv = [&] {
        bytes b(16);
        EXPECT_EQ(base64_decode(good.substr(marker + 4).c_str(), b.data()), 16u);
        return b;
    }();
    // Keeps the ciphertext and the marker and swaps in another IV. The buffer has 25 bytes for 24
    // characters and their terminator, which the resize drops again.
    auto with_iv = [&](bytes changed) {
        std::string text(25, '\0');
        base64_encode(changed.data(), changed.size(), text.data(), text.size());
        text.resize(24);
        return good.substr(0, marker + 4) + text;
    };
    // 15 ^ 15 = 0, 15 ^ 31 = 16 (16 bytes of padding would need 0x10 in all of
    // them), 15 ^ 16 = 31 (more than a block).
    for (unsigned char flip : {15, 31, 16}) {
        bytes changed = iv;
        // In CBC the first block is the decrypted block XOR the IV, so flipping bits in IV byte 15
        // flips the same bits in plaintext byte 15 and nothing else.
        changed[15] ^= flip;
        EXPECT_EQ(decrypt(with_iv(changed)), NOSTR_ERROR_NIP04_DECRYPT_FAILED) << int(flip);
    }
    // A byte inside the padding that differs from the others.
    bytes changed = iv;
    // Byte 3 becomes 15 ^ 1 = 14 while the last byte still claims 15 bytes of padding. Checking
    // the last byte alone would let this through.
    changed[3] ^= 1;
    EXPECT_EQ(decrypt(with_iv(changed)), NOSTR_ERROR_NIP04_DECRYPT_FAILED);
    // 15 ^ 14 = 1: a valid one-byte padding, so a longer (garbled) message.
    changed = iv;
    changed[15] ^= 14;
    plain_out out;
    ASSERT_EQ(decrypt(with_iv(changed), out), 0);
    // One byte of padding leaves 15 of the 16: the "a" and fourteen former padding bytes.
    EXPECT_EQ(out.n, 15u);

    // The IV that turns the known block "a" + 15 x 0x0f into 16 bytes of
    // value: 0x10 is a whole block of padding (the empty message), 0x11 claims
    // more padding than there is text.
    auto all_bytes = [&](unsigned char value) {
        // XOR with the known plaintext byte cancels it, and XOR with value puts value in its
        // place, so the block decrypts to 16 equal bytes of the caller's choice.
        bytes forged = iv;
        for (std::size_t i = 0; i < 16; ++i)
            forged[i] ^= static_cast<unsigned char>((i == 0 ? 'a' : 0x0f) ^ value);
        return with_iv(forged);
    };
    plain_out empty;
    ASSERT_EQ(decrypt(all_bytes(0x10), empty), 0);
    EXPECT_EQ(empty.n, 0u);
    EXPECT_EQ(decrypt(all_bytes(0x11)), NOSTR_ERROR_NIP04_DECRYPT_FAILED);
    EXPECT_EQ(decrypt(all_bytes(0xff)), NOSTR_ERROR_NIP04_DECRYPT_FAILED);
    // A whole block of padding with any one byte wrong, the first included.
    for (std::size_t wrong = 0; wrong < 16; ++wrong) {
        // One byte is 0x0f and the rest are 0x10. For wrong = 15 the last byte claims 15 bytes of
        // padding, and the 0x10 bytes before it disagree, so that fails as well.
        bytes forged = iv;
        for (std::size_t i = 0; i < 16; ++i)
            forged[i] ^=
                static_cast<unsigned char>((i == 0 ? 'a' : 0x0f) ^ (i == wrong ? 0x0f : 0x10));
        EXPECT_EQ(decrypt(with_iv(forged)), NOSTR_ERROR_NIP04_DECRYPT_FAILED) << wrong;
    }

    // The wrong key: almost surely wrong padding, never a success with the message.
    plain_out other;
    // The recipient's own public key takes the place of the sender's, giving another secret. About
    // 1 garbled block in 256 happens to end in valid padding, so a success is accepted as long as
    // the text differs.
    const int rc = nostr_nip04_decrypt(recipient_sec.data(), recipient_pub.data(), good.data(),
                                       good.size(), &other.p, &other.n);
    EXPECT_TRUE(rc == NOSTR_ERROR_NIP04_DECRYPT_FAILED || (rc == 0 && other.str() != "a"));
}

TEST_F(Nip04, BadArgumentsAndKeysAreInvalidInput) {
    const std::string good = one_block();
    const bytes32 zero{};
    const bytes32 off_curve = hex32(secp_test::not_on_curve_x_hex);
    const auto *text = reinterpret_cast<const unsigned char *>("hi");
    // A marker that is never dereferenced; after all the refused calls it must be unchanged.
    char *content = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(nostr_nip04_encrypt(nullptr, recipient_pub.data(), text, 2, &content), -1);
    EXPECT_EQ(nostr_nip04_encrypt(sender_sec.data(), nullptr, text, 2, &content), -1);
    EXPECT_EQ(nostr_nip04_encrypt(sender_sec.data(), recipient_pub.data(), nullptr, 0, &content),
              -1);
    EXPECT_EQ(nostr_nip04_encrypt(sender_sec.data(), recipient_pub.data(), text, 2, nullptr), -1);
    // Zero is not a valid secret key, and the next call's x coordinate belongs to no curve point.
    // Both are reported as bad input, like a null pointer.
    EXPECT_EQ(nostr_nip04_encrypt(zero.data(), recipient_pub.data(), text, 2, &content), -1);
    EXPECT_EQ(nostr_nip04_encrypt(sender_sec.data(), off_curve.data(), text, 2, &content), -1);
    EXPECT_EQ(content, reinterpret_cast<char *>(0x1));

    plain_out out;
    EXPECT_EQ(nostr_nip04_decrypt(zero.data(), sender_pub.data(), good.data(), good.size(), &out.p,
                                  &out.n),
              -1);
    EXPECT_EQ(nostr_nip04_decrypt(recipient_sec.data(), off_curve.data(), good.data(), good.size(),
                                  &out.p, &out.n),
              -1);
    EXPECT_EQ(
        nostr_nip04_decrypt(recipient_sec.data(), sender_pub.data(), nullptr, 0, &out.p, &out.n),
        -1);
    EXPECT_EQ(nostr_nip04_decrypt(recipient_sec.data(), sender_pub.data(), good.data(), good.size(),
                                  nullptr, &out.n),
              -1);
    EXPECT_EQ(nostr_nip04_decrypt(recipient_sec.data(), sender_pub.data(), good.data(), good.size(),
                                  &out.p, nullptr),
              -1);
    EXPECT_EQ(out.p, nullptr);
    EXPECT_EQ(out.n, 77u);
}

TEST_F(Nip04, AllocationFailureIsMinusThree) {
    const std::string good = one_block();
    const auto *text = reinterpret_cast<const unsigned char *>("a");
    std::size_t encrypt_needs = 0, decrypt_needs = 0;
    {
        // First count the requests of one successful call each way. The guard lives in its own
        // scope, so it is gone before the failing guards below are set up. Its counter keeps
        // running, hence the subtraction for decrypt.
        auto count = alloc_guard::counting(alloc_seams::heap);
        text_out content;
        ASSERT_EQ(nostr_nip04_encrypt(sender_sec.data(), recipient_pub.data(), text, 1, &content.p),
                  0);
        encrypt_needs = count.requests();
        ASSERT_EQ(decrypt(good), 0);
        decrypt_needs = count.requests() - encrypt_needs;
    }
    // If the number of allocations changes, these stop the test, so that the list of what is
    // allocated is looked at again.
    ASSERT_EQ(encrypt_needs, 2u); // ciphertext, text
    ASSERT_EQ(decrypt_needs, 3u); // ciphertext, padded plaintext, plaintext
    for (std::size_t successes = 0; successes < encrypt_needs; ++successes) {
        // Lets the given number of requests succeed and fails the one after: 0 fails the first, 1
        // the second. Going up to the counted number makes each allocation fail once.
        alloc_guard fail(alloc_seams::heap, successes);
        text_out content;
        EXPECT_EQ(nostr_nip04_encrypt(sender_sec.data(), recipient_pub.data(), text, 1, &content.p),
                  NOSTR_ERROR_MEMORY_FAILED);
        EXPECT_EQ(content.p, nullptr);
    }
    for (std::size_t successes = 0; successes < decrypt_needs; ++successes) {
        alloc_guard fail(alloc_seams::heap, successes);
        EXPECT_EQ(decrypt(good), NOSTR_ERROR_MEMORY_FAILED) << successes;
    }
}

} // namespace
