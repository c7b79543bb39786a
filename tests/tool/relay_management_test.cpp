// NIP-86: the relay's management API over HTTP, authorised by NIP-98 events
// of an admin key, and what each call changes, live and after a restart.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "http_exchange.hpp"
#include "nostr/nip098.h"
#include "test_support.hpp"

namespace {

using namespace tool_test;

// Runs a relay inside the test process and manages it the way an outside client would. Each call
// is a JSON body posted over HTTP, with an Authorization header made from a freshly signed event
// that names the URL, the HTTP method and the hash of that body. The effects are then read back
// three ways: through the list methods, through a WebSocket session that publishes and queries
// events, and through the NIP-11 document. Keys come from the NIP-06 vectors: the second is the
// admin, the first writes the ordinary events, so banning the author leaves the admin able to
// call.
const std::string &admin_secret() {
    return nip06_vectors()[1].private_key;
}
// Has to stay on the same vector as admin_secret, since the relay is configured with this key and
// the calls are signed with that one.
const std::string &admin_pubkey() {
    return nip06_vectors()[1].public_key;
}
// The author of make_event's events.
const std::string &author() {
    return nip06_vectors()[0].public_key;
}

// The defaults describe an acceptable admin call apart from url and hashed, which depend on the
// relay and the body. Tests override fields with designated initializers, which must follow the
// declaration order here.
struct authorization {
    std::string secret = admin_secret();
    std::string url;             // the u tag
    std::string method = "POST"; // the method tag
    std::string hashed;          // the payload tag is the hash of this body
    // Evaluated anew for each object, so an authorization that leaves it out is dated at the
    // moment it is built.
    long long created_at = std::time(nullptr);
};

// Builds the tags, signs them into an event with a.secret, then encodes that event as the header
// value. The checks are EXPECT because gtest's ASSERT needs a function returning void.
std::string header_of(const authorization &a) {
    cJSON *tags = nullptr;
    EXPECT_EQ(nostr_nip98_tags(a.url.c_str(), a.method.c_str(),
                               reinterpret_cast<const unsigned char *>(a.hashed.data()),
                               a.hashed.size(), &tags),
              NOSTR_SUCCESS);
    const nostr::detail::json_ptr owned(tags);
    const nostr::detail::json_text tags_text(cJSON_PrintUnformatted(tags));
    // The tags go in before signing because the event's id and signature cover them; adding one
    // afterwards would invalidate the event.
    const std::string event =
        make_event_by(a.secret, NOSTR_NIP98_KIND, "", a.created_at, tags_text.get());
    char *header = nullptr;
    const nostr::detail::json_ptr tree = parse(event);
    EXPECT_EQ(nostr_nip98_header(tree.get(), &header), NOSTR_SUCCESS);
    // A failed encoding gives an empty string, which post turns into a request without an
    // Authorization line.
    std::string out = header != nullptr ? header : "";
    std::free(header);
    return out;
}

// An empty header leaves the whole Authorization line out rather than sending it blank. The body
// goes out byte for byte as given, which matters because the authorization carries its hash.
http_response post(int port, const std::string &body, const std::string &header) {
    return tool_test::exchange(
        port, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nContent-Type: application/nostr+json+rpc\r\n" +
                  (header.empty() ? "" : "Authorization: " + header + "\r\n") +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A relay whose admin is the second NIP-06 key.
struct managed_relay {
    // The comma expression fills in the admin fields of the by-value options before handing them
    // to the relay. Whatever else the caller set, such as a name, is kept, but admin keys passed
    // in are overwritten.
    explicit managed_relay(const std::string &db, nostr_relay_options options = {})
        : relay((options.admin_pubkeys = admins, options.admin_pubkeys_count = 1, options), db) {}

    std::string http_url() const { return "http://127.0.0.1:" + std::to_string(relay.port()); }

    // A call with a good authorization; its parsed answer.
    nostr::detail::json_ptr call(const std::string &method, const std::string &params = "[]") {
        // Both strings are spliced in unescaped, so params must already be JSON text: banpubkey
        // with ["ab"] gives {"method":"banpubkey","params":["ab"]}.
        const std::string body = R"({"method":")" + method + R"(","params":)" + params + "}";
        const http_response r =
            post(relay.port(), body, header_of({.url = http_url(), .hashed = body}));
        EXPECT_EQ(r.status, 200) << r.head << r.body;
        EXPECT_EQ(r.header("content-type"), "application/nostr+json+rpc");
        return parse(r.body);
    }
    // The result of a call that should succeed, printed.
    std::string result(const std::string &method, const std::string &params = "[]") {
        const auto answer = call(method, params);
        // The lookup gives nullptr only when the key is absent, so an answer with "error":null
        // would fail here too.
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(answer.get(), "error"), nullptr)
            << method << " " << params;
        // Unformatted printing has no spaces, which lets tests compare whole answers as text: a
        // boolean comes out as true, an empty list as []. If there is no result to print, the text
        // is null and the function returns an empty string.
        const nostr::detail::json_text text(
            cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(answer.get(), "result")));
        return text ? text.get() : "";
    }

    // Must be declared before relay: members are initialised in declaration order, and the relay's
    // options point at this array.
    const char *admins[1] = {admin_pubkey().c_str()};
    embedded_relay relay;
};

// Returns the relay's raw answer. Callers search it for true, or for false,"blocked: and
// false,"restricted:, which span the accepted flag and the start of the message.
std::string ok_of(session &s, const std::string &event) {
    return s.ask("[\"EVENT\"," + event + "]");
}

// The Accept value is what asks for the NIP-11 document at this path. The returned pointer owns
// the tree, so nodes looked up in it are valid only as long as it is held.
nostr::detail::json_ptr information(int port) {
    return parse(tool_test::exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Accept: application/nostr+json\r\n\r\n")
                     .body);
}

// A document without supported_nips makes the loop run zero times and gives false.
bool claims(const cJSON *document, int nip) {
    const cJSON *n = nullptr;
    cJSON_ArrayForEach(n, cJSON_GetObjectItemCaseSensitive(document, "supported_nips")) {
        if (cJSON_GetNumberValue(n) == nip) return true;
    }
    return false;
}

TEST(RelayManagement, OnlyAnAuthorizationOfAnAdminForThisVeryRequestIsTaken) {
    scratch_dir dir;
    managed_relay r(pg_test::test_store(dir.path("db")));
    const std::string body = R"({"method":"supportedmethods","params":[]})";
    const authorization good{.url = r.http_url(), .hashed = body};
    struct refused {
        const char *what;
        authorization a;
    };
    // Each case departs from good in one respect, so a refusal can be put down to that respect
    // alone. The two dates lie ten minutes either side of now, and the body posted is the same
    // throughout.
    const refused cases[] = {
        {"another key",
         {.secret = nip06_vectors()[0].private_key, .url = r.http_url(), .hashed = body}},
        {"another relay's URL", {.url = "http://127.0.0.1:1", .hashed = body}},
        {"another method", {.url = r.http_url(), .method = "GET", .hashed = body}},
        {"a stale event",
         {.url = r.http_url(), .hashed = body, .created_at = std::time(nullptr) - 600}},
        {"an event from the future",
         {.url = r.http_url(), .hashed = body, .created_at = std::time(nullptr) + 600}},
        {"another body's hash", {.url = r.http_url(), .hashed = R"({"method":"banpubkey"})"}},
    };
    for (const refused &c : cases) {
        const http_response answer = post(r.relay.port(), body, header_of(c.a));
        EXPECT_EQ(answer.status, 401) << c.what << "\n" << answer.head << answer.body;
    }
    EXPECT_EQ(post(r.relay.port(), body, "").status, 401) << "no Authorization";
    EXPECT_EQ(post(r.relay.port(), body, "Nostr bm90IGFuIGV2ZW50").status, 401) << "not an event";

    const std::string header = header_of(good);
    const http_response accepted = post(r.relay.port(), body, header);
    ASSERT_EQ(accepted.status, 200) << accepted.head << accepted.body;
    const auto answer = parse(accepted.body);
    const cJSON *methods = cJSON_GetObjectItemCaseSensitive(answer.get(), "result");
    std::vector<std::string> names;
    const cJSON *m = nullptr;
    cJSON_ArrayForEach(m, methods) {
        names.emplace_back(cJSON_GetStringValue(m));
    }
    // Checks only that these names are present; their order and further methods don't matter.
    for (const char *name :
         {"banpubkey", "listbannedpubkeys", "allowpubkey", "listallowedpubkeys",
          "listeventsneedingmoderation", "allowevent", "banevent", "listbannedevents",
          "changerelayname", "changerelaydescription", "changerelayicon", "allowkind",
          "disallowkind", "listallowedkinds", "blockip", "unblockip", "listblockedips"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // A change takes its authorization once: the same again is a replay.
    const std::string ban = R"({"method":"banpubkey","params":[")" + author() + "\"]}";
    // Built once and posted twice on purpose: calling header_of again would sign a new event, and
    // the second post would no longer be a plain repeat.
    const std::string ban_header = header_of({.url = r.http_url(), .hashed = ban});
    EXPECT_EQ(post(r.relay.port(), ban, ban_header).status, 200);
    EXPECT_EQ(post(r.relay.port(), ban, ban_header).status, 401);
    // The relay's ws:// URL names it as well as its http:// one.
    const std::string ws_url = "ws://127.0.0.1:" + std::to_string(r.relay.port());
    EXPECT_EQ(post(r.relay.port(), body, header_of({.url = ws_url, .hashed = body})).status, 200);
    // An unknown method is an error in the answer, not in the HTTP.
    const auto unknown = r.call("makecoffee");
    EXPECT_NE(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(unknown.get(), "error")),
              nullptr);
    EXPECT_TRUE(claims(information(r.relay.port()).get(), 86));
}

TEST(RelayManagement, WithoutAnAdminKeyEveryCallIsRefusedAndNip86IsNotClaimed) {
    embedded_relay relay;
    const std::string body = R"({"method":"supportedmethods","params":[]})";
    const std::string url = "http://127.0.0.1:" + std::to_string(relay.port());
    EXPECT_EQ(post(relay.port(), body, header_of({.url = url, .hashed = body})).status, 401);
    const auto document = information(relay.port());
    EXPECT_FALSE(claims(document.get(), 86));
    // Finding 62 shows that the list was really read, so the absence of 86 above isn't just an
    // empty or unparsed document.
    EXPECT_TRUE(claims(document.get(), 62));
}

TEST(RelayManagement, BannedKeysAndEventsAreRefusedAndBannedEventsLeaveTheStore) {
    scratch_dir dir;
    managed_relay r(pg_test::test_store(dir.path("db")));
    session s(r.relay);
    const std::string kept = make_event(1, "to be banned", 1755599338);
    EXPECT_NE(ok_of(s, kept).find("true"), std::string::npos);
    // The parsed tree is a temporary that dies at the end of this statement, so the id is copied
    // into a string.
    const std::string id =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parse(kept).get(), "id"));

    EXPECT_EQ(r.result("banevent", "[\"" + id + "\",\"spam\"]"), "true");
    // The first answer is already EOSE, with no EVENT before it, so the banned event is no longer
    // served.
    EXPECT_EQ(s.ask(R"(["REQ","gone",{"ids":[")" + id + "\"]}]"), R"(["EOSE","gone"])");
    EXPECT_NE(ok_of(s, kept).find("false,\"blocked:"), std::string::npos);
    EXPECT_EQ(r.result("listbannedevents"), "[{\"id\":\"" + id + "\",\"reason\":\"spam\"}]");

    EXPECT_EQ(r.result("banpubkey", "[\"" + author() + "\",\"abuse\"]"), "true");
    EXPECT_EQ(r.result("listbannedpubkeys"),
              "[{\"pubkey\":\"" + author() + "\",\"reason\":\"abuse\"}]");
    EXPECT_NE(ok_of(s, make_event(1, "while banned")).find("false,\"blocked:"), std::string::npos);
    EXPECT_EQ(r.result("unbanpubkey", "[\"" + author() + "\"]"), "true");
    EXPECT_EQ(r.result("listbannedpubkeys"), "[]");
    EXPECT_NE(ok_of(s, make_event(1, "welcome back")).find("true"), std::string::npos);
    // allowevent lifts the ban.
    EXPECT_EQ(r.result("allowevent", "[\"" + id + "\"]"), "true");
    EXPECT_EQ(r.result("listbannedevents"), "[]");
    EXPECT_NE(ok_of(s, kept).find("true"), std::string::npos);

    // Uses call rather than result, because result treats an error in the answer as a test
    // failure.
    const auto bad = r.call("banpubkey", R"(["not a key"])");
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(bad.get(), "error"), nullptr);
}

TEST(RelayManagement, AllowListsOfKindsAndKeys) {
    scratch_dir dir;
    managed_relay r(pg_test::test_store(dir.path("db")));
    session s(r.relay);
    // One entry turns the list into a filter: kind 7, which isn't on it, is refused as restricted
    // while kind 1 passes.
    EXPECT_EQ(r.result("allowkind", "[1]"), "true");
    EXPECT_EQ(r.result("listallowedkinds"), "[1]");
    EXPECT_NE(ok_of(s, make_event(7, "+")).find("false,\"restricted:"), std::string::npos);
    EXPECT_NE(ok_of(s, make_event(1, "a note")).find("true"), std::string::npos);
    // Does two things at once: kind 1 leaves the allow list and is itself refused, now as blocked.
    // With the list empty again, other kinds such as 7 are accepted.
    EXPECT_EQ(r.result("disallowkind", "[1]"), "true");
    EXPECT_EQ(r.result("listallowedkinds"), "[]");
    EXPECT_NE(ok_of(s, make_event(1, "no more notes")).find("false,\"blocked:"), std::string::npos);
    EXPECT_NE(ok_of(s, make_event(7, "-")).find("true"), std::string::npos);

    EXPECT_EQ(r.result("allowpubkey", "[\"" + admin_pubkey() + "\",\"staff\"]"), "true");
    EXPECT_EQ(r.result("listallowedpubkeys"),
              "[{\"pubkey\":\"" + admin_pubkey() + "\",\"reason\":\"staff\"}]");
    // Both events are of kind 7, so the only difference between refusal and acceptance is the key
    // that signed them.
    EXPECT_NE(ok_of(s, make_event(7, "outsider")).find("false,\"restricted:"), std::string::npos);
    EXPECT_NE(ok_of(s, make_event_by(admin_secret(), 7, "insider", 1755599338)).find("true"),
              std::string::npos);
    EXPECT_EQ(r.result("unallowpubkey", "[\"" + admin_pubkey() + "\"]"), "true");
    EXPECT_NE(ok_of(s, make_event(7, "anyone again")).find("true"), std::string::npos);

    // Event kinds end at 65535, so 70000 must be answered with an error.
    const auto bad = r.call("allowkind", "[70000]");
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(bad.get(), "error"), nullptr);
}

TEST(RelayManagement, ReportedEventsNeedModerationUntilJudged) {
    scratch_dir dir;
    managed_relay r(pg_test::test_store(dir.path("db")));
    session s(r.relay);
    const std::string a(64, 'a'), b(64, 'b');
    // One kind 1984 report names two events, each with its own reason, and a key. The ids are made
    // up and their events are never published here, yet both are listed, in tag order; the p tag
    // adds no entry.
    const std::string report = make_event_by(admin_secret(), 1984, "", 1755599338,
                                             ("[[\"e\",\"" + a + "\",\"spam\"],[\"e\",\"" + b +
                                              "\",\"illegal\"],[\"p\",\"" + author() + "\"]]")
                                                 .c_str());
    EXPECT_NE(ok_of(s, report).find("true"), std::string::npos);
    EXPECT_EQ(r.result("listeventsneedingmoderation"), "[{\"id\":\"" + a +
                                                           "\",\"reason\":\"spam\"},{\"id\":\"" +
                                                           b + "\",\"reason\":\"illegal\"}]");
    // Either verdict settles a report: one event is allowed, the other banned, and both leave the
    // list.
    EXPECT_EQ(r.result("allowevent", "[\"" + a + "\"]"), "true");
    EXPECT_EQ(r.result("banevent", "[\"" + b + "\"]"), "true");
    EXPECT_EQ(r.result("listeventsneedingmoderation"), "[]");
}

TEST(RelayManagement, TextsShowInNip11AndEveryDecisionSurvivesARestart) {
    scratch_dir dir;
    const std::string db = pg_test::test_store(dir.path("db"));
    nostr_relay_options options{};
    options.name = "configured name";
    options.description = "configured description";
    {
        // The inner scope ends the first relay before a second one opens the same store. Both get
        // the same options, so the managed name has to win over the configured one after the
        // restart as well.
        managed_relay r(db, options);
        EXPECT_EQ(r.result("changerelayname", R"(["Managed \"relay\""])"), "true");
        EXPECT_EQ(r.result("changerelayicon", R"(["https://example.com/icon.png"])"), "true");
        EXPECT_EQ(r.result("banpubkey", "[\"" + author() + "\"]"), "true");
        EXPECT_EQ(r.result("disallowkind", "[7]"), "true");
        // An IPv4 address written in its IPv6-mapped form; it is listed below as plain 10.1.2.3.
        EXPECT_EQ(r.result("blockip", R"(["::ffff:10.1.2.3","scraper"])"), "true");
        const auto document = information(r.relay.port());
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), "name")),
                     "Managed \"relay\"");
        EXPECT_STREQ(
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), "description")),
            "configured description");
    }
    managed_relay again(db, options);
    const auto document = information(again.relay.port());
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), "name")),
                 "Managed \"relay\"");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(document.get(), "icon")),
                 "https://example.com/icon.png");
    EXPECT_EQ(again.result("listblockedips"), R"([{"ip":"10.1.2.3","reason":"scraper"}])");
    EXPECT_EQ(again.result("listbannedpubkeys"),
              "[{\"pubkey\":\"" + author() + "\",\"reason\":\"\"}]");
    session s(again.relay);
    // The two refusals have separate causes: this one is kind 1 from the banned key, the next is
    // the disallowed kind 7 from the admin's key, which isn't banned.
    EXPECT_NE(ok_of(s, make_event(1, "still banned")).find("false,\"blocked:"), std::string::npos);
    EXPECT_NE(
        ok_of(s, make_event_by(admin_secret(), 7, "kind 7", 1755599338)).find("false,\"blocked:"),
        std::string::npos);
}

TEST(RelayManagement, ABlockedAddressIsCutOffAtOnce) {
    scratch_dir dir;
    managed_relay r(pg_test::test_store(dir.path("db")));
    session s(r.relay);
    // Waiting for EOSE proves the session is connected and served before its address is blocked.
    EXPECT_EQ(s.ask(R"(["REQ","open",{"kinds":[1]}])"), R"(["EOSE","open"])");
    // The call comes from the very address it blocks, and its answer still has to arrive.
    EXPECT_EQ(r.result("blockip", R"(["127.0.0.1"])"), "true");
    // The open connection is closed, and a new one refused.
    EXPECT_EQ(s.next(3000), "");
    nostr_ws *ws = nullptr;
    EXPECT_NE(nostr_ws_connect(r.relay.url().c_str(), 3000, &ws), NOSTR_SUCCESS);
    nostr_ws_close(ws);
}

} // namespace
