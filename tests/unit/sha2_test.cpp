/*
 * Checks SHA-256 and SHA-512 against a vector file and checks the library's code paths against
 * each other. The parameterised tests force one path, run, and restore the detected one; the last
 * test switches paths itself within a loop. Besides plain hashing they cover output written over
 * the input, resuming from a saved state at a block boundary, and null pointers. The vectors are
 * loaded once and shared by the tests that use them.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/hmac_key.hpp"
#include "crypto/sha2_internal.hpp"
#include "internal/test_seams.hpp"
#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

using test_support::from_hex;
using test_support::to_hex;

struct sha2_vector {
    std::string name;
    std::vector<unsigned char> message;
    std::string sha256;
    std::string sha512;
};

// Builds each message from one of two forms: a byte with a repeat count, which keeps long messages
// out of the file, or plain hex.
std::vector<sha2_vector> load_vectors() {
    const auto root = test_support::read_json_file("sha2-vectors.json");
    std::vector<sha2_vector> out;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        sha2_vector v;
        v.name = test_support::json_string(item, "name");
        if (const cJSON *repeat = cJSON_GetObjectItemCaseSensitive(item, "message_repeat")) {
            const auto byte = from_hex(test_support::json_string(repeat, "byte")).at(0);
            const auto count =
                cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(repeat, "count"));
            v.message.assign(static_cast<std::size_t>(count), byte);
        } else {
            v.message = from_hex(test_support::json_string(item, "message_hex"));
        }
        const double length =
            cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(item, "length_bytes"));
        // The file states each length separately, so a badly decoded or mistyped message is caught
        // before its digest is blamed.
        EXPECT_EQ(v.message.size(), static_cast<std::size_t>(length)) << v.name;
        v.sha256 = test_support::json_string(item, "sha256");
        v.sha512 = test_support::json_string(item, "sha512");
        out.push_back(std::move(v));
    }
    return out;
}

// The file is read on first use, inside a running test, so a missing file fails that test instead
// of stopping the program during start-up.
const std::vector<sha2_vector> &vectors() {
    static const std::vector<sha2_vector> all = load_vectors();
    return all;
}

std::string sha256_hex(const std::vector<unsigned char> &m) {
    unsigned char digest[32];
    // An empty vector may have a null data(), which the hash function refuses even for length 0.
    // The digest buffer then serves as a non-null pointer from which no bytes are needed.
    EXPECT_EQ(nostr_sha256(m.data() != nullptr ? m.data() : digest, m.size(), digest), 0);
    return to_hex(digest, sizeof digest);
}

std::string sha512_hex(const std::vector<unsigned char> &m) {
    unsigned char digest[64];
    EXPECT_EQ(nostr_sha512(m.data() != nullptr ? m.data() : digest, m.size(), digest), 0);
    return to_hex(digest, sizeof digest);
}

// Every test runs on the code the library picks for this CPU, on SHA-512's AVX2
// variant (the portable code where the CPU has no AVX2) and on the portable code,
// so no variant can drift from the reference rounds.
using nostr::detail::sha2_path;

class Sha2 : public ::testing::TestWithParam<sha2_path> {
  protected:
    void SetUp() override { nostr::detail::sha2_force_path(GetParam()); }
    // The forced path is not tied to this object and would otherwise stay in force for later
    // tests, such as the one below that expects to start on the detected path.
    void TearDown() override { nostr::detail::sha2_force_path(sha2_path::detected); }
};

TEST_P(Sha2, PublishedAndBlockBoundaryVectors) {
    ASSERT_EQ(vectors().size(), 14u);
    for (const auto &v : vectors()) {
        EXPECT_EQ(sha256_hex(v.message), v.sha256) << v.name;
        EXPECT_EQ(sha512_hex(v.message), v.sha512) << v.name;
    }
}

TEST_P(Sha2, DigestMayOverwriteTheMessage) {
    for (const auto &v : vectors()) {
        // The buffer holds the message and is at least as long as the digest.
        std::vector<unsigned char> buf = v.message;
        // The digest needs room even when the message is shorter. A 3-byte message gets a 64-byte
        // buffer, and its true length is passed separately, so reading any of the filler would
        // change the digest.
        buf.resize(std::max<std::size_t>(buf.size(), 64), 0xee);
        ASSERT_EQ(nostr_sha256(buf.data(), v.message.size(), buf.data()), 0);
        EXPECT_EQ(to_hex(buf.data(), 32), v.sha256) << v.name;

        // The first digest has overwritten the start of the message, so it must be copied in
        // again.
        buf = v.message;
        buf.resize(std::max<std::size_t>(buf.size(), 64), 0xee);
        ASSERT_EQ(nostr_sha512(buf.data(), v.message.size(), buf.data()), 0);
        EXPECT_EQ(to_hex(buf.data(), 64), v.sha512) << v.name;
    }
}

// HMAC absorbs a key block with *_blocks and resumes from that state: any split at a
// block boundary must give the one-shot digest, also when the output overwrites the tail.
template <class Digest>
void expect_resumes_at_every_block_boundary(const std::vector<unsigned char> &message,
                                            const std::string &expected, const std::string &name) {
    constexpr std::size_t block = Digest::block_size;
    const std::size_t len = message.size();
    // The bound is inclusive, so the last round absorbs all whole blocks. With 64-byte blocks, 130
    // bytes leave tails of 130, 66 and 2. A message of exactly 128 bytes ends with an empty tail,
    // where finish has nothing but padding to process.
    for (std::size_t blocks = 0; blocks <= len / block; ++blocks) {
        typename Digest::state s;
        Digest::init(s);
        Digest::blocks(s, message.data(), blocks);
        std::vector<unsigned char> tail(message.begin() + block * blocks, message.end());
        // The tail also receives the digest, so it may have to grow. The length passed to finish
        // is computed from len, not from the enlarged buffer.
        tail.resize(std::max(tail.size(), Digest::digest_size));
        // SHA-2 padding encodes the length of the whole message, so finish must be told how many
        // bytes were absorbed before the tail.
        Digest::finish(s, tail.data(), len - block * blocks, block * blocks, tail.data());
        EXPECT_EQ(to_hex(tail.data(), Digest::digest_size), expected)
            << name << " after " << blocks;
    }
}

TEST_P(Sha2, MidstateResumesAtEveryBlockBoundary) {
    for (const auto &v : vectors()) {
        // Each split hashes the whole message again, so the cost grows with the square of the
        // length.
        if (v.message.size() > 1000) continue;
        expect_resumes_at_every_block_boundary<nostr::detail::sha256_digest>(v.message, v.sha256,
                                                                             v.name);
        expect_resumes_at_every_block_boundary<nostr::detail::sha512_digest>(v.message, v.sha512,
                                                                             v.name);
    }
}

TEST_P(Sha2, NullPointersAreRefusedAndNothingIsWritten) {
    const unsigned char message[] = {'a', 'b', 'c'};
    unsigned char digest[64];
    std::fill(std::begin(digest), std::end(digest), 0x5a);
    // A null message is refused even with length 0, which is why the helpers above replace a null
    // data().
    EXPECT_EQ(nostr_sha256(nullptr, 0, digest), -1);
    EXPECT_EQ(nostr_sha256(nullptr, 3, digest), -1);
    EXPECT_EQ(nostr_sha256(message, 3, nullptr), -1);
    EXPECT_EQ(nostr_sha512(nullptr, 0, digest), -1);
    EXPECT_EQ(nostr_sha512(nullptr, 3, digest), -1);
    EXPECT_EQ(nostr_sha512(message, 3, nullptr), -1);
    EXPECT_TRUE(
        std::all_of(std::begin(digest), std::end(digest), [](auto b) { return b == 0x5a; }));
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha2,
                         ::testing::Values(sha2_path::detected, sha2_path::avx2,
                                           sha2_path::portable),
                         [](const auto &info) {
                             // These become the last part of the test names, so a failure shows
                             // which path it came from.
                             return info.param == sha2_path::detected ? "Detected"
                                    : info.param == sha2_path::avx2   ? "Avx2"
                                                                      : "Portable";
                         });

// Lengths the vector file does not list, at odd offsets in a larger buffer: the
// hardware and portable paths must agree byte for byte.
TEST(Sha2Paths, AgreeOnEveryLengthUpTo600) {
    std::vector<unsigned char> buf(1 + 600);
    // The factor 151 is odd, so the values run through all 256 bytes before repeating: 7, 158, 53
    // and so on. A misplaced or skipped block would thus change the input.
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<unsigned char>(i * 151 + 7);
    for (std::size_t len = 0; len <= 600; ++len) {
        unsigned char fast256[32], slow256[32], fast512[64], avx2_512[64], slow512[64];
        // The message starts at offset 1, so it is not aligned. These two calls count on the
        // detected path being active, which the end of each round restores.
        nostr_sha256(buf.data() + 1, len, fast256);
        nostr_sha512(buf.data() + 1, len, fast512);
        nostr::detail::sha2_force_path(sha2_path::avx2);
        nostr_sha512(buf.data() + 1, len, avx2_512);
        nostr::detail::sha2_force_path(sha2_path::portable);
        nostr_sha256(buf.data() + 1, len, slow256);
        nostr_sha512(buf.data() + 1, len, slow512);
        // This must come before the assertions: a failing ASSERT leaves the test at once and would
        // keep the portable path forced for whatever runs next.
        nostr::detail::sha2_force_path(sha2_path::detected);
        ASSERT_EQ(to_hex(fast256, 32), to_hex(slow256, 32)) << "sha256 length " << len;
        ASSERT_EQ(to_hex(fast512, 64), to_hex(slow512, 64)) << "sha512 length " << len;
        ASSERT_EQ(to_hex(avx2_512, 64), to_hex(slow512, 64)) << "sha512 length " << len;
    }
}

} // namespace
