// NIP-62: a request to vanish removes its key's events up to its time, and the
// gift wraps to the key, and keeps them out afterwards, restart or not.
#include <ctime>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"

namespace {

using namespace tool_test;

// The key that vanishes. The tests also count what make_event signs as this key's, since a request
// signed here is expected to remove it.
const std::string &a_secret() {
    return nip06_vectors()[0].private_key;
}
// The bystander: its note is as old as the first key's older note, so its survival shows that
// removal goes by key and not by time alone.
const std::string &b_secret() {
    return nip06_vectors()[1].private_key;
}
const std::string &a_pubkey() {
    return nip06_vectors()[0].public_key;
}
const std::string &b_pubkey() {
    return nip06_vectors()[1].public_key;
}
// Whoever wraps the gifts.
const std::string wrapper_secret(64, '3');

// The parsed tree lives until the end of the full expression, so the id is copied into the result
// before the tree is freed. The event must hold a string id, as a null pointer cannot become a
// std::string.
std::string id_of(const std::string &event) {
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(event).get(), "id"));
}

std::string answer(session &s, const std::string &event) {
    return s.ask("[\"EVENT\"," + event + "]");
}

// The quote before the comma closes the event id in the relay's OK reply, so only the verdict
// matches, not a "true" inside the message text.
bool accepted(session &s, const std::string &event) {
    return answer(s, event).find("\",true,") != std::string::npos;
}

// The ids the store holds.
std::set<std::string> stored_ids(const std::string &db) {
    std::set<std::string> ids;
    nostr_relay_store *store = nullptr;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a set.
    EXPECT_EQ(nostr_relay_store_open(db.c_str(), 0, &store), NOSTR_SUCCESS);
    // The callback is a plain C function pointer, so the lambda can capture nothing and gets the
    // set through the context argument.
    nostr_relay_store_export(
        store, nullptr,
        [](const char *text, size_t length, void *context) {
            static_cast<std::set<std::string> *>(context)->insert(id_of(std::string(text, length)));
            return 0;
        },
        &ids);
    nostr_relay_store_close(store);
    return ids;
}

// Always signed by the first key, whichever relay is named. The time given is the limit up to
// which its events are to go.
std::string vanish_request(const std::string &relay, long long at) {
    const std::string tags = "[[\"relay\",\"" + relay + "\"]]";
    return make_event_by(a_secret(), 62, "please forget me", at, tags.c_str());
}

// Events are dated on either side of t, the time of the request, and sent before it. The test then
// asks three times whether the old ones stay out: from the running relay, from an import into the
// closed store, and from a relay started again on the same store.
TEST(RelayVanish, TheKeysEventsAndGiftWrapsToItGoAndStayOut) {
    scratch_dir dir;
    const std::string db = pg_test::test_store(dir.path("db"));
    // Far enough back that the events dated after the request, up to t + 70, still lie in the past
    // and are not turned away as future ones.
    const long long t = std::time(nullptr) - 1000;
    const std::string to_a = "[[\"p\",\"" + a_pubkey() + "\"]]";
    const std::string to_b = "[[\"p\",\"" + b_pubkey() + "\"]]";
    const std::string older_note = make_event(1, "before", t - 50);
    const std::string profile = make_event(0, "{}", t - 40);
    const std::string later_note = make_event(1, "after", t + 50);
    // It names an id that none of these events has, so it deletes nothing itself and is there only
    // as one more event to be removed.
    const std::string deletion =
        make_event(5, "", t - 20, ("[[\"e\",\"" + std::string(64, 'e') + "\"]]").c_str());
    const std::string others_note = make_event_by(b_secret(), 1, "mine", t - 50);
    const std::string wrap_to_a =
        make_event_by(wrapper_secret, 1059, "sealed", t - 30, to_a.c_str());
    const std::string wrap_to_b =
        make_event_by(wrapper_secret, 1059, "sealed", t - 30, to_b.c_str());
    const std::string newer_wrap_to_a =
        make_event_by(wrapper_secret, 1059, "later", t + 30, to_a.c_str());
    {
        // The inner scope ends the session and the relay before the store is opened directly
        // below.
        embedded_relay relay({}, db);
        session s(relay);
        for (const std::string *e : {&older_note, &profile, &later_note, &deletion, &others_note,
                                     &wrap_to_a, &wrap_to_b, &newer_wrap_to_a})
            ASSERT_TRUE(accepted(s, *e)) << *e;
        EXPECT_TRUE(accepted(s, vanish_request(relay.url(), t)));
        // Nothing of the key up to then comes back; what is newer does.
        EXPECT_NE(answer(s, older_note).find("false,\"blocked:"), std::string::npos);
        // Signed by the wrapper's key, so the refusal must come from the p tag and not from the
        // author.
        EXPECT_NE(answer(s, wrap_to_a).find("false,\"blocked:"), std::string::npos);
        // The relay has not seen this event before, so refusing it shows that the request's time
        // counts, not a list of removed ids.
        EXPECT_NE(answer(s, make_event(1, "also before", t - 1)).find("false,\"blocked:"),
                  std::string::npos);
        EXPECT_TRUE(accepted(s, make_event(1, "a new start", t + 60)));
    }
    const std::set<std::string> left = stored_ids(db);
    for (const std::string *e : {&later_note, &others_note, &wrap_to_b, &newer_wrap_to_a})
        EXPECT_EQ(left.count(id_of(*e)), 1u) << *e;
    for (const std::string *e : {&older_note, &profile, &deletion, &wrap_to_a})
        EXPECT_EQ(left.count(id_of(*e)), 0u) << *e;
    // The four events above and "a new start" make five, so the accepted request itself is not
    // among the exported events.
    EXPECT_EQ(left.size(), 5u);
    // Nor does an import of a backup bring them back.
    nostr_relay_store *store = nullptr;
    ASSERT_EQ(nostr_relay_store_open(db.c_str(), 0, &store), NOSTR_SUCCESS);
    const std::string newer = make_event(1, "imported", t + 70);
    for (const auto &[event, want] : {std::pair{&older_note, NOSTR_RELAY_IMPORT_DELETED},
                                      std::pair{&wrap_to_a, NOSTR_RELAY_IMPORT_DELETED},
                                      std::pair{&newer, NOSTR_RELAY_IMPORT_STORED}}) {
        // Starting at -1 shows up an outcome that was not set. The call succeeds even for an event
        // kept out; the verdict is in outcome.
        int outcome = -1, code = -1;
        EXPECT_EQ(nostr_relay_store_import(store, event->data(), event->size(), &outcome, &code),
                  NOSTR_SUCCESS);
        EXPECT_EQ(outcome, want) << *event;
    }
    nostr_relay_store_close(store);
    // The request holds after a restart.
    embedded_relay relay({}, db);
    session s(relay);
    EXPECT_NE(answer(s, profile).find("false,\"blocked:"), std::string::npos);
}

// The same note and request are tried under three relay names, and what is compared is whether the
// note is still served afterwards.
TEST(RelayVanish, OnlyARequestForThisRelayOrAllRelaysIsHonoured) {
    const long long t = std::time(nullptr) - 100;
    struct named {
        std::string relay; // "" for this relay's URL
        bool honoured;
    };
    const named cases[] = {{"", true}, {"ALL_RELAYS", true}, {"wss://another.example", false}};
    for (const named &c : cases) {
        // A new store for each case, so a request honoured in one cannot block the note of the
        // next.
        scratch_dir dir;
        embedded_relay relay({}, dir.path("db"));
        session s(relay);
        const std::string note = make_event(1, "note", t - 10);
        ASSERT_TRUE(accepted(s, note));
        const std::string request = vanish_request(c.relay.empty() ? relay.url() : c.relay, t);
        // A request for another relay is accepted too; only its effect on the note differs.
        EXPECT_TRUE(accepted(s, request)) << c.relay;
        // An EOSE as the first answer means that no stored event matched, so the note is gone.
        // Were it still there, an EVENT would come first.
        EXPECT_EQ(s.ask(R"(["REQ","q",{"ids":[")" + id_of(note) + "\"]}]") == R"(["EOSE","q"])",
                  c.honoured)
            << c.relay;
    }
    // Dated in the future it would shut the key out of what it has not written.
    scratch_dir dir;
    embedded_relay relay({}, dir.path("db"));
    session s(relay);
    EXPECT_NE(
        answer(s, vanish_request(relay.url(), std::time(nullptr) + 3600)).find("false,\"invalid:"),
        std::string::npos);
}

TEST(RelayVanish, AKeyTheRelayRefusesMayStillVanish) {
    scratch_dir dir;
    const std::string db = pg_test::test_store(dir.path("db"));
    const long long t = std::time(nullptr) - 100;
    const std::string note = make_event(1, "note", t - 10);
    {
        embedded_relay relay({}, db);
        session s(relay);
        ASSERT_TRUE(accepted(s, note));
    }
    nostr_relay_options options{};
    // The options hold bare pointers, so this array has to outlive the relay that uses them.
    const char *denied[] = {a_pubkey().c_str()};
    options.denied_pubkeys = denied;
    options.denied_pubkeys_count = 1;
    {
        embedded_relay relay(options, db);
        session s(relay);
        // Shows that the denial is in force, so that the request accepted next is an exception to
        // it and not a sign of an unused list.
        EXPECT_NE(answer(s, make_event(1, "refused")).find("false,\"blocked:"), std::string::npos);
        EXPECT_TRUE(accepted(s, vanish_request(relay.url(), t)));
    }
    EXPECT_EQ(stored_ids(db).count(id_of(note)), 0u);
}

} // namespace
