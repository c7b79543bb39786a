// nostr.json documents, and the checks with the fetch done by a callback that
// hands back canned responses: no network at all.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

// The key of the example in NIP-05.
const std::string bob_key = "b0635d6a9851d3aed0cd6c495b282167acf761729078d975fc341b22650b07b9";
// Well formed but not bob's, for documents that name someone else and for checks that must end in
// a mismatch.
const std::string other_key = "2fa4b9ba71b6dab17c4723745bb7850dfdafcb6ae1a8642f76f9c64fa5f43436";

// Copies the strings in array order, so that a test can compare them with a vector. A null or
// empty array gives an empty result.
std::vector<std::string> strings(const cJSON *array) {
    std::vector<std::string> out;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        EXPECT_TRUE(cJSON_IsString(item));
        out.emplace_back(cJSON_GetStringValue(item));
    }
    return out;
}

// relays is the expected list. It stays empty where the document offers no usable relays, and also
// in the failing cases, where the test does not look at it.
struct document_case {
    const char *what;
    std::string body;
    int code;
    std::vector<std::string> relays{};
};

const std::string bob_document = R"({"names":{"bob":")" + bob_key + R"("},"relays":{")" + bob_key +
                                 R"(":["wss://relay.example.com","wss://relay2.example.com"]}})";

// Looks up "bob" in each body. A well-formed document without that name gives NAME_NOT_FOUND,
// while a fault in the structure gives JSON_PARSE_FAILED, even when the fault is in another name's
// entry. Relays of an unexpected shape do not spoil a good key here: they lead to an empty list or
// are skipped one by one.
TEST(Nip05Document, Table) {
    // bob_key in uppercase. Documents may use it, but the key handed back is still expected in
    // lowercase.
    const std::string upper_key =
        "B0635D6A9851D3AED0CD6C495B282167ACF761729078D975FC341B22650B07B9";
    // Some cases differ by one detail. "The key not hex" drops one digit and adds g, so the length
    // stays 64 and the digit itself must be refused. Repeating "names" is refused outright,
    // whereas repeating "bob" is refused when the keys differ and accepted when they differ just
    // in letter case.
    const document_case cases[] = {
        {"NIP-05 example with relays",
         bob_document,
         0,
         {"wss://relay.example.com", "wss://relay2.example.com"}},
        {"no relays", R"({"names":{"bob":")" + bob_key + R"("}})", 0},
        {"other names beside",
         R"({"names":{"alice":")" + other_key + R"(","bob":")" + bob_key + R"("}})", 0},
        {"white space around",
         " \r\n\t" + bob_document + "\n\n ",
         0,
         {"wss://relay.example.com", "wss://relay2.example.com"}},
        // Names are lowercase (NIP-05): "BoB" is another entry, not bob.
        {"name in another case only", R"({"names":{"BoB":")" + bob_key + R"("}})",
         NOSTR_ERROR_NIP05_NAME_NOT_FOUND},
        {"another case beside, with another key",
         R"({"names":{"Bob":")" + other_key + R"(","bob":")" + bob_key + R"("}})", 0},
        {"key in uppercase", R"({"names":{"bob":")" + upper_key + R"("}})", 0},
        {"relays under the key in uppercase, non-strings skipped",
         R"({"names":{"bob":")" + bob_key + R"("},"relays":{")" + upper_key +
             R"(":["wss://a",1,null,{"x":1},"wss://b"]}})",
         0,
         {"wss://a", "wss://b"}},
        {"relays of another shape",
         R"({"names":{"bob":")" + bob_key + R"("},"relays":["wss://a"]})", 0},
        {"relays not an array",
         R"({"names":{"bob":")" + bob_key + R"("},"relays":{")" + bob_key + R"(":"wss://a"}})", 0},
        {"another case beside, with the same key",
         R"({"names":{"bob":")" + bob_key + R"(","BOB":")" + upper_key + R"("}})", 0},
        {"name absent", R"({"names":{"alice":")" + other_key + R"("}})",
         NOSTR_ERROR_NIP05_NAME_NOT_FOUND},
        {"no names at all", R"({"names":{}})", NOSTR_ERROR_NIP05_NAME_NOT_FOUND},
        {"not JSON", "<html>Not here</html>", NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"empty body", "", NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"cut short", bob_document.substr(0, bob_document.size() - 1),
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"text after the document", bob_document + "x", NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"two documents", bob_document + bob_document, NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"NUL after the document", bob_document + std::string(1, '\0'),
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"an array", "[" + bob_document + "]", NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"a string", "\"" + bob_key + "\"", NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"names missing", R"({"bob":")" + bob_key + R"("})", NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"Names in another case", R"({"Names":{"bob":")" + bob_key + R"("}})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"names an array", R"({"names":[")" + bob_key + R"("]})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"names twice", R"({"names":{"bob":")" + bob_key + R"("},"names":{}})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"another name not a string", R"({"names":{"bob":")" + bob_key + R"(","al":1}})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"the key not a string", R"({"names":{"bob":["x"]}})", NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"the key in npub form",
         R"({"names":{"bob":"npub1kp346k5c28f6a5xdd3y4k2ppv7k0wctjjpudja0uxsdjyegtq7usn0qtf3"}})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"the key one digit short", R"({"names":{"bob":")" + bob_key.substr(1) + R"("}})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"the key not hex", R"({"names":{"bob":")" + bob_key.substr(1) + R"(g"}})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"two keys for the name",
         R"({"names":{"bob":")" + bob_key + R"(","bob":")" + other_key + R"("}})",
         NOSTR_ERROR_NIP05_JSON_PARSE_FAILED},
        {"the name twice with one key",
         R"({"names":{"bob":")" + bob_key + R"(","bob":")" + upper_key + R"("}})", 0},
    };
    for (const document_case &c : cases) {
        SCOPED_TRACE(c.what);
        char key[65];
        // z is not a hex digit and no terminator is set, so a failing call that writes a key here
        // shows up when all 65 bytes are compared.
        std::memset(key, 'z', sizeof key);
        cJSON *relays = reinterpret_cast<cJSON *>(&key); // any value that is not written
        // A marker that is compared and not followed: a failing call must leave the caller's
        // pointer as it was, so there is nothing to free.
        cJSON *const unset = relays;
        // The length is passed beside the pointer, so the body with a NUL after the document is
        // judged whole and does not end at the NUL.
        const int code =
            nostr_nip05_parse_response("bob", c.body.data(), c.body.size(), key, &relays);
        // An ASSERT, because after an unexpected code the lines below could take the marker for a
        // real array and try to free it.
        ASSERT_EQ(code, c.code);
        if (code != 0) {
            EXPECT_EQ(relays, unset);
            EXPECT_EQ(std::string(key, sizeof key), std::string(sizeof key, 'z'));
            continue;
        }
        // On success the array belongs to the caller; holding it here releases it even if an
        // ASSERT below returns early.
        const json_ptr owned(relays);
        EXPECT_EQ(std::string(key), bob_key);
        // A document without relays must still give an array, an empty one, and not null.
        ASSERT_TRUE(cJSON_IsArray(relays));
        EXPECT_EQ(strings(relays), c.relays);
        // Without relays wanted, the key alone.
        char key_only[65];
        EXPECT_EQ(
            nostr_nip05_parse_response("bob", c.body.data(), c.body.size(), key_only, nullptr), 0);
        EXPECT_STREQ(key_only, bob_key.c_str());
    }
}

TEST(Nip05Document, RefusedArguments) {
    char key[65];
    // The name asked for is lowercased, so "Bob" finds bob. Names inside the document are not: in
    // the table above, "BoB" alone is not found.
    EXPECT_EQ(
        nostr_nip05_parse_response("Bob", bob_document.data(), bob_document.size(), key, nullptr),
        0);
    EXPECT_EQ(
        nostr_nip05_parse_response("bob@x", bob_document.data(), bob_document.size(), key, nullptr),
        NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
    // An empty name is a bad identifier, while a null one is a bad argument; the two have
    // different codes.
    EXPECT_EQ(
        nostr_nip05_parse_response("", bob_document.data(), bob_document.size(), key, nullptr),
        NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
    EXPECT_EQ(
        nostr_nip05_parse_response(nullptr, bob_document.data(), bob_document.size(), key, nullptr),
        NOSTR_ERROR_INVALID_INPUT);
    // A null body with a length of 1 is a bad argument. With a length of 0 it counts as an empty
    // document and fails as JSON instead.
    EXPECT_EQ(nostr_nip05_parse_response("bob", nullptr, 1, key, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip05_parse_response("bob", nullptr, 0, key, nullptr),
              NOSTR_ERROR_NIP05_JSON_PARSE_FAILED);
    EXPECT_EQ(nostr_nip05_parse_response("bob", bob_document.data(), bob_document.size(), nullptr,
                                         nullptr),
              NOSTR_ERROR_INVALID_INPUT);
}

// ---- The callback form ----

// A canned response, delivered in pieces of a chosen size; records each call.
struct canned {
    int status = 200;
    std::string body;
    // Bytes per append. At 7, a body of 20 bytes arrives as 7, 7 and 6, so the library has to join
    // the pieces.
    std::size_t piece = 7;
    int calls = 0;
    std::string url{};
    // The options of the latest call. This is a shallow copy: ca_file keeps pointing at the
    // caller's string, which has to outlive the checks.
    nostr_nip05_options seen{};
    // One result per append, in order. Like calls, it grows over all lookups made with the same
    // object and is not reset.
    std::vector<int> append_results{};

    // Static, so that it can be passed as a plain C function pointer; user brings the object back.
    // A refused append does not stop it, and it still returns the canned status, so an error seen
    // by the caller must have been remembered by the library. An empty body makes no append at
    // all.
    static int fetch(void *user, const char *url, const nostr_nip05_options *options,
                     nostr_nip05_body *body) {
        auto &self = *static_cast<canned *>(user);
        ++self.calls;
        self.url = url;
        self.seen = *options;
        for (std::size_t at = 0; at < self.body.size(); at += self.piece) {
            const std::size_t n = std::min(self.piece, self.body.size() - at);
            self.append_results.push_back(nostr_nip05_body_append(body, self.body.data() + at, n));
        }
        return self.status;
    }
};

// The library insists on a key buffer, so own_key stands in for tests that look just at the return
// code.
int lookup(canned &response, const char *identifier = "Bob@Example.com:8443",
           const nostr_nip05_options *options = nullptr, char *key = nullptr,
           cJSON **relays = nullptr) {
    char own_key[65];
    return nostr_nip05_lookup_with_fetch(identifier, options, canned::fetch, &response,
                                         key != nullptr ? key : own_key, relays);
}

TEST(Nip05Fetch, LookupAndVerifyOnCannedResponses) {
    canned response{200, bob_document};
    char key[65];
    cJSON *relays = nullptr;
    ASSERT_EQ(lookup(response, "Bob@Example.com:8443", nullptr, key, &relays), NOSTR_SUCCESS);
    const json_ptr owned(relays);
    EXPECT_EQ(response.calls, 1);
    EXPECT_EQ(response.url, "https://example.com:8443/.well-known/nostr.json?name=bob");
    EXPECT_STREQ(key, bob_key.c_str());
    EXPECT_EQ(strings(relays),
              (std::vector<std::string>{"wss://relay.example.com", "wss://relay2.example.com"}));
    // The callback sees every limit resolved.
    EXPECT_EQ(response.seen.connect_timeout_ms, NOSTR_NIP05_DEFAULT_CONNECT_TIMEOUT_MS);
    EXPECT_EQ(response.seen.timeout_ms, NOSTR_NIP05_DEFAULT_TIMEOUT_MS);
    EXPECT_EQ(response.seen.max_response_bytes, NOSTR_NIP05_DEFAULT_MAX_RESPONSE_BYTES);
    EXPECT_EQ(response.seen.ca_file, nullptr);

    // A field left at zero asks for the default: with timeout_ms and ca_file set,
    // connect_timeout_ms still reaches the callback as the default value.
    nostr_nip05_options options{};
    options.timeout_ms = 1500;
    options.ca_file = "/some/ca.pem";
    ASSERT_EQ(lookup(response, "bob@example.com", &options), NOSTR_SUCCESS);
    EXPECT_EQ(response.seen.timeout_ms, 1500);
    EXPECT_EQ(response.seen.connect_timeout_ms, NOSTR_NIP05_DEFAULT_CONNECT_TIMEOUT_MS);
    EXPECT_STREQ(response.seen.ca_file, "/some/ca.pem");

    std::string upper = bob_key;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The expected key may be given in either letter case.
    for (const std::string &expected : {bob_key, upper}) {
        cJSON *verified_relays = nullptr;
        EXPECT_EQ(nostr_nip05_verify_with_fetch("bob@example.com", expected.c_str(), nullptr,
                                                canned::fetch, &response, &verified_relays),
                  NOSTR_SUCCESS);
        const json_ptr owned_verified(verified_relays);
        EXPECT_EQ(strings(verified_relays).size(), 2u);
    }
    // The document does hold relays for bob, yet a mismatch must not hand them out: the pointer
    // stays null and there is nothing to free.
    cJSON *untouched = nullptr;
    EXPECT_EQ(nostr_nip05_verify_with_fetch("bob@example.com", other_key.c_str(), nullptr,
                                            canned::fetch, &response, &untouched),
              NOSTR_ERROR_NIP05_PUBKEY_MISMATCH);
    EXPECT_EQ(untouched, nullptr);
    // With the name absent there is no key to compare, so the lookup's own error comes through and
    // not a mismatch.
    EXPECT_EQ(nostr_nip05_verify_with_fetch("alice@example.com", bob_key.c_str(), nullptr,
                                            canned::fetch, &response, nullptr),
              NOSTR_ERROR_NIP05_NAME_NOT_FOUND);
}

TEST(Nip05Fetch, StatusOtherThan200IsRefused) {
    // A good document does not help a response that is not a 200.
    for (int status : {301, 302, 307, 404, 500, 0, -1, 204, 201}) {
        SCOPED_TRACE(status);
        canned response{status, bob_document};
        EXPECT_EQ(lookup(response), NOSTR_ERROR_NIP05_HTTP_FAILED);
    }
    canned not_json{200, "<html></html>"};
    // A 200 with a bad body has a code of its own, so a caller can tell a failed request from a
    // bad document.
    EXPECT_EQ(lookup(not_json), NOSTR_ERROR_NIP05_JSON_PARSE_FAILED);
}

TEST(Nip05Fetch, SizeLimit) {
    const std::string body = bob_document;
    nostr_nip05_options options{};
    // The limit is inclusive: a body of exactly this many bytes passes, and each append succeeds.
    options.max_response_bytes = body.size();
    canned exact{200, body};
    EXPECT_EQ(lookup(exact, "bob@example.com", &options), NOSTR_SUCCESS);
    for (int r : exact.append_results)
        EXPECT_EQ(r, NOSTR_SUCCESS);

    options.max_response_bytes = body.size() - 1;
    canned over{200, body};
    EXPECT_EQ(lookup(over, "bob@example.com", &options), NOSTR_ERROR_NIP05_HTTP_FAILED);
    // With the limit one byte below the size, the pieces before the last still fit, so the last
    // append is the one that crosses it.
    EXPECT_EQ(over.append_results.back(), NOSTR_ERROR_NIP05_HTTP_FAILED);

    // A body at the default limit passes; one byte more does not, even when
    // the callback ignores the refusal and reports success.
    const std::string padded =
        bob_document +
        std::string(NOSTR_NIP05_DEFAULT_MAX_RESPONSE_BYTES - bob_document.size(), ' ');
    // Spaces after the document are allowed, as the table shows, so padding changes the size and
    // leaves the document valid.
    canned at_default{200, padded, 4096};
    EXPECT_EQ(lookup(at_default), NOSTR_SUCCESS);
    canned past_default{200, padded + " ", 4096};
    EXPECT_EQ(lookup(past_default), NOSTR_ERROR_NIP05_HTTP_FAILED);
}

TEST(Nip05Fetch, RefusalsComeBeforeAnyFetch) {
    // One object serves all the calls below, so the single count at the end proves that none of
    // them reached the callback.
    canned response{200, bob_document};
    EXPECT_EQ(lookup(response, "bob@exa mple.com"), NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
    EXPECT_EQ(lookup(response, "example.com"), NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
    nostr_nip05_options negative{};
    negative.timeout_ms = -1;
    EXPECT_EQ(lookup(response, "bob@example.com", &negative), NOSTR_ERROR_INVALID_INPUT);
    // Clearing the struct removes the bad timeout_ms, so that connect_timeout_ms is the only fault
    // in the next call.
    negative = {};
    negative.connect_timeout_ms = -5;
    EXPECT_EQ(lookup(response, "bob@example.com", &negative), NOSTR_ERROR_INVALID_INPUT);
    char key[65];
    EXPECT_EQ(
        nostr_nip05_lookup_with_fetch(nullptr, nullptr, canned::fetch, &response, key, nullptr),
        NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(
        nostr_nip05_lookup_with_fetch("bob@example.com", nullptr, nullptr, &response, key, nullptr),
        NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip05_lookup_with_fetch("bob@example.com", nullptr, canned::fetch, &response,
                                            nullptr, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    // In turn: empty, too short, npub form, 64 characters with a g in front, and 65 hex digits. An
    // expected key that is malformed is a bad argument and not a mismatch, which is why it can be
    // refused without a fetch.
    for (const char *bad_key :
         {"", "b0635d", "npub1kp346k5c28f6a5xdd3y4k2ppv7k0wctjjpudja0uxsdjy",
          "g0635d6a9851d3aed0cd6c495b282167acf761729078d975fc341b22650b07b9",
          "b0635d6a9851d3aed0cd6c495b282167acf761729078d975fc341b22650b07b9a"}) {
        SCOPED_TRACE(bad_key);
        EXPECT_EQ(nostr_nip05_verify_with_fetch("bob@example.com", bad_key, nullptr, canned::fetch,
                                                &response, nullptr),
                  NOSTR_ERROR_INVALID_INPUT);
    }
    EXPECT_EQ(nostr_nip05_verify_with_fetch("bob@example.com", nullptr, nullptr, canned::fetch,
                                            &response, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(response.calls, 0);
    EXPECT_EQ(nostr_nip05_body_append(nullptr, "x", 1), NOSTR_ERROR_INVALID_INPUT);
}

#if !NOSTR_WITH_CURL
// Without libcurl the library's own fetches are refused, after the checks that
// come before any request.
TEST(Nip05Fetch, NoNetworkInThisBuild) {
    char key[65];
    EXPECT_EQ(nostr_nip05_lookup("bob@example.com", nullptr, key, nullptr),
              NOSTR_ERROR_NETWORK_FAILED);
    EXPECT_EQ(nostr_nip05_verify("bob@example.com", bob_key.c_str(), nullptr, nullptr),
              NOSTR_ERROR_NETWORK_FAILED);
    EXPECT_EQ(nostr_nip05_lookup("bob@", nullptr, key, nullptr),
              NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
    EXPECT_EQ(nostr_nip05_verify("bob@example.com", "xyz", nullptr, nullptr),
              NOSTR_ERROR_INVALID_INPUT);
}
#endif

TEST(Nip05Fetch, BodyOutOfMemory) {
    // Built before the guard, so that setting up the response is not affected by it.
    canned response{200, bob_document};
    test_support::alloc_guard no_memory(test_support::alloc_seams::heap, 0);
    // The callback ignores the failed append and returns 200, so this code shows that the library
    // kept the memory error and did not go on to parse an incomplete body as JSON.
    EXPECT_EQ(lookup(response), NOSTR_ERROR_MEMORY_FAILED);
    EXPECT_EQ(response.append_results.front(), NOSTR_ERROR_MEMORY_FAILED);
}

// ---- C++ layer ----

TEST(Nip05Cpp, CallbackForms) {
    int calls = 0;
    auto fetch = [&](std::string_view url) {
        ++calls;
        EXPECT_EQ(url, "https://example.com/.well-known/nostr.json?name=bob");
        return nostr::http_response{200, bob_document};
    };
    const nostr::nip05_result found = nostr::nip05::lookup("bob@example.com", fetch);
    ASSERT_TRUE(found) << found.status.message();
    EXPECT_EQ(found.pubkey, bob_key);
    EXPECT_EQ(found.relays,
              (std::vector<std::string>{"wss://relay.example.com", "wss://relay2.example.com"}));

    std::string upper = bob_key;
    // One letter changed gives a key in mixed case, which must still match.
    upper[0] = 'B';
    const nostr::nip05_result verified = nostr::nip05::verify("bob@example.com", upper, fetch);
    ASSERT_TRUE(verified);
    // The result carries the lowercase key and not the caller's spelling.
    EXPECT_EQ(verified.pubkey, bob_key);
    EXPECT_EQ(nostr::nip05::verify("bob@example.com", other_key, fetch).status.code(),
              NOSTR_ERROR_NIP05_PUBKEY_MISMATCH);
    // One lookup and two verifies. The mismatch counts as well, since verify has to fetch before
    // it can compare.
    EXPECT_EQ(calls, 3);

    nostr::nip05::options small{};
    // Far below the size of the document, so the fetch succeeds but its body is refused, and the
    // result has no key.
    small.max_response_bytes = 10;
    const nostr::nip05_result over = nostr::nip05::lookup("bob@example.com", fetch, small);
    EXPECT_EQ(over.status.code(), NOSTR_ERROR_NIP05_HTTP_FAILED);
    EXPECT_TRUE(over.pubkey.empty());
    // The address has 15 characters, so a length of 16 takes in the NUL. Passed on as a C string
    // it would end at the NUL and look valid, so the C++ layer has to refuse it.
    EXPECT_EQ(nostr::nip05::lookup(std::string_view("bob@example.com\0", 16), fetch).status.code(),
              NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
    // One more than before: the lookup with the small limit did fetch, and the identifier with the
    // NUL did not.
    EXPECT_EQ(calls, 4);

    // An exception from the fetch comes back out once the C call is done.
    auto throwing = [](std::string_view) -> nostr::http_response {
        throw std::runtime_error("no network here");
    };
    // The fetch runs beneath a C function, and an exception should not unwind through C frames.
    // The caller must still get the original exception, not a status.
    EXPECT_THROW(nostr::nip05::lookup("bob@example.com", throwing), std::runtime_error);
}

} // namespace
