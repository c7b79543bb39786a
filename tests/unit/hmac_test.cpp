/*
 * Runs the same checks over HMAC-SHA-256 and HMAC-SHA-512. The variants table holds the functions
 * and sizes, and the tests loop over it or look a row up by name, so block and output sizes come
 * from the row in use. Published vectors fix the correct values first. The tests after them cover
 * keys around the block size, empty and null input, output written over an input, failing
 * allocations and lengths that wrap.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nostr/nostr_utils.h"
#include "test_support.hpp"

namespace {

using namespace test_support;

using hmac_fn = int (*)(const unsigned char *, size_t, const unsigned char *, size_t,
                        unsigned char *);
using hash_fn = int (*)(const unsigned char *, size_t, unsigned char *);

struct hmac_variant {
    // The name is also a lookup key: it is appended to "hmac_" to find a vector's member and
    // compared with the "hash" member of the extra cases.
    const char *name; // as in the vector files
    hmac_fn mac;
    hash_fn hash;
    size_t block_size;
    size_t mac_size;
};

const hmac_variant variants[] = {
    {"sha256", nostr_hmac_sha256, nostr_sha256, 64, 32},
    {"sha512", nostr_hmac_sha512, nostr_sha512, 128, 64},
};

// Key and data should not be empty here. An empty vector may return a null data(), and a null
// pointer is expected to be refused even with length 0; the test for empty input therefore calls
// the function directly.
bytes mac_of(const hmac_variant &v, const bytes &key, const bytes &data) {
    bytes mac(v.mac_size);
    EXPECT_EQ(v.mac(key.data(), key.size(), data.data(), data.size(), mac.data()), 0);
    return mac;
}

TEST(Hmac, Rfc4231Cases) {
    const json_cases cases("rfc4231-hmac.json", "cases");
    for (const cJSON *c : cases) {
        const bytes key = hex_member(c, "key");
        const bytes data = hex_member(c, "data");
        for (const hmac_variant &v : variants) {
            const std::string expected = json_string(c, (std::string("hmac_") + v.name).c_str());
            // An empty expected value would cut the computed one down to nothing as well, and the
            // comparison would pass without checking a digit.
            ASSERT_FALSE(expected.empty());
            // Case 5 publishes only a prefix; expected then is that prefix.
            const std::string got = to_hex(mac_of(v, key, data)).substr(0, expected.size());
            EXPECT_EQ(got, expected)
                << "RFC 4231 case " << cJSON_GetNumberValue(cJSON_GetObjectItem(c, "case"))
                << ", HMAC-" << v.name;
        }
    }
    // The count makes sure that the loop really ran over the vectors: with an empty list it would
    // pass in silence.
    EXPECT_EQ(cases.size(), 7u);
}

// Keys one byte short of, exactly at and one byte over the block size.
TEST(Hmac, KeysAroundTheBlockSize) {
    const json_cases cases("rfc4231-hmac.json", "extra_key_length_cases");
    for (const cJSON *c : cases) {
        const std::string hash = json_string(c, "hash");
        const auto v = std::find_if(std::begin(variants), std::end(variants),
                                    [&](const hmac_variant &x) { return hash == x.name; });
        // The test has to stop here on an unknown hash name, because v would then point past the
        // table and is dereferenced below.
        ASSERT_NE(v, std::end(variants)) << hash;
        const bytes key = hex_member(c, "key");
        EXPECT_EQ(to_hex(mac_of(*v, key, hex_member(c, "data"))), json_string(c, "mac"))
            << hash << " key of " << key.size() << " bytes";
    }
    EXPECT_EQ(cases.size(), 6u);
}

// A key of one block is used as it is; one byte more and it stands for its digest.
TEST(Hmac, KeyLongerThanTheBlockActsAsItsDigest) {
    const bytes data = {'d', 'a', 't', 'a'};
    for (const hmac_variant &v : variants) {
        // For SHA-256 these are 64, 65 and 192 bytes, for SHA-512 128, 129 and 384.
        for (size_t len : {v.block_size, v.block_size + 1, 3 * v.block_size}) {
            bytes key(len);
            for (size_t i = 0; i < len; ++i)
                key[i] = static_cast<unsigned char>(i * 7 + 1);
            bytes digest(v.mac_size);
            ASSERT_EQ(v.hash(key.data(), key.size(), digest.data()), 0);
            // The digest is shorter than a block, so as a key it is padded and not hashed again.
            // At exactly one block the two results must differ, which catches an implementation
            // that already hashes the key at that length.
            if (len > v.block_size)
                EXPECT_EQ(mac_of(v, key, data), mac_of(v, digest, data)) << v.name << " " << len;
            else
                EXPECT_NE(mac_of(v, key, data), mac_of(v, digest, data)) << v.name << " " << len;
        }
    }
}

TEST(Hmac, EmptyKeyAndEmptyData) {
    // SHA-256: the HMAC example on Wikipedia; SHA-512: Python hmac (computed).
    const std::string expected[] = {
        "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
        "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c515421b327ec1d69402e53"
        "dfb49ad7381eb067b338fd7b0cb22247225d47",
    };
    // A real address to go with length 0, since a null one would be refused.
    const unsigned char nothing[1] = {0};
    // The index pairs the two arrays, so expected has to keep the order of variants and grow with
    // it.
    for (size_t i = 0; i < std::size(variants); ++i) {
        bytes mac(variants[i].mac_size);
        ASSERT_EQ(variants[i].mac(nothing, 0, nothing, 0, mac.data()), 0);
        EXPECT_EQ(to_hex(mac), expected[i]) << variants[i].name;
    }
}

TEST(Hmac, NullPointersAreRefusedWithoutWriting) {
    const unsigned char in[4] = {1, 2, 3, 4};
    for (const hmac_variant &v : variants) {
        // Length 0 is included to show that a null pointer is refused even when there would be
        // nothing to read.
        for (size_t len : {size_t{0}, sizeof in}) {
            bytes mac(v.mac_size, 0xa5);
            EXPECT_EQ(v.mac(nullptr, len, in, sizeof in, mac.data()), -1) << v.name;
            EXPECT_EQ(v.mac(in, sizeof in, nullptr, len, mac.data()), -1) << v.name;
            EXPECT_EQ(v.mac(in, len, in, len, nullptr), -1) << v.name;
            EXPECT_EQ(mac, bytes(v.mac_size, 0xa5)) << v.name;
        }
    }
}

// mac may be the key or the data buffer, whatever their lengths.
TEST(Hmac, OutputMayAliasKeyOrData) {
    for (const cJSON *c : json_cases("rfc4231-hmac.json", "cases")) {
        const bytes key = hex_member(c, "key");
        const bytes data = hex_member(c, "data");
        for (const hmac_variant &v : variants) {
            // The reference comes from separate buffers, before any input is overwritten.
            const bytes expected = mac_of(v, key, data);

            bytes key_buf = key;
            // The buffer must hold the larger of input and output: a 20-byte key grows to 64 bytes
            // for SHA-512, while a 131-byte key keeps its size. The call still passes the original
            // key length, so the added zeros are not part of the key.
            key_buf.resize(std::max(key.size(), v.mac_size));
            ASSERT_EQ(v.mac(key_buf.data(), key.size(), data.data(), data.size(), key_buf.data()),
                      0);
            EXPECT_EQ(bytes(key_buf.begin(), key_buf.begin() + v.mac_size), expected)
                << "mac = key, " << v.name;

            bytes data_buf = data;
            data_buf.resize(std::max(data.size(), v.mac_size));
            ASSERT_EQ(v.mac(key.data(), key.size(), data_buf.data(), data.size(), data_buf.data()),
                      0);
            EXPECT_EQ(bytes(data_buf.begin(), data_buf.begin() + v.mac_size), expected)
                << "mac = data, " << v.name;
        }
    }
}

// The first request is the inner message, the second the outer one.
TEST(Hmac, AllocationFailureLeavesMacUntouched) {
    const bytes data = {'H', 'i'};
    for (const hmac_variant &v : variants) {
        for (size_t successes : {0, 1}) {
            // The key buffer has the size of a MAC because the second half of the test also passes
            // it as the output.
            bytes key(v.mac_size, 0x0b); // the first 20 bytes are the key
            bytes mac(v.mac_size, 0xa5);
            {
                alloc_guard fail(alloc_seams::heap, successes);
                EXPECT_EQ(v.mac(key.data(), 20, data.data(), data.size(), mac.data()), -1);
                // The requests that succeeded plus the one that failed: after a failure nothing
                // more may be asked for.
                EXPECT_EQ(fail.requests(), successes + 1);
            }
            EXPECT_EQ(mac, bytes(v.mac_size, 0xa5)) << v.name << " after " << successes;

            // The first guard has ended with its block, so this one starts its own count for the
            // aliased call. Here the key itself must survive the failure.
            alloc_guard fail(alloc_seams::heap, successes);
            EXPECT_EQ(v.mac(key.data(), 20, data.data(), data.size(), key.data()), -1);
            EXPECT_EQ(key, bytes(v.mac_size, 0x0b))
                << "mac = key, " << v.name << " after " << successes;
        }
    }
}

// block + data_len would wrap around; nothing may be requested or read.
TEST(Hmac, DataLengthsThatOverflowTheBufferSizeAreRefused) {
    const unsigned char in[4] = {1, 2, 3, 4};
    for (const hmac_variant &v : variants) {
        // The first value is the smallest that wraps: with a 64-byte block, SIZE_MAX - 63 plus 64
        // gives 0. SIZE_MAX - 1 would give 62, less than the block alone.
        for (size_t len : {SIZE_MAX - v.block_size + 1, SIZE_MAX - 1, SIZE_MAX}) {
            bytes mac(v.mac_size, 0xa5);
            auto count = alloc_guard::counting(alloc_seams::heap);
            // The buffer behind the claimed length has just 4 bytes, so the refusal has to come
            // from the length alone, before any data is read.
            EXPECT_EQ(v.mac(in, sizeof in, in, len, mac.data()), -1) << v.name;
            EXPECT_EQ(count.requests(), 0u) << v.name;
            EXPECT_EQ(mac, bytes(v.mac_size, 0xa5));
        }
    }
}

} // namespace
