// What a public relay refuses although the event is valid: AUTH events sent as
// EVENT, events past their NIP-40 expiration, NIP-70 protected events from
// anyone but their authenticated author, events their author deleted; and
// what an operator's write-policy plugin decides.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nostr/nostr.hpp"
#include "nostr/relay_client.hpp"
#include "test_support.hpp"

namespace {

using namespace tool_test;

// The index is not range-checked, so a caller passes a real vector number; -1, which reader()
// takes for "not authenticated", must not get here.
std::vector<unsigned char> secret_of(int which) {
    return test_support::from_hex(nip06_vectors()[static_cast<std::size_t>(which)].private_key);
}

// Builds the event as a client would: decode the key, collect the tags, sign with the current
// time, then print as one line of JSON ready to be placed in an EVENT or AUTH message.
std::string signed_event(int which, int kind, const std::string &content,
                         const std::vector<std::vector<std::string>> &tags = {}) {
    // The bytes stay in a named vector because the span on the next line refers to them by address
    // and length.
    const std::vector<unsigned char> secret = secret_of(which);
    const std::optional<nostr::signer> key = nostr::signer::from(nostr::span32(secret.data(), 32));
    EXPECT_TRUE(key);
    nostr::tag_builder builder;
    // The views point into the strings of the caller's tags, which live until this function
    // returns.
    for (const auto &t : tags)
        builder.add(std::vector<std::string_view>(t.begin(), t.end()));
    std::optional<nostr::event> e = key->create_event(kind, content, builder, std::time(nullptr));
    EXPECT_TRUE(e);
    // The duplicate is deep (the 1), so the JSON wrapper prints a tree of its own and not the one
    // the event holds. The text is copied into the returned string before the temporary wrapper
    // goes away.
    return std::string(nostr::json{cJSON_Duplicate(e->get(), 1)}.print_unformatted().view());
}

// The event must have a string id, since a std::string cannot be made from a null pointer. The id
// is copied out before the temporary parsed tree is freed.
std::string id_of(const std::string &event) {
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(event).get(), "id"));
}

// The OK for an event: accepted, and the reason's prefix up to its colon.
std::pair<bool, std::string> publish(nostr::websocket &ws, const std::string &event) {
    EXPECT_TRUE(ws.send("[\"EVENT\"," + event + "]", std::chrono::seconds(5)));
    // The relay sends its AUTH challenge on connecting, so on a new connection that may arrive
    // ahead of the OK; it is skipped here and the next message is taken as the answer.
    for (;;) {
        const nostr::message m =
            nostr::message::parse(ws.receive(std::chrono::seconds(5)).text, nostr::sender::relay);
        if (m.type() == nostr::message_type::auth) continue;
        // This has to be an EXPECT: a gtest ASSERT returns without a value and does not compile in
        // a function that returns one.
        EXPECT_EQ(m.type(), nostr::message_type::ok);
        // A reason without a known prefix gives null, which becomes the empty string the accepted
        // cases compare with.
        const char *prefix = nostr_reason_prefix(static_cast<int>(m.reason()));
        return {m.accepted(), prefix != nullptr ? prefix : ""};
    }
}

// The ids a REQ for these ids gets back before EOSE.
std::vector<std::string> stored(nostr::websocket &ws, const std::vector<std::string> &ids) {
    // Ids a and b become "a","b" with the comma before the second; with no ids the filter holds an
    // empty array.
    std::string list;
    for (const std::string &id : ids)
        list += (list.empty() ? "\"" : ",\"") + id + "\"";
    EXPECT_TRUE(ws.send(R"(["REQ","q",{"ids":[)" + list + "]}]", std::chrono::seconds(5)));
    std::vector<std::string> out;
    for (;;) {
        const nostr::message m =
            nostr::message::parse(ws.receive(std::chrono::seconds(5)).text, nostr::sender::relay);
        if (m.type() == nostr::message_type::event)
            out.push_back(id_of(std::string(
                nostr::json{cJSON_Duplicate(m.event(), 1)}.print_unformatted().view())));
        // EOSE ends the loop, but so does a CLOSED, so a refused REQ looks the same as one that
        // found nothing.
        if (m.type() != nostr::message_type::event && m.type() != nostr::message_type::auth) break;
    }
    // Closing frees the id "q" for the next call. It also keeps later events from arriving on this
    // subscription, where publish() would read one in place of its OK.
    EXPECT_TRUE(ws.send(R"(["CLOSE","q"])", std::chrono::seconds(5)));
    return out;
}

// Each case is checked twice: by the OK the publisher gets, and by asking for the id afterwards,
// so an event that was refused and stored anyway would be caught.
TEST(RelayRules, ValidEventsARelayStillRefuses) {
    embedded_relay relay;
    auto ws = nostr::websocket::connect(relay.url(), std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    // Ten seconds back and an hour ahead keep both cases clear of the moment of expiry, however
    // slowly the test runs.
    const std::string past = std::to_string(std::time(nullptr) - 10);
    const std::string later = std::to_string(std::time(nullptr) + 3600);
    const struct {
        const char *name;
        std::string event;
        bool accepted;
        const char *prefix;
    } cases[] = {
        {"expired", signed_event(0, 1, "gone", {{"expiration", past}}), false, "invalid"},
        {"expiring later", signed_event(0, 1, "kept", {{"expiration", later}}), true, ""},
        {"an AUTH event", signed_event(0, 22242, "", {{"challenge", "x"}}), false, "invalid"},
        {"protected, not authenticated", signed_event(0, 1, "mine", {{"-"}}), false,
         "auth-required"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [accepted, prefix] = publish(*ws, c.event);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(stored(*ws, {id_of(c.event)}).size(), c.accepted ? 1u : 0u);
    }
}

TEST(RelayRules, ProtectedEventsOnlyFromTheirAuthenticatedAuthor) {
    embedded_relay relay;
    auto ws = nostr::websocket::connect(relay.url(), std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    // The challenge is read by hand, since publish() throws AUTH messages away and its text is
    // needed for the answer.
    const nostr::message hello =
        nostr::message::parse(ws->receive(std::chrono::seconds(5)).text, nostr::sender::relay);
    ASSERT_EQ(hello.type(), nostr::message_type::auth);
    // The answer is a kind 22242 event that repeats the relay's URL and the challenge, signed by
    // key 0; this ties the login to this relay and this connection.
    const std::string auth = signed_event(
        0, 22242, "", {{"relay", relay.url()}, {"challenge", std::string(hello.text())}});
    ASSERT_TRUE(ws->send("[\"AUTH\"," + auth + "]", std::chrono::seconds(5)));
    // The relay answers AUTH with an OK as well. It must be read here, or the next publish() would
    // take it for the answer to its own event.
    const nostr::message ok =
        nostr::message::parse(ws->receive(std::chrono::seconds(5)).text, nostr::sender::relay);
    ASSERT_TRUE(ok.accepted()) << ok.text();
    EXPECT_EQ(publish(*ws, signed_event(0, 1, "mine", {{"-"}})),
              std::make_pair(true, std::string()));
    // The connection is logged in as key 0 but the event is signed by key 1, so the prefix is
    // "restricted". Without any login, the previous test gets "auth-required" for a protected
    // event.
    EXPECT_EQ(publish(*ws, signed_event(1, 1, "theirs", {{"-"}})),
              std::make_pair(false, std::string("restricted")));
}

TEST(RelayRules, DeletedEventsStayDeleted) {
    embedded_relay relay;
    auto ws = nostr::websocket::connect(relay.url(), std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    const std::string note = signed_event(0, 1, "regret");
    ASSERT_TRUE(publish(*ws, note).first);
    // A kind 5 request deletes by naming the note in an "e" tag; it is signed with the note's own
    // key, as deletion is for the author.
    const std::string request = signed_event(0, 5, "", {{"e", id_of(note)}});
    ASSERT_TRUE(publish(*ws, request).first);
    // Both ids are asked for and one event comes back: the note is gone while the request that
    // removed it remains stored.
    EXPECT_EQ(stored(*ws, {id_of(note), id_of(request)}), std::vector<std::string>{id_of(request)});
    // The same bytes have the same id, so the relay recognises the deleted note and refuses it.
    EXPECT_EQ(publish(*ws, note), std::make_pair(false, std::string("blocked")));
}

// Gives the key as hex, or an empty string when no signer can be made; the limits test checks for
// 64 characters, two for each of the 32 bytes, before it relies on the result.
std::string public_key_of(int which) {
    const std::vector<unsigned char> secret = secret_of(which);
    const std::optional<nostr::signer> key = nostr::signer::from(nostr::span32(secret.data(), 32));
    return key ? nostr::to_hex(key->public_key()) : "";
}

// A connection authenticated as key `which`, or not at all (-1).
std::optional<nostr::websocket> reader(const embedded_relay &relay, int which) {
    auto ws = nostr::websocket::connect(relay.url(), std::chrono::seconds(5));
    // A failed connection is the one failure reported by nullopt. The checks further down are
    // EXPECTs, which mark the test as failed but still return the socket.
    if (!ws) return std::nullopt;
    const nostr::message hello =
        nostr::message::parse(ws->receive(std::chrono::seconds(5)).text, nostr::sender::relay);
    EXPECT_EQ(hello.type(), nostr::message_type::auth);
    // The challenge has been read by now, so the caller starts with it out of the way. Returning
    // here also keeps -1 from being used as a key index below.
    if (which < 0) return std::move(*ws);
    const std::string auth = signed_event(
        which, 22242, "", {{"relay", relay.url()}, {"challenge", std::string(hello.text())}});
    EXPECT_TRUE(ws->send("[\"AUTH\"," + auth + "]", std::chrono::seconds(5)));
    const nostr::message ok =
        nostr::message::parse(ws->receive(std::chrono::seconds(5)).text, nostr::sender::relay);
    EXPECT_TRUE(ok.accepted()) << ok.text();
    return std::move(*ws);
}

// Private messages reach only their author and the people they name, from
// the store and live.
TEST(RelayRules, PrivateMessagesOnlyToThoseTheyConcern) {
    embedded_relay relay;
    const std::string to_b = public_key_of(1);
    const std::string dm = signed_event(0, 4, "secret?iv=x", {{"p", to_b}});
    const std::string wrap = signed_event(0, 1059, "sealed", {{"p", to_b}});
    const std::string note = signed_event(0, 1, "public");
    // The publisher never logs in: sending a private message is open to it, and the test is about
    // who may read one.
    auto publisher = reader(relay, -1);
    ASSERT_TRUE(publisher);
    for (const std::string *e : {&dm, &wrap, &note})
        ASSERT_TRUE(publish(*publisher, *e).first);
    const std::vector<std::string> all = {id_of(dm), id_of(wrap), id_of(note)};
    const struct {
        const char *who;
        int which;
        std::size_t served;
    } cases[] = {{"nobody", -1, 1}, {"the author", 0, 3}, {"the recipient", 1, 3}};
    // All three ids are asked for each time. Without a login just the public note comes back,
    // which makes 1; key 0 signed all three and key 1 is named in the "p" tags, so both get 3.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        auto ws = reader(relay, c.which);
        ASSERT_TRUE(ws);
        EXPECT_EQ(stored(*ws, all).size(), c.served);
    }

    // Live: a subscriber that is not named never sees the next one.
    auto stranger = reader(relay, -1);
    auto recipient = reader(relay, 1);
    ASSERT_TRUE(stranger && recipient);
    // These subscriptions are left open, unlike those of stored(), so that later events can arrive
    // on them. The loop goes over pointers to tell the two sockets apart by address.
    for (auto *ws : {&*stranger, &*recipient}) {
        ASSERT_TRUE(ws->send(R"(["REQ","live",{"kinds":[4]}])", std::chrono::seconds(5)));
        std::size_t before_eose = 0;
        // The loop also consumes the EOSE that ends it, so the next message on either socket is
        // something new. The recipient counts 1, the stored DM of kind 4; the wrap has kind 1059
        // and does not match.
        while (
            nostr::message::parse(ws->receive(std::chrono::seconds(5)).text, nostr::sender::relay)
                .type() == nostr::message_type::event)
            ++before_eose;
        EXPECT_EQ(before_eose, ws == &*recipient ? 1u : 0u);
    }
    // stored() counts events without looking at their subscription id. Had this DM reached the
    // stranger, the last check would therefore count 2 instead of 1.
    const std::string next_dm = signed_event(0, 4, "again?iv=y", {{"p", to_b}});
    ASSERT_TRUE(publish(*publisher, next_dm).first);
    EXPECT_EQ(nostr::message::parse(recipient->receive(std::chrono::seconds(5)).text,
                                    nostr::sender::relay)
                  .type(),
              nostr::message_type::event);
    // The stranger's next message is the answer to a later REQ, not the DM.
    EXPECT_EQ(stored(*stranger, {id_of(note)}).size(), 1u);
}

TEST(RelayLimits, EachLimitAnswersWithItsPrefix) {
    ASSERT_EQ(nostr_init(), NOSTR_SUCCESS); // the options name a key
    const std::string banned = public_key_of(1);
    ASSERT_EQ(banned.size(), 64u);
    // The options keep pointers to these arrays, and this one points into the string above, so
    // they are all declared ahead of the relay and outlive it.
    const char *const denied_pubkeys[] = {banned.c_str()};
    // Kind 7 is on both lists and is expected to be "blocked", so denying wins over allowing.
    const unsigned allowed_kinds[] = {1, 7}, denied_kinds[] = {7};
    nostr_relay_options options{};
    options.max_tags = 2;
    options.max_future_seconds = 60;
    options.max_past_seconds = 3600;
    options.denied_pubkeys = denied_pubkeys;
    options.denied_pubkeys_count = 1;
    options.allowed_kinds = allowed_kinds;
    options.allowed_kinds_count = 2;
    options.denied_kinds = denied_kinds;
    options.denied_kinds_count = 1;
    options.events_per_pubkey = 1;
    embedded_relay relay(options);
    auto ws = reader(relay, -1);
    ASSERT_TRUE(ws);
    const std::time_t now = std::time(nullptr);
    // Like signed_event(), but with a chosen time and number of tags, so that a case can break a
    // single limit while keeping within the others.
    const auto at = [](int which, int kind, std::time_t when, std::size_t tags) {
        const std::vector<unsigned char> secret = secret_of(which);
        const std::optional<nostr::signer> key =
            nostr::signer::from(nostr::span32(secret.data(), 32));
        nostr::tag_builder builder;
        for (std::size_t i = 0; i < tags; ++i)
            builder.add({"t", std::to_string(i)});
        std::optional<nostr::event> e = key->create_event(kind, "x", builder, when);
        return std::string(nostr::json{cJSON_Duplicate(e->get(), 1)}.print_unformatted().view());
    };
    const struct {
        const char *name;
        std::string event;
        bool accepted;
        const char *prefix;
    } cases[] = {
        {"within every limit", at(0, 1, now, 2), true, ""},
        {"three tags", at(0, 1, now, 3), false, "invalid"},
        {"an hour ahead", at(0, 1, now + 3600, 0), false, "invalid"},
        {"two hours old", at(0, 1, now - 7200, 0), false, "invalid"},
        {"a denied kind", at(0, 7, now, 0), false, "blocked"},
        {"a kind not allowed", at(0, 0, now, 0), false, "restricted"},
        {"a denied author", at(1, 1, now, 0), false, "blocked"},
    };
    // The limit of one event per author also applies during these cases, yet each refusal is
    // expected with its own prefix. The relay has to answer for tags, times, kinds and authors
    // ahead of the rate.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [accepted, prefix] = publish(*ws, c.event);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(prefix, c.prefix);
    }
    // One event a second by one author: a burst of twenty meets the limit.
    std::size_t limited = 0;
    // Each event is one second older than the last, so their ids differ and none is a duplicate.
    // The oldest is 20 seconds back, well within the 3600 allowed.
    for (int i = 0; i < 20; ++i) {
        const auto [accepted, prefix] = publish(*ws, at(0, 1, now - i - 1, 0));
        if (!accepted && prefix == "rate-limited") ++limited;
    }
    // The exact number depends on how long the burst takes, as a slow run lets more events
    // through; one refusal is enough.
    EXPECT_GT(limited, 0u);
}

// NIP-01 filters with times before 1970: since bounds nothing, until matches nothing.
TEST(RelayRules, NegativeTimesAreTakenAsTheyBound) {
    embedded_relay relay;
    auto ws = reader(relay, -1);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(publish(*ws, signed_event(0, 1, "now")).first);
    // Counts the events a filter gets. The end must be EOSE, so a relay that refuses the negative
    // time with CLOSED fails here instead of passing as zero matches.
    const auto answered = [&](const std::string &filter) {
        EXPECT_TRUE(ws->send(R"(["REQ","t",)" + filter + "]", std::chrono::seconds(5)));
        std::size_t events = 0;
        for (;;) {
            const nostr::message m = nostr::message::parse(
                ws->receive(std::chrono::seconds(5)).text, nostr::sender::relay);
            if (m.type() != nostr::message_type::event) {
                EXPECT_EQ(m.type(), nostr::message_type::eose);
                break;
            }
            ++events;
        }
        EXPECT_TRUE(ws->send(R"(["CLOSE","t"])", std::chrono::seconds(5)));
        return events;
    };
    // A negative time read as unsigned would become a huge one and turn the results around: since
    // would match nothing and until would match everything. The second filter adds a kind to check
    // that the bound holds there too.
    EXPECT_EQ(answered(R"({"since":-100})"), 1u);
    EXPECT_EQ(answered(R"({"since":-100,"kinds":[1]})"), 1u);
    EXPECT_EQ(answered(R"({"until":-1})"), 0u);
}

// NIP-40: an event is not served once its time has come, before the sweep too.
TEST(RelayRules, AnEventIsNotServedOnceItHasExpired) {
    embedded_relay relay;
    auto ws = reader(relay, -1);
    ASSERT_TRUE(ws);
    // A slow machine may reach the expiration before the relay sees the event;
    // it is then rightly refused, so try again with a later one.
    std::time_t at = 0;
    std::string brief;
    // The loop ends by success or by an ASSERT. A refusal is excused when the clock has reached
    // the expiration; the margin then grows by a second, from 1 at the first attempt to 6 at the
    // sixth, which is the last.
    for (int attempt = 0;; ++attempt) {
        at = std::time(nullptr) + 1 + attempt;
        brief = signed_event(0, 1, "brief", {{"expiration", std::to_string(at)}});
        if (publish(*ws, brief).first) break;
        ASSERT_GE(std::time(nullptr), at) << "refused before it expired";
        ASSERT_LT(attempt, 5);
    }
    const std::string note = signed_event(0, 1, "stays");
    ASSERT_TRUE(publish(*ws, note).first);
    // The event is asked for when the clock is still short of its expiration; after that, leaving
    // it out would be correct.
    if (std::time(nullptr) < at) {
        EXPECT_EQ(stored(*ws, {id_of(brief)}).size(), 1u);
    }
    // Waits until the clock is past the expiration, not just at it: with at = 1000 the loop ends
    // at 1001. Fifty steps of 100 ms bound the wait to about five seconds.
    for (int i = 0; i < 50 && std::time(nullptr) <= at; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The note that does not expire is asked for as well, so an empty answer cannot pass for a
    // correct one.
    EXPECT_EQ(stored(*ws, {id_of(brief), id_of(note)}), std::vector<std::string>{id_of(note)});
}

TEST(RelayPolicy, ThePluginDecidesWhatIsStored) {
    nostr_relay_options options{};
    // The options take a bare pointer to the command line, so the string is kept in a variable
    // that outlives the relay.
    const std::string program = std::string(FAKE_POLICY_PLUGIN) + " by-content";
    options.plugin = program.c_str();
    // Far shorter than the five seconds publish() waits, so the error for the silent case arrives
    // before the client gives up.
    options.plugin_timeout_ms = 300;
    embedded_relay relay(options);
    auto ws = nostr::websocket::connect(relay.url(), std::chrono::seconds(5));
    ASSERT_TRUE(ws);
    // Accepted and stored are separate because of "shadow": the publisher is told true, but the
    // event is not kept.
    const struct {
        const char *content;
        bool accepted, stored;
        const char *prefix;
    } cases[] = {
        {"fine", true, true, ""},
        {"reject", false, false, "blocked"},
        {"shadow", true, false, ""},
        {"silent", false, false, "error"}, // no answer in time: refused, and the plugin restarted
        {"fine again", true, true, ""},
    };
    // The order matters: "fine again" follows "silent" and shows that the plugin answers once more
    // after its restart.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        const std::string event = signed_event(0, 1, c.content);
        const auto [accepted, prefix] = publish(*ws, event);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(stored(*ws, {id_of(event)}).size(), c.stored ? 1u : 0u);
    }
}

} // namespace
