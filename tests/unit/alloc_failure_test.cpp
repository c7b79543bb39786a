// Allocation failure at every point of every function that allocates: cJSON's
// allocations (through cJSON_InitHooks) and the library's own heap work space
// (through its heap seam) share one countdown. Each failure must give the
// documented failure value with nothing left allocated and the promised
// outputs untouched, until enough allocations succeed for the call to work.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "internal/heap.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;
using test_support::alloc_guard;
using test_support::alloc_seams;
using test_support::failure_mode;
using bytes = std::vector<unsigned char>;

// One call under the countdown. Returns the result code (creation maps its
// event to 0 or -1) and sets promise_kept when the outputs are as documented
// for that result: the reference output after success, untouched where the
// contract says so after failure.
using call = std::function<int(alloc_guard &alloc, bool &promise_kept)>;

struct alloc_case {
    const char *name;
    int failure; // the documented result for an allocation failure
    call run;
};

const std::array<unsigned char, 32> secret_key = [] {
    std::array<unsigned char, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x40 + 3 * i);
    return key;
}();

// Walks the failure point from the first allocation upward until a call sees
// no refusal, for both failure modes.
void sweep(const alloc_case &c) {
    for (failure_mode mode : {failure_mode::from_point, failure_mode::only_point}) {
        SCOPED_TRACE(mode == failure_mode::from_point ? "from point on" : "only at point");
        bool succeeded = false;
        std::size_t point = 1;
        for (; point < 100000 && !succeeded; ++point) {
            SCOPED_TRACE(point);
            alloc_guard alloc(alloc_seams::both, point - 1, mode);
            bool promise_kept = false;
            const int result = c.run(alloc, promise_kept);
            EXPECT_EQ(alloc.live(), 0) << c.name << " leaked";
            EXPECT_TRUE(promise_kept) << c.name << " result " << result;
            if (alloc.refused_any()) {
                ASSERT_EQ(result, c.failure) << c.name;
            } else {
                ASSERT_EQ(result, 0) << c.name;
                succeeded = true;
            }
        }
        EXPECT_TRUE(succeeded) << c.name;
        EXPECT_GT(point, 2u) << c.name << " allocated nothing, so no failure was tried";
    }
}

class AllocationFailure : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(nostr_init(), NOSTR_SUCCESS); }
    void TearDown() override { nostr_cleanup(); }
};

// A signed event with nested tags and a content long enough that cJSON's print
// buffer has to grow, made before any hook is installed.
json_ptr signed_event() {
    json_ptr tags(cJSON_Parse(R"([["e","aa","wss://r"],["p","bb"],["t","x\ny\u0001"]])"));
    const std::string content = "content \"quoted\" \\ " + std::string(600, 'c');
    return json_ptr(
        nostr_create_and_sign_event(1, content.c_str(), tags.get(), secret_key.data(), 1700000000));
}

// Verification, full validation and the event ID hash the canonical text as
// it is written, so they need no memory at all: they succeed with every
// allocation refused.
TEST_F(AllocationFailure, EventChecksAllocateNothing) {
    json_ptr event = signed_event();
    ASSERT_NE(event, nullptr);
    char id[65];
    alloc_guard alloc(alloc_seams::both, 0);
    EXPECT_EQ(nostr_verify_event_signature(event.get()), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_event_compute_id(event.get(), id), NOSTR_SUCCESS);
    EXPECT_EQ(alloc.requests(), 0u);
}

// Creation: null for every failure, the caller's tags unchanged; once it
// succeeds, the event validates.
TEST_F(AllocationFailure, CreationGivesNull) {
    json_ptr tags(cJSON_Parse(R"([["e","aa","wss://r"],["p","bb"]])"));
    json_ptr original_tags(cJSON_Duplicate(tags.get(), 1));
    const std::string content(400, 'x');
    for (const cJSON *given_tags :
         {static_cast<const cJSON *>(tags.get()), static_cast<const cJSON *>(nullptr)}) {
        sweep({"create", -1, [&](alloc_guard &alloc, bool &kept) {
                   json_ptr event(nostr_create_and_sign_event(1, content.c_str(), given_tags,
                                                              secret_key.data(), 1700000000));
                   kept = cJSON_Compare(tags.get(), original_tags.get(), 1) != 0;
                   if (event == nullptr) return -1;
                   alloc.allow_all();
                   kept = kept && nostr_validate_event(event.get()) == NOSTR_SUCCESS;
                   return 0;
               }});
    }
}

// Start-up runs the secret paths once, so it allocates: each failure leaves the
// library stopped with the memory code, and a later start works.
TEST_F(AllocationFailure, StartUpGivesTheMemoryCodeAndLeavesNothingStarted) {
    sweep({"init", NOSTR_ERROR_MEMORY_FAILED, [](alloc_guard &, bool &kept) {
               nostr_cleanup();
               const int result = nostr_init();
               const bool started = nostr_ec_private_key_verify(secret_key.data()) == 0;
               kept = started == (result == NOSTR_SUCCESS);
               return result;
           }});
}

bool same(const bytes &a, const bytes &b) {
    return a == b;
}

// A byte function that writes out_len bytes, with its reference output and
// whether a failure promises to leave the output untouched.
alloc_case byte_case(const char *name, std::size_t out_len, bool untouched_on_failure,
                     std::function<int(unsigned char *)> fn) {
    bytes reference(out_len);
    EXPECT_EQ(fn(reference.data()), 0) << name;
    return {name, -1, [=](alloc_guard &, bool &kept) {
                bytes out(out_len, 0xa5);
                const int result = fn(out.data());
                if (result == 0)
                    kept = same(out, reference);
                else
                    kept = !untouched_on_failure || same(out, bytes(out_len, 0xa5));
                return result;
            }};
}

// HMAC, HKDF, PBKDF2, BIP-39 seeds, RFC 6979 and BIP-32: -1 for every failure.
TEST_F(AllocationFailure, UtilitiesGiveMinusOne) {
    const bytes key(100, 0x0b); // longer than a SHA-256 block, hashed first
    const bytes data(300, 0xcd);
    const bytes salt = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const bytes hash(32, 0x77);
    const char *mnemonic = "legal winner thank year wave sausage worth useful legal winner "
                           "thank year wave sausage worth useful legal winner thank year wave "
                           "sausage worth title";
    const bytes seed = test_support::from_hex("000102030405060708090a0b0c0d0e0f");
    const std::uint32_t path[] = {0x80000000u, 1, 0x80000002u};

    const std::vector<alloc_case> cases = {
        byte_case("hmac_sha256", 32, true,
                  [&](unsigned char *out) {
                      return nostr_hmac_sha256(key.data(), key.size(), data.data(), data.size(),
                                               out);
                  }),
        byte_case("hmac_sha512", 64, true,
                  [&](unsigned char *out) {
                      return nostr_hmac_sha512(key.data(), key.size(), data.data(), data.size(),
                                               out);
                  }),
        byte_case("hkdf_extract", 32, false,
                  [&](unsigned char *out) {
                      return nostr_hkdf_extract(salt.data(), salt.size(), key.data(), key.size(),
                                                out);
                  }),
        byte_case("hkdf_expand", 100, false,
                  [&](unsigned char *out) {
                      return nostr_hkdf_expand(key.data(), 32, data.data(), 20, out, 100);
                  }),
        byte_case("hkdf", 70, false,
                  [&](unsigned char *out) {
                      return nostr_hkdf(nullptr, 0, key.data(), key.size(), data.data(), 10, out,
                                        70);
                  }),
        byte_case("pbkdf2_hmac_sha512", 128, false,
                  [&](unsigned char *out) {
                      return nostr_pbkdf2_hmac_sha512(key.data(), key.size(), salt.data(),
                                                      salt.size(), 3, out, 128);
                  }),
        byte_case("bip39_mnemonic_to_seed", 64, false,
                  [&](unsigned char *out) {
                      return nostr_bip39_mnemonic_to_seed(mnemonic, "TREZOR", out, 64);
                  }),
        byte_case("rfc6979_generate_k", 32, true,
                  [&](unsigned char *out) {
                      return nostr_rfc6979_generate_k(secret_key.data(), hash.data(), out);
                  }),
        byte_case("bip32_key_from_seed", sizeof(nostr_bip32_key), false,
                  [&](unsigned char *out) {
                      nostr_bip32_key master{};
                      const int result =
                          nostr_bip32_key_from_seed(seed.data(), seed.size(), &master);
                      std::memcpy(out, &master, sizeof master);
                      return result;
                  }),
        byte_case("bip32_derive_path", sizeof(nostr_bip32_key), false,
                  [&](unsigned char *out) {
                      nostr_bip32_key master{};
                      nostr_bip32_key derived{};
                      // The master comes first; its own failures also count.
                      if (nostr_bip32_key_from_seed(seed.data(), seed.size(), &master) != 0)
                          return -1;
                      const int result =
                          nostr_bip32_derive_path(&master, path, std::size(path), &derived);
                      std::memcpy(out, &derived, sizeof derived);
                      return result;
                  }),
    };
    for (const alloc_case &c : cases) {
        SCOPED_TRACE(c.name);
        sweep(c);
    }
}

// Functions documented to allocate nothing make no request at all.
TEST_F(AllocationFailure, FunctionsWithoutWorkSpaceAllocateNothing) {
    json_ptr event = signed_event();
    ASSERT_NE(event, nullptr);
    cJSON_GetObjectItem(event.get(), "kind")->valuedouble = 1.5; // breaks a structure rule
    unsigned char out[216];
    unsigned char pubkey[32];
    unsigned char sig[64];
    char text[216];

    alloc_guard alloc(alloc_seams::both, 0);
    EXPECT_EQ(nostr_validate_event_structure(event.get()), NOSTR_ERROR_EVENT_INVALID_KIND);
    EXPECT_EQ(nostr_validate_event(event.get()), NOSTR_ERROR_EVENT_INVALID_KIND);
    EXPECT_EQ(nostr_hex_to_bytes("00ff", out, 2), 0);
    nostr_bytes_to_hex(out, 2, text);
    EXPECT_EQ(nostr_sha256(out, 2, out), 0);
    EXPECT_EQ(nostr_sha512(out, 2, out), 0);
    EXPECT_EQ(base64_encode(out, 3, text, sizeof text), 4u);
    EXPECT_EQ(base64_decode("QUJD", out), 3u);
    EXPECT_EQ(nostr_bip39_mnemonic_from_bytes(secret_key.data(), 32, text), 0);
    EXPECT_EQ(nostr_bip39_mnemonic_validate(text), 0);
    EXPECT_EQ(nostr_ec_public_key_from_private_key(secret_key.data(), pubkey), 0);
    EXPECT_EQ(nostr_schnorr_sign(secret_key.data(), secret_key.data(), sig), 0);
    EXPECT_EQ(ecdh_shared_secret(secret_key.data(), pubkey, out), 0);
    EXPECT_EQ(alloc.requests(), 0u);
}

// The subscription index: -3 for every failure, and a refused add or
// replacement leaves the index as it was.
TEST_F(AllocationFailure, SubscriptionsGiveMemoryFailedAndStayAsTheyWere) {
    const std::string key(64, 'a');
    json_ptr first(
        cJSON_Parse((R"([{"authors":[")" + key + R"("],"kinds":[1]},{"#t":["x","y"]}])").c_str()));
    json_ptr second(cJSON_Parse(R"([{"kinds":[7]},{"since":5},{"ids":[]}])"));
    json_ptr note(
        cJSON_Parse((R"({"pubkey":")" + key + R"(","kind":1,"tags":[["t","y"]]})").c_str()));
    json_ptr reaction(cJSON_Parse(R"({"kind":7,"created_at":1})"));
    auto count = [](nostr_subscriptions *index, const cJSON *event) {
        return nostr_subscriptions_match(
            index, event, [](void *, const char *, void *) { return 0; }, nullptr);
    };
    sweep({"subscriptions", NOSTR_ERROR_MEMORY_FAILED, [&](alloc_guard &alloc, bool &kept) {
               kept = true;
               nostr_subscriptions *index = nostr_subscriptions_create();
               if (index == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
               int rc = nostr_subscriptions_add(index, "s", first.get(), nullptr);
               if (rc == NOSTR_SUCCESS) {
                   rc = nostr_subscriptions_add(index, "s", second.get(), nullptr);
                   if (rc != NOSTR_SUCCESS) {
                       alloc.allow_all();
                       kept = count(index, note.get()) == 1 && count(index, reaction.get()) == 0 &&
                              nostr_subscriptions_count(index) == 1;
                   }
               } else {
                   alloc.allow_all();
                   kept = count(index, note.get()) == 0 && nostr_subscriptions_count(index) == 0;
               }
               if (rc == NOSTR_SUCCESS) {
                   rc = count(index, reaction.get());
                   if (rc >= 0) {
                       alloc.allow_all();
                       kept = rc == 1 && count(index, note.get()) == 0;
                       rc = NOSTR_SUCCESS;
                   }
               }
               nostr_subscriptions_destroy(index);
               return rc;
           }});
}

// Messages: a parse that runs out of memory inside cJSON reads as text that
// is not JSON (-40), one that runs out later as -3; building gives -3.
TEST_F(AllocationFailure, MessagesGiveMemoryFailed) {
    const std::string req = R"(["REQ","sub",{"kinds":[1],"#t":["a","b"]},{"search":"x"}])";
    sweep({"message parse and build", NOSTR_ERROR_MEMORY_FAILED, [&](alloc_guard &, bool &kept) {
               nostr_message m{};
               m.type = 77;
               int rc = nostr_message_parse(req.data(), req.size(), NOSTR_FROM_CLIENT, &m);
               kept = rc == NOSTR_SUCCESS || m.type == 77;
               if (rc == NOSTR_ERROR_MESSAGE_NOT_ARRAY) return NOSTR_ERROR_MEMORY_FAILED;
               if (rc != NOSTR_SUCCESS) return rc;
               char *text = nullptr;
               rc = nostr_message_build(&m, &text);
               // The built text is the compact text parsed.
               kept = rc == NOSTR_SUCCESS ? text != nullptr && text == req : text == nullptr;
               cJSON_free(text);
               nostr_message_release(&m);
               return rc;
           }});
}

// Mining and addresses: null for every failure.
TEST_F(AllocationFailure, MiningAndAddressesGiveNull) {
    sweep({"pow create", -1, [&](alloc_guard &alloc, bool &kept) {
               json_ptr event(nostr_pow_create_and_sign_event(1, "work", nullptr, secret_key.data(),
                                                              1700000000, 4, 1));
               kept = true;
               if (event == nullptr) return -1;
               alloc.allow_all();
               kept = nostr_pow_check(event.get(), 4, NOSTR_POW_REQUIRE_COMMITMENT) == 0;
               return 0;
           }});
    json_ptr addressable(cJSON_Parse(R"({"kind":30023,"pubkey":"pk","tags":[["d","post"]]})"));
    sweep({"address", -1, [&](alloc_guard &, bool &kept) {
               char *address = nostr_event_address(addressable.get());
               kept = address == nullptr || std::strcmp(address, "30023:pk:post") == 0;
               const int rc = address == nullptr ? -1 : 0;
               cJSON_free(address);
               return rc;
           }});
}

} // namespace
