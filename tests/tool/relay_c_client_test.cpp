// The C client API (nostr_client.h): its refusals, and its round trips
// against relays on 127.0.0.1, driven from the plain C of relay_c_client.c.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "relay_c_client.h"
#include "tool_runner.hpp"

namespace {

using tool_test::scratch_dir;

// Runs the two C scenarios and expects 0 from each, then gives the client and NIP-46 calls bad
// arguments and checks the error codes. Output pointers are preset to a marker value, so a refused
// call that writes to one is noticed. Valid calls go to a loopback port where no relay is
// expected, which shows how an unreachable relay is reported: through later updates for the plain
// client, and as the return value for a NIP-46 connect. Each test calls nostr_init before anything
// else.
TEST(ClientApi, RoundTripReconnectAndDeduplication) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    scratch_dir dir;
    const char *why = "";
    // The temporary path strings live until the call returns. The message is streamed only after a
    // failed comparison, so it shows what the failing step stored in why.
    EXPECT_EQ(c_client_round_trip(dir.path("a").c_str(), dir.path("b").c_str(), &why), 0) << why;
}

TEST(ClientApi, AuthWhenTheRelayRequiresIt) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    scratch_dir dir;
    const char *why = "";
    EXPECT_EQ(c_client_auth(dir.path("db").c_str(), &why), 0) << why;
}

TEST(ClientApi, RefusalsWriteNothing) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    // The test counts on nothing listening on this port.
    const char *url = "ws://127.0.0.1:1";
    const unsigned char zero[32] = {};
    const unsigned char key[32] = {1};
    // An address that is only compared and never dereferenced. NULL would not do as a marker,
    // since a call that cleared its output would go unnoticed.
    auto *const sentinel = reinterpret_cast<nostr_client *>(0x1);
    struct made_case {
        const char *name;
        const char *const *urls;
        size_t count;
        nostr_client_options options;
        bool null_out;
    };
    const char *const urls[] = {url};
    // A valid array whose one entry is NULL, as distinct from a NULL array.
    const char *const null_url[] = {nullptr};
    // A lambda without captures converts to the plain function pointer that the C API takes.
    nostr_client_sign_fn sign = [](void *, int, const char *, const cJSON *, cJSON **) {
        return 0;
    };
    // Starts from zeroed options and applies one change, so each row below is refused for the
    // reason in its name.
    auto with = [](auto set) {
        nostr_client_options o{};
        set(o);
        return o;
    };
    const made_case made[] = {
        {"NULL URLs", nullptr, 1, {}, false},
        {"a NULL URL", null_url, 1, {}, false},
        {"NULL out", urls, 1, {}, true},
        {"negative retry", urls, 1, with([](auto &o) { o.retry_first_ms = -1; }), false},
        {"negative connect time", urls, 1, with([](auto &o) { o.connect_timeout_ms = -5; }), false},
        {"key and function", urls, 1, with([&](auto &o) {
             // Either of these alone is a valid setting; the refusal is for having both.
             o.auth_private_key = key;
             o.auth_sign = sign;
         }),
         false},
        {"zero key", urls, 1, with([&](auto &o) { o.auth_private_key = zero; }), false},
    };
    for (const made_case &c : made) {
        nostr_client *out = sentinel;
        EXPECT_EQ(nostr_client_new(c.urls, c.count, &c.options, c.null_out ? nullptr : &out),
                  NOSTR_ERROR_INVALID_INPUT)
            << c.name;
        EXPECT_EQ(out, sentinel) << c.name;
    }

    nostr_client *client = nullptr;
    // Creation succeeds although the relay cannot be reached, so a connection failure has to show
    // up later as an update. NULL options are accepted.
    ASSERT_EQ(nostr_client_new(urls, 1, nullptr, &client), NOSTR_SUCCESS);
    EXPECT_EQ(nostr_client_relay_count(client), 1u);
    EXPECT_STREQ(nostr_client_relay_url(client, 0), url);
    EXPECT_EQ(nostr_client_relay_url(client, 1), nullptr);
    // Each text is tried both as a filter and as an event, with the code expected from each call.
    struct text_case {
        const char *text;
        int subscribe, publish;
    };
    const std::string id(64, 'a');
    // There is no signature, and the ID is just 64 letters, yet publishing is expected to succeed:
    // the client does not verify an event before taking it.
    const std::string event = R"({"id":")" + id + R"(","kind":1})";
    // An object with an unknown member such as "id" still passes as a filter, while a known member
    // of the wrong type, a text after the object or an empty array does not.
    const text_case texts[] = {
        {"", NOSTR_ERROR_MESSAGE_BAD_FILTER, NOSTR_ERROR_INVALID_INPUT},
        {"[]", NOSTR_ERROR_MESSAGE_BAD_FILTER, NOSTR_ERROR_INVALID_INPUT},
        {R"([{"kinds":"x"}])", NOSTR_ERROR_MESSAGE_BAD_FILTER, NOSTR_ERROR_INVALID_INPUT},
        {R"({"kinds":[1]} junk)", NOSTR_ERROR_MESSAGE_BAD_FILTER, NOSTR_ERROR_INVALID_INPUT},
        {R"([{"limit":"x"}])", NOSTR_ERROR_MESSAGE_BAD_FILTER, NOSTR_ERROR_INVALID_INPUT},
        {R"({"id":"AB"})", NOSTR_SUCCESS, NOSTR_ERROR_INVALID_INPUT},
        {event.c_str(), NOSTR_SUCCESS, NOSTR_SUCCESS},
        {R"({"kinds":[1]})", NOSTR_SUCCESS, NOSTR_ERROR_INVALID_INPUT},
    };
    // The last three rows all subscribe as "s", so using an ID again must not be an error.
    for (const text_case &c : texts) {
        EXPECT_EQ(nostr_client_subscribe(client, "s", c.text, std::strlen(c.text), 100),
                  c.subscribe)
            << c.text;
        EXPECT_EQ(nostr_client_publish(client, c.text, std::strlen(c.text), 100), c.publish)
            << c.text;
    }
    // One character over the limit of 64; the empty ID below is the other end of the range.
    const std::string long_id(65, 's');
    EXPECT_EQ(nostr_client_subscribe(client, long_id.c_str(), "{}", 2, 100),
              NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID);
    EXPECT_EQ(nostr_client_subscribe(client, "", "{}", 2, 100),
              NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID);
    EXPECT_EQ(nostr_client_subscribe(nullptr, "s", "{}", 2, 100), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_client_subscribe(client, nullptr, "{}", 2, 100), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_client_subscribe(client, "s", nullptr, 2, 100), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_client_publish(client, nullptr, 2, 100), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_client_unsubscribe(client, "never"), NOSTR_ERROR_INVALID_INPUT);
    // Must be set to a real pointer or NULL before a call that succeeds, which the loop below
    // does.
    nostr_client_update *update = reinterpret_cast<nostr_client_update *>(0x1);
    EXPECT_EQ(nostr_client_next(nullptr, 0, &update), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_client_next(client, 0, nullptr), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(update, reinterpret_cast<nostr_client_update *>(0x1));

    // The unreachable relay: its subscription and its event each fail in time.
    bool failed = false, unanswered = false;
    // The two failures may come in either order and among other updates, so each flag keeps its
    // value once set. The loop stops when both are seen, or after 100 updates.
    for (int i = 0; i < 100 && !(failed && unanswered); ++i) {
        update = nullptr;
        ASSERT_EQ(nostr_client_next(client, 3000, &update), NOSTR_SUCCESS);
        // The type is tested first, so the text is read only for an update of the expected type.
        failed |= update->type == NOSTR_CLIENT_FAILED &&
                  update->code == NOSTR_ERROR_NETWORK_FAILED &&
                  std::string(update->text) == "cannot connect";
        // Comparing with a std::string compares the characters, not the addresses.
        unanswered |= update->type == NOSTR_CLIENT_UNANSWERED && update->event_id == id;
        nostr_client_update_free(update);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(unanswered);
    nostr_client_free(client);
    // Freeing NULL must do nothing; the cleanup in relay_c_client.c relies on that after an early
    // failure.
    nostr_client_free(nullptr);
    nostr_client_update_free(nullptr);
}

} // namespace

namespace {

TEST(Nip46ClientApi, RefusalsWriteNothing) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS);
    const unsigned char key[32] = {1};
    const unsigned char zero[32] = {};
    // Writable arrays, because the relay list in the struct is not const.
    char relay[] = "ws://127.0.0.1:1";
    char *relays[] = {relay};
    nostr_nip46_uri bunker{};
    bunker.type = NOSTR_NIP46_BUNKER;
    bunker.relays = relays;
    bunker.relay_count = 1;
    // The copies are shallow: all three texts share one relay list, which has to outlive them.
    nostr_nip46_uri connect_text = bunker;
    connect_text.type = NOSTR_NIP46_NOSTRCONNECT;
    nostr_nip46_uri no_relay = bunker;
    no_relay.relay_count = 0;
    nostr_nip46_client_options negative{};
    negative.timeout_ms = -1;
    nostr_nip46_client_options both{};
    both.relay.auth_private_key = key;
    both.relay.auth_sign = [](void *, int, const char *, const cJSON *, cJSON **) { return 0; };
    // A NULL options pointer stands for the defaults, so those rows fail because of the key or the
    // text alone.
    struct refusal {
        const char *name;
        const unsigned char *key;
        const nostr_nip46_uri *uri;
        const nostr_nip46_client_options *options;
        int code;
    };
    const refusal refusals[] = {
        {"NULL key", nullptr, &bunker, nullptr, NOSTR_ERROR_INVALID_INPUT},
        {"zero key", zero, &bunker, nullptr, NOSTR_ERROR_INVALID_INPUT},
        {"NULL text", key, nullptr, nullptr, NOSTR_ERROR_INVALID_INPUT},
        {"nostrconnect text", key, &connect_text, nullptr, NOSTR_ERROR_INVALID_INPUT},
        {"no relay", key, &no_relay, nullptr, NOSTR_ERROR_INVALID_INPUT},
        {"negative time-out", key, &bunker, &negative, NOSTR_ERROR_INVALID_INPUT},
        {"key and signing function", key, &bunker, &both, NOSTR_ERROR_INVALID_INPUT},
    };
    auto *const sentinel = reinterpret_cast<nostr_nip46_client *>(0x1);
    for (const refusal &r : refusals) {
        nostr_nip46_client *out = sentinel;
        char *why = nullptr;
        EXPECT_EQ(nostr_nip46_client_connect(r.key, r.uri, nullptr, r.options, &out, &why), r.code)
            << r.name;
        EXPECT_EQ(out, sentinel) << r.name;
        // An argument refusal is told by its code alone and leaves no message behind.
        EXPECT_EQ(why, nullptr) << r.name;
    }
    nostr_nip46_client *out = sentinel;
    // Accepting needs a nostrconnect text, the reverse of connecting, so here it is the bunker
    // text that has the wrong type.
    EXPECT_EQ(nostr_nip46_client_accept(key, &bunker, nullptr, nullptr, nullptr, &out),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip46_client_accept(key, &connect_text, nullptr, nullptr, nullptr, &out),
              NOSTR_ERROR_INVALID_INPUT)
        << "a nostrconnect text without a secret";
    EXPECT_EQ(out, sentinel);
    // An unreachable relay: no session.
    nostr_nip46_client_options quick{};
    // Keeps the wait for the unreachable relay short.
    quick.timeout_ms = 300;
    // These arguments are valid, so the failure comes from the network. The last argument may be
    // NULL when no message is wanted.
    EXPECT_EQ(nostr_nip46_client_connect(key, &bunker, nullptr, &quick, &out, nullptr),
              NOSTR_ERROR_NETWORK_FAILED);
    EXPECT_EQ(out, sentinel);
    char *text = nullptr;
    EXPECT_EQ(nostr_nip46_client_call(nullptr, "ping", nullptr, 0, &text),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip46_client_ping(nullptr), NOSTR_ERROR_INVALID_INPUT);
    // Without a client the getters give harmless values: zero, and an empty string instead of
    // NULL.
    EXPECT_EQ(nostr_nip46_client_unknown_answers(nullptr), 0u);
    EXPECT_STREQ(nostr_nip46_client_last_error(nullptr), "");
    nostr_nip46_client_free(nullptr);
    nostr_nip46_client_free_text(nullptr);
}

} // namespace
