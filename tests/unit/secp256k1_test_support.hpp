// Shared pieces of the tests that work on secp256k1 keys: curve constants, a
// known key, and a fixture that starts the library.
#pragma once

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "nostr/nostr_common.h"
#include "test_support.hpp"

namespace secp_test {

using test_support::bytes32;
using bytes33 = std::array<unsigned char, 33>;
using test_support::bytes64;

template <size_t N> std::array<unsigned char, N> fixed_hex(std::string_view hex) {
    auto bytes = test_support::from_hex(hex);
    if (bytes.size() != N) throw std::invalid_argument("wrong hex length");
    std::array<unsigned char, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

inline bytes32 hex32(std::string_view hex) {
    return fixed_hex<32>(hex);
}

// The secp256k1 group order n (SEC 2), n - 1, and the generator's x coordinate.
constexpr std::string_view order_n_hex =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
constexpr std::string_view order_n_minus_1_hex =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140";
constexpr std::string_view generator_x_hex =
    "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
// BIP-340 vector 1: a secret key.
constexpr std::string_view bip340_vector1_secret_hex =
    "B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFEF";
// BIP-340 vector 5: "public key not on the curve".
constexpr std::string_view not_on_curve_x_hex =
    "EEFDEA4CDB677750A420FEE807EACF21EB9898AE79B9768766E4FAA04A2D4A34";

inline bytes32 key_one() {
    bytes32 key{};
    key[31] = 1;
    return key;
}

// Tests that need the shared context: started before, shut down after each test.
class library_started : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(nostr_init(), NOSTR_SUCCESS); }
    void TearDown() override { nostr_cleanup(); }
};

} // namespace secp_test
