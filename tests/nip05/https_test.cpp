// The whole check through libcurl, against the HTTPS server of these tests on
// 127.0.0.1 with a certificate made for the run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "https_server.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nip05_test::https_server;
using nip05_test::reply;
using nip05_test::request;
using nostr::detail::json_ptr;

const std::string bob_key = "b0635d6a9851d3aed0cd6c495b282167acf761729078d975fc341b22650b07b9";
const std::string other_key = "2fa4b9ba71b6dab17c4723745bb7850dfdafcb6ae1a8642f76f9c64fa5f43436";
// The name _ maps to the other key, and relays are listed for bob's key only. The keys stand above
// because this string is built from them at start-up, in order of definition.
const std::string bob_document = R"({"names":{"bob":")" + bob_key + R"(","_":")" + other_key +
                                 R"("},"relays":{")" + bob_key +
                                 R"(":["wss://relay.example.com"]}})";

// A directory that holds the certificate of a PEM file under the name
// OpenSSL looks for (its subject's hash, ".0").
std::string hashed_directory(const std::string &pem) {
    std::FILE *f = std::fopen(pem.c_str(), "r");
    if (f == nullptr) return "";
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr) return "";
    char name[16];
    // Eight hex digits padded with zeros, then .0 for the first certificate with that hash:
    // 0x1a2b3c gives 001a2b3c.0. That is 10 characters and the NUL, so name has room.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    // Beside the file, named after it: other test processes make their own.
    const std::filesystem::path dir = pem + ".d";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(pem, dir / name, std::filesystem::copy_options::overwrite_existing);
    return dir.string();
}

// One server is shared by the whole suite and its request list keeps growing, so a test that
// counts requests compares with a count taken earlier in the same test and does not assume zero.
class Nip05Https : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A proxy named in the environment must not see the loopback requests.
        setenv("NO_PROXY", "*", 1);
        // answer runs on the server's connection threads and reads server_, which is set by the
        // time a lookup can arrive, since the tests learn the port from that object.
        server_ = new https_server(answer);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Replies chosen by the name asked for.
    static reply answer(const request &req) {
        if (req.name == "bob" || req.name == "_") return {200, bob_document, {"Set-Cookie: s=1"}};
        // A valid document that lists someone else, so the failure is a missing name and not bad
        // JSON.
        if (req.name == "carol") return {200, R"({"names":{"alice":")" + other_key + R"("}})"};
        if (req.name == "page") return {200, "<html><body>Welcome</body></html>"};
        // The body is a good document, so the status alone must make the lookup fail.
        if (req.name == "gone") return {404, bob_document};
        if (req.name == "moved")
            return {
                301,
                "",
                {"Location: https://" + server_->domain() + "/.well-known/nostr.json?name=bob"}};
        // 163 bytes of JSON and 4000 spaces make 4163 in all: over the 1024 limit used below, yet
        // still valid JSON because trailing white space is allowed.
        const std::string big_document = R"({"names":{"big":")" + bob_key + R"(","bigstream":")" +
                                         bob_key + R"("}})" + std::string(4000, ' ');
        if (req.name == "big") return {200, big_document};
        if (req.name == "bigstream") {
            reply r{200, big_document};
            r.send_length = false;
            return r;
        }
        return {500, ""};
    }

    static std::string id(const std::string &name) { return name + "@" + server_->domain(); }

    nostr_nip05_options trusted() const {
        nostr_nip05_options options{};
        // Points into the server's own path string, so the options are good until
        // TearDownTestSuite deletes the server.
        options.ca_file = server_->ca_file().c_str();
        options.timeout_ms = 5000;
        return options;
    }

    static https_server *server_;
};

https_server *Nip05Https::server_ = nullptr;

TEST_F(Nip05Https, GoodNameAndWhatWasAsked) {
    const nostr_nip05_options options = trusted();
    const std::size_t before = server_->requests().size();
    char key[65];
    cJSON *relays = nullptr;
    // The capital B checks that the name is lowercased before it is sent: the recorded request
    // below asks for bob.
    ASSERT_EQ(nostr_nip05_lookup(id("Bob").c_str(), &options, key, &relays), NOSTR_SUCCESS);
    // Takes ownership at once, so the array is freed even if a later ASSERT leaves the test early.
    const json_ptr owned(relays);
    EXPECT_STREQ(key, bob_key.c_str());
    ASSERT_EQ(cJSON_GetArraySize(relays), 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetArrayItem(relays, 0)), "wss://relay.example.com");
    EXPECT_EQ(nostr_nip05_verify(id("bob").c_str(), bob_key.c_str(), &options, nullptr),
              NOSTR_SUCCESS);
    EXPECT_EQ(nostr_nip05_lookup(id("_").c_str(), &options, key, nullptr), NOSTR_SUCCESS);
    EXPECT_STREQ(key, other_key.c_str());

    const std::vector<request> seen = server_->requests();
    // Two lookups and one verify make three requests. This has to be an ASSERT, since seen[before]
    // would be out of range if none had arrived.
    ASSERT_EQ(seen.size(), before + 3);
    const request &first = seen[before];
    EXPECT_EQ(first.line, "GET /.well-known/nostr.json?name=bob HTTP/1.1");
    EXPECT_EQ(first.headers.at("host"), server_->domain());
    EXPECT_EQ(first.headers.at("user-agent"), "libnostr/" NOSTR_VERSION_STRING);
    // The cookie set by the first reply is not sent back.
    for (std::size_t i = before; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].headers.count("cookie"), 0u);
        EXPECT_EQ(seen[i].headers.count("accept-encoding"), 0u);
    }
}

// A lookup's code and the detail text it left in options.
struct outcome {
    int code;
    std::string detail;
};

// Fills the buffer with z first, so a NUL found in it afterwards must have been written by the
// library, on success as well as on failure. options comes by value, so the pointer to the local
// buffer never reaches the caller's struct. A failed lookup must leave key as it was.
outcome lookup(const std::string &identifier, nostr_nip05_options options) {
    char detail[NOSTR_NIP05_DETAIL_SIZE];
    std::memset(detail, 'z', sizeof detail);
    options.detail = detail;
    options.detail_size = sizeof detail;
    char key[65] = "untouched";
    const int code = nostr_nip05_lookup(identifier.c_str(), &options, key, nullptr);
    if (code != NOSTR_SUCCESS) {
        EXPECT_STREQ(key, "untouched");
    }
    EXPECT_NE(std::memchr(detail, '\0', sizeof detail), nullptr);
    return {code, detail};
}

TEST_F(Nip05Https, EveryFailureHasItsCodeAndSaysWhichItWas) {
    const nostr_nip05_options options = trusted();
    nostr_nip05_options small = options;
    small.max_response_bytes = 1024;
    // detail is the expected start of the message, not all of it; an empty one demands an empty
    // message.
    struct failure {
        const char *name;
        const nostr_nip05_options *options;
        int code;
        std::string detail;
    };
    const failure failures[] = {
        {"carol", &options, NOSTR_ERROR_NIP05_NAME_NOT_FOUND, "\"carol\" is not listed"},
        {"page", &options, NOSTR_ERROR_NIP05_JSON_PARSE_FAILED, "the body is not one JSON object"},
        {"gone", &options, NOSTR_ERROR_NIP05_HTTP_FAILED, "HTTP status 404"},
        {"moved", &options, NOSTR_ERROR_NIP05_HTTP_FAILED,
         "HTTP status 301, a redirect to https://" + server_->domain() +
             "/.well-known/nostr.json?name=bob (redirects are not followed)"},
        // Refused from Content-Length, then counted while it arrives.
        {"big", &small, NOSTR_ERROR_NIP05_HTTP_FAILED, "the response is larger than "},
        {"bigstream", &small, NOSTR_ERROR_NIP05_HTTP_FAILED,
         "the response is larger than 1024 bytes"},
        {"big", &options, NOSTR_SUCCESS, ""}, // under the default limit
        {"bigstream", &options, NOSTR_SUCCESS, ""},
    };
    for (const failure &f : failures) {
        SCOPED_TRACE(f.name);
        const std::size_t before = server_->requests().size();
        const outcome got = lookup(id(f.name), *f.options);
        EXPECT_EQ(got.code, f.code);
        if (f.detail.empty())
            EXPECT_EQ(got.detail, "");
        else
            EXPECT_EQ(got.detail.rfind(f.detail, 0), 0u) << got.detail;
        // One request each: the redirect is not followed.
        EXPECT_EQ(server_->requests().size(), before + 1);
    }
    // The name is found but lists bob_key, so this is a mismatch and not a missing name.
    EXPECT_EQ(nostr_nip05_verify(id("bob").c_str(), other_key.c_str(), &options, nullptr),
              NOSTR_ERROR_NIP05_PUBKEY_MISMATCH);
    // A detail buffer of one byte gets the NUL; a short one a cut text.
    char tiny[8];
    nostr_nip05_options cut = options;
    cut.detail = tiny;
    // Eight bytes hold seven characters and the NUL, so HTTP status 404 is cut to HTTP st.
    cut.detail_size = sizeof tiny;
    char key[65];
    EXPECT_EQ(nostr_nip05_lookup(id("gone").c_str(), &cut, key, nullptr),
              NOSTR_ERROR_NIP05_HTTP_FAILED);
    EXPECT_STREQ(tiny, "HTTP st");
}

TEST_F(Nip05Https, CertificatesAreVerified) {
    // The server records a request only after a finished handshake, so an unchanged count at the
    // end shows that no name was sent over the rejected connections.
    const std::size_t before = server_->requests().size();
    // A certificate from an authority the client was not told to trust.
    nip05_test::authority_file stranger;
    nostr_nip05_options options = trusted();
    options.ca_file = stranger.path().c_str();
    outcome got = lookup(id("bob"), options);
    EXPECT_EQ(got.code, NOSTR_ERROR_NIP05_HTTP_FAILED);
    EXPECT_EQ(got.detail.rfind("certificate not trusted: ", 0), 0u) << got.detail;
    // The system's authorities do not know the test's either.
    options.ca_file = nullptr;
    got = lookup(id("bob"), options);
    EXPECT_EQ(got.code, NOSTR_ERROR_NIP05_HTTP_FAILED);
    EXPECT_EQ(got.detail.rfind("certificate not trusted: ", 0), 0u) << got.detail;
    EXPECT_EQ(server_->requests().size(), before);
}

// As for wss://, SSL_CERT_FILE and SSL_CERT_DIR name what to trust in place
// of the system's store, unless ca_file is given.
TEST_F(Nip05Https, TrustFromTheEnvironment) {
    nostr_nip05_options options = trusted();
    options.ca_file = nullptr;
    nip05_test::authority_file stranger;
    const std::string dir = hashed_directory(server_->ca_file());
    // The last row puts the right authority in the environment and a wrong one in ca_file, so it
    // fails only if ca_file wins. stranger outlives the loop, which keeps its c_str() pointer
    // valid.
    struct {
        const char *variable;
        std::string value;
        const char *ca_file;
        int code;
    } cases[] = {
        {"SSL_CERT_FILE", server_->ca_file(), nullptr, NOSTR_SUCCESS},
        {"SSL_CERT_DIR", dir, nullptr, NOSTR_SUCCESS},
        {"SSL_CERT_FILE", stranger.path(), nullptr, NOSTR_ERROR_NIP05_HTTP_FAILED},
        // ca_file stands before the environment.
        {"SSL_CERT_FILE", server_->ca_file(), stranger.path().c_str(),
         NOSTR_ERROR_NIP05_HTTP_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value.c_str(), 1);
        options.ca_file = c.ca_file;
        EXPECT_EQ(lookup(id("bob"), options).code, c.code);
        // The variable is process-wide, so it is cleared before the next row and the tests that
        // follow. The EXPECT above does not return on a mismatch, so this line is still reached.
        unsetenv(c.variable);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Nip05Https, ServerThatNeverAnswersTimesOut) {
    nip05_test::silent_server silent;
    const std::string identifier = "bob@" + silent.domain();
    // The TLS handshake never ends: either limit cuts it after a second.
    const struct {
        const char *what;
        // In the first row the 1000 ms total ends the lookup. In the second the total of 20000 ms
        // lies far beyond the 4-second bound below, so passing means the connection limit ended
        // it.
        long connect_timeout_ms;
        long timeout_ms;
    } limits[] = {{"whole request", 0, 1000}, {"connection", 1000, 20000}};
    for (const auto &limit : limits) {
        SCOPED_TRACE(limit.what);
        nostr_nip05_options options = trusted();
        options.connect_timeout_ms = limit.connect_timeout_ms;
        options.timeout_ms = limit.timeout_ms;
        const auto start = std::chrono::steady_clock::now();
        const outcome got = lookup(identifier, options);
        EXPECT_EQ(got.code, NOSTR_ERROR_NIP05_HTTP_FAILED);
        EXPECT_EQ(got.detail.rfind("timed out: ", 0), 0u) << got.detail;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // 900 ms leaves room for a timer that fires slightly early; the upper bound allows for a
        // slow machine while staying well under 20 seconds.
        EXPECT_GE(elapsed, std::chrono::milliseconds(900));
        EXPECT_LT(elapsed, std::chrono::seconds(4));
    }
}

TEST_F(Nip05Https, NoOneListening) {
    // A port that was just free: the connection is refused at once.
    std::uint16_t port = 0;
    {
        // The probe gets a free port from the kernel and gives it back at the closing brace,
        // before the lookup.
        nip05_test::silent_server probe;
        port = static_cast<std::uint16_t>(std::stoi(probe.domain().substr(10)));
    }
    const std::string identifier = "bob@127.0.0.1:" + std::to_string(port);
    const outcome got = lookup(identifier, trusted());
    EXPECT_EQ(got.code, NOSTR_ERROR_NIP05_HTTP_FAILED);
    EXPECT_EQ(got.detail.rfind("cannot connect: ", 0), 0u) << got.detail;
}

TEST_F(Nip05Https, ManyLookupsAtOnce) {
    // One options struct serves all the threads. It names no detail buffer, which they would
    // otherwise all write into.
    const nostr_nip05_options options = trusted();
    constexpr int threads = 8;
    constexpr int each = 4;
    // Each thread writes only its own element, so no lock is needed; the main thread reads them
    // after the joins.
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                // Thread 0 asks for bob, carol, bob, carol and thread 1 the reverse, so successes
                // and failures are mixed and a result that leaked between lookups could show.
                const bool good = (t + i) % 2 == 0;
                const int code = nostr_nip05_verify(id(good ? "bob" : "carol").c_str(),
                                                    bob_key.c_str(), &options, nullptr);
                if (code != (good ? NOSTR_SUCCESS : NOSTR_ERROR_NIP05_NAME_NOT_FOUND))
                    ++failures[t];
            }
        });
    for (std::thread &w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(Nip05Https, CppLayer) {
    nostr::nip05::options options = trusted(); // not const: still the libcurl form
    const nostr::nip05_result found = nostr::nip05::lookup(id("bob"), options);
    ASSERT_TRUE(found) << found.status.message();
    EXPECT_EQ(found.pubkey, bob_key);
    EXPECT_EQ(found.relays, std::vector<std::string>{"wss://relay.example.com"});
    EXPECT_TRUE(nostr::nip05::verify(id("bob"), bob_key, options));
    const nostr::nip05_result other = nostr::nip05::verify(id("bob"), other_key, options);
    EXPECT_EQ(other.status.code(), NOSTR_ERROR_NIP05_PUBKEY_MISMATCH);
    // The message names the key that the document lists, not the one that was passed in.
    EXPECT_EQ(other.detail, "\"bob\" lists another key, " + bob_key);
    EXPECT_EQ(nostr::nip05::lookup(id("gone"), options).detail, "HTTP status 404");
    // Looked at after the later failures: the earlier result keeps its own empty detail.
    EXPECT_EQ(found.detail, "");
}

} // namespace
