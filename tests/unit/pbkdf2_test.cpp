/*
 * Checks PBKDF2 with HMAC-SHA512 in three ways: against known vectors, against blocks rebuilt by
 * hand from single HMAC calls, and by its refusals. A refused or failed call must return -1 and
 * leave the output as it was, which the tests see by filling the buffer with 0xa5 beforehand. The
 * last two tests watch heap requests through alloc_guard, to tell a refusal made before allocating
 * from a failure of the allocation itself.
 */
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

using namespace test_support;

TEST(Pbkdf2, Vectors) {
    const json_cases vectors("pbkdf2-sha512.json", "vectors");
    for (const cJSON *v : vectors) {
        const bytes password = hex_member(v, "password_hex");
        const bytes salt = hex_member(v, "salt_hex");
        const int iterations =
            static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItem(v, "iterations")));
        const std::string dk = json_string(v, "dk");
        // Two hex digits make one byte, so the expected text also sets how much output is asked
        // for.
        bytes out(dk.size() / 2);
        // The data() of an empty vector may be null, and a null password or salt is refused, so
        // both go through non_null.
        ASSERT_EQ(nostr_pbkdf2_hmac_sha512(non_null(password), password.size(), non_null(salt),
                                           salt.size(), iterations, out.data(), out.size()),
                  0);
        EXPECT_EQ(to_hex(out), dk)
            << "password " << password.size() << " bytes, salt " << salt.size() << " bytes, "
            << iterations << " iterations, " << out.size() << " bytes";
    }
    // Keeps the test from passing on a file that lost some of its vectors or was read as empty.
    EXPECT_EQ(vectors.size(), 21u);
}

// With one iteration each block is U1 = HMAC(password, salt || INT(i)), so
// the second block shows its index bytes 00 00 00 02.
TEST(Pbkdf2, BlocksCarryTheirIndex) {
    const bytes password = {'p', 'w'};
    const bytes salt = {'s', 'a', 'l', 't'};
    // Three blocks of 64 bytes, the length of one HMAC-SHA512 result.
    bytes out(192);
    ASSERT_EQ(nostr_pbkdf2_hmac_sha512(password.data(), password.size(), salt.data(), salt.size(),
                                       1, out.data(), out.size()),
              0);
    for (unsigned char index = 1; index <= 3; ++index) {
        bytes message = salt;
        // The block number is appended as four bytes, most significant first, and counts from 1.
        message.insert(message.end(), {0, 0, 0, index});
        unsigned char u1[64];
        ASSERT_EQ(
            nostr_hmac_sha512(password.data(), password.size(), message.data(), message.size(), u1),
            0);
        // Block 2, for example, lies at offset (2 - 1) * 64 = 64 and runs through byte 127.
        EXPECT_EQ(to_hex(&out[(index - 1) * 64u], 64), to_hex(u1)) << "block " << int{index};
    }
}

TEST(Pbkdf2, RefusalsWriteNothing) {
    const unsigned char pw[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    const unsigned char salt[4] = {'s', 'a', 'l', 't'};
    // Each row spoils one argument of an otherwise good call, so the refusal can only come from
    // that one. Output lengths that are not a multiple of 64 are among the refused.
    struct refusal {
        const char *why;
        const unsigned char *password, *salt;
        int iterations;
        bool null_out;
        size_t out_len;
    } const refusals[] = {
        {"null password", nullptr, salt, 1, false, 64},
        {"null salt", pw, nullptr, 1, false, 64},
        {"null out", pw, salt, 1, true, 64},
        {"0 iterations", pw, salt, 0, false, 64},
        {"-1 iterations", pw, salt, -1, false, 64},
        {"INT_MIN iterations", pw, salt, INT_MIN, false, 64},
        {"out_len 0", pw, salt, 1, false, 0},
        {"out_len 32", pw, salt, 1, false, 32},
        {"out_len 100", pw, salt, 1, false, 100},
        {"out_len 65", pw, salt, 1, false, 65},
        // More blocks than a 32-bit block index can number.
        {"2^32 blocks", pw, salt, 1, false, size_t{64} << 32},
    };
    for (const refusal &r : refusals) {
        // The buffer is larger than one block, so a write for the lengths 65 or 100 would show.
        // For the 2^32 blocks it is far too small, so that call has to be refused before anything
        // is written.
        bytes out(128, 0xa5);
        EXPECT_EQ(nostr_pbkdf2_hmac_sha512(r.password, sizeof pw, r.salt, sizeof salt, r.iterations,
                                           r.null_out ? nullptr : out.data(), r.out_len),
                  -1)
            << r.why;
        EXPECT_EQ(out, bytes(128, 0xa5)) << r.why;
    }
}

// salt_len + 4 would wrap around: refused before anything is requested.
TEST(Pbkdf2, SaltLengthsThatOverflowTheBufferSizeAreRefused) {
    const unsigned char in[4] = {1, 2, 3, 4};
    // Adding 4 to SIZE_MAX - 3 wraps to 0, and adding it to SIZE_MAX wraps to 3. The salt really
    // has four bytes, so the length must be refused before the salt is read.
    for (size_t salt_len : {SIZE_MAX - 3, SIZE_MAX}) {
        bytes out(64, 0xa5);
        auto count = alloc_guard::counting(alloc_seams::heap);
        EXPECT_EQ(nostr_pbkdf2_hmac_sha512(in, sizeof in, in, salt_len, 1, out.data(), 64), -1);
        EXPECT_EQ(count.requests(), 0u);
        EXPECT_EQ(out, bytes(64, 0xa5));
    }
}

TEST(Pbkdf2, AllocationFailureLeavesOutputUntouched) {
    const unsigned char in[4] = {1, 2, 3, 4};
    bytes out(64, 0xa5);
    // With a limit of 0 the first heap request already fails.
    alloc_guard fail(alloc_seams::heap, 0);
    EXPECT_EQ(nostr_pbkdf2_hmac_sha512(in, sizeof in, in, sizeof in, 2, out.data(), 64), -1);
    // Exactly one request means that the function gave up at the first failure and did not try
    // again.
    EXPECT_EQ(fail.requests(), 1u);
    EXPECT_EQ(out, bytes(64, 0xa5));
}

} // namespace
