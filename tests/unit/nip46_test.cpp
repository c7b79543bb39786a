// NIP-46: connection texts read and written, requests and responses sealed
// and opened (and refused when they are not for us), and the methods a
// signer performs with a local key.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nip046.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

// Checks remote-signer messaging in three stages: the connection text, the sealed events, and the
// work a signer does on an opened request. The text tests feed parse_uri good and bad strings and
// send format_uri's output back through it. The fixture tests use small fixed keys for client,
// bunker and stranger, sealing with one and opening with another. The last test skips the sealed
// event and hands plain messages to perform.
const std::string key_hex = "83f3b2ae6aa368e8275397b9c26cf550101d63ebaab900d19dd4a4429f5ad8f5";

TEST(Nip46Uri, ReadsBothFormsAsTheNipWritesThem) {
    // The NIP's own nostrconnect:// example.
    const auto c = nostr::nip46::parse_uri(
        "nostrconnect://" + key_hex +
        "?relay=wss%3A%2F%2Frelay1.example.com&perms=nip44_encrypt%2Cnip44_decrypt%2Csign_event%"
        "3A13%2Csign_event%3A14%2Csign_event%3A1059&name=My+Client&secret=0s8j2djs&relay=wss%3A%"
        "2F%2Frelay2.example2.com");
    ASSERT_TRUE(c) << c.status().message();
    EXPECT_EQ(c->type, NOSTR_NIP46_NOSTRCONNECT);
    EXPECT_EQ(nostr::to_hex(c->pubkey), key_hex);
    // Relays keep the order of the text although other parameters stand between them, and %3A and
    // %2F come back as ':' and '/'.
    EXPECT_EQ(c->relays,
              (std::vector<std::string>{"wss://relay1.example.com", "wss://relay2.example2.com"}));
    EXPECT_EQ(c->perms, "nip44_encrypt,nip44_decrypt,sign_event:13,sign_event:14,sign_event:1059");
    // A '+' in a value reads as a space, so a writer has to escape a real plus sign.
    EXPECT_EQ(c->name, "My Client");
    EXPECT_EQ(c->secret, "0s8j2djs");
    EXPECT_FALSE(c->url.has_value());

    const auto b = nostr::nip46::parse_uri("bunker://" + key_hex + "/?relay=ws://127.0.0.1:7447");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type, NOSTR_NIP46_BUNKER);
    EXPECT_EQ(b->relays, (std::vector<std::string>{"ws://127.0.0.1:7447"}));
    EXPECT_FALSE(b->secret.has_value()) << "a bunker text needs no secret";
}

TEST(Nip46Uri, RefusesWhatIsNotAConnectionText) {
    const std::string k = key_hex;
    // The key must be exactly 64 hex digits, so 63 digits, 63 plus 'g' and 64 plus 'x' fail. A ws
    // or wss relay is required, escapes must be whole and may not give a NUL, secret may not
    // repeat, and nostrconnect needs a non-empty one. The last row's name alone fills
    // NOSTR_NIP46_MAX_URI_LEN, so the whole text is too long.
    const std::string refused[] = {
        "",
        "bunker://",
        "http://" + k + "?relay=wss://r",
        "bunker://" + k.substr(0, 63) + "?relay=wss://r",
        "bunker://" + k.substr(0, 63) + "g?relay=wss://r",
        "bunker://" + k + "x?relay=wss://r",
        "bunker://" + k,
        "bunker://" + k + "?secret=s",
        "bunker://" + k + "?relay=https://r",
        "bunker://" + k + "?relay=wss%3A%2F%2Fr%2",
        "bunker://" + k + "?relay=wss%3A%2F%2Fr%G0",
        "bunker://" + k + "?relay=wss://r&secret=a%00b",
        "bunker://" + k + "?relay=wss://r&secret=a&secret=b",
        "bunker://" + k + "?relay=ws://" + std::string(1, '\0') + "x",
        "bunker://" + k + "?relay=wss://r&name=My Client",
        "bunker://" + k + "?relay=wss://r\n",
        "nostrconnect://" + k + "?relay=wss://r",
        "nostrconnect://" + k + "?relay=wss://r&secret=",
        "bunker://" + k + "?relay=wss://r&name=" + std::string(NOSTR_NIP46_MAX_URI_LEN, 'a'),
    };
    for (const std::string &text : refused)
        EXPECT_EQ(nostr::nip46::parse_uri(text).code(), NOSTR_ERROR_NIP46_INVALID_URI)
            << text.substr(0, 100);
    nostr_nip46_uri *out = nullptr;
    EXPECT_EQ(nostr_nip46_uri_parse(nullptr, 0, &out), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(out, nullptr);
}

TEST(Nip46Uri, WrittenTextsReadBackTheSame) {
    nostr::nip46::uri u;
    u.type = NOSTR_NIP46_NOSTRCONNECT;
    u.pubkey = *nostr::from_hex<32>(key_hex);
    // The first relay holds '&', which would end the value early if written raw: 'y=2' would read
    // as another parameter.
    u.relays = {"wss://a.example/path?x=1&y=2", "ws://127.0.0.1:9"};
    // Left raw, the plus would read back as a space and 'e=t' would split off as a parameter.
    u.secret = "s e+c%r&e=t";
    u.perms = "sign_event:1,nip44_encrypt";
    u.name = "Ünïcode name";
    const auto text = nostr::nip46::format_uri(u);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find(' '), std::string::npos);
    const auto back = nostr::nip46::parse_uri(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(back->relays, u.relays);
    EXPECT_EQ(back->secret, u.secret);
    EXPECT_EQ(back->perms, u.perms);
    EXPECT_EQ(back->name, u.name);
    EXPECT_FALSE(back->image.has_value());
}

class Nip46 : public secp_test::library_started {
  protected:
    // Builds a 32-byte secret key from a small number: key(5) is 31 zero bytes and then 5. Zero is
    // no valid secret key, so last must not be 0 when pub derives a public key from it.
    nostr::bytes<32> key(unsigned char last) {
        nostr::bytes<32> k{};
        k[31] = last;
        return k;
    }
    nostr::bytes<32> pub(unsigned char last) { return *nostr::public_key(key(last)); }
};

TEST_F(Nip46, RequestsAndResponsesOpenForTheirPeerOnly) {
    const auto client = key(5), bunker = key(7), stranger = key(9);
    auto req = nostr::nip46::request(client, pub(7), "r1", "nip44_encrypt", {"ab", "x\"y"});
    ASSERT_TRUE(req);
    EXPECT_EQ(req->kind(), NOSTR_NIP46_KIND);
    EXPECT_TRUE(req->validate());
    EXPECT_EQ(req->content().find("nip44"), std::string_view::npos) << "the content is sealed";
    const auto got = nostr::nip46::open(bunker, *req);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sender, pub(5));
    EXPECT_EQ(got->id, "r1");
    EXPECT_EQ(got->method, "nip44_encrypt");
    EXPECT_EQ(got->params, (std::vector<std::string>{"ab", "x\"y"}));

    // An auth_url answer carries its link in the error field, so a filled error does not by itself
    // mean failure; open passes both fields through.
    auto resp = nostr::nip46::response(bunker, pub(5), "r1", "auth_url", "https://a.example/ok");
    ASSERT_TRUE(resp);
    const auto answer = nostr::nip46::open(client, *resp);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->is_request());
    EXPECT_EQ(answer->result, "auth_url");
    EXPECT_EQ(answer->error, "https://a.example/ok");

    // Not p-tagged to the stranger, and sealed for another key.
    EXPECT_EQ(nostr::nip46::open(stranger, *req).code(), NOSTR_ERROR_NIP46_INVALID_MESSAGE);
    const auto signer = nostr::signer::from(client);
    // Same sealed content and tags as the good request, so the kind alone gets it refused.
    auto wrong_kind = signer->create_event(1, std::string(req->content()),
                                           cJSON_GetObjectItemCaseSensitive(req->get(), "tags"));
    EXPECT_EQ(nostr::nip46::open(bunker, *wrong_kind).code(), NOSTR_ERROR_NIP46_INVALID_MESSAGE);
    // The p tag names key 9 but the content was sealed for key 7. The stranger passes the address
    // check and fails in decryption, hence the different code.
    auto misaddressed =
        signer->create_event(NOSTR_NIP46_KIND, std::string(req->content()),
                             nostr::tag_builder().add({"p", nostr::to_hex(pub(9))}));
    EXPECT_EQ(nostr::nip46::open(stranger, *misaddressed).code(), NOSTR_ERROR_NIP44_DECRYPT_FAILED);
    // Edits the request in place, so its id no longer matches its fields. This has to stay last,
    // since the checks above need req intact.
    cJSON_ReplaceItemInObject(const_cast<cJSON *>(req->get()), "created_at", cJSON_CreateNumber(1));
    EXPECT_EQ(nostr::nip46::open(bunker, *req).code(), NOSTR_ERROR_EVENT_INVALID_ID);
}

TEST_F(Nip46, SealedTextsOfAnotherShapeAreRefused) {
    const auto signer = nostr::signer::from(key(5));
    // Each body is properly sealed from key 5 to key 7 and tagged, so its shape alone is at fault.
    // The id must be present and not empty, method and result must be strings, params must hold
    // strings, and an id with neither method nor result is no message.
    const std::string bodies[] = {
        R"([1])",
        R"({"method":"ping","params":[]})",
        R"({"id":"","method":"ping","params":[]})",
        R"({"id":"1","method":"sign_event","params":[{"kind":1}]})",
        R"({"id":"1","method":5})",
        R"({"id":"1"})",
        R"({"id":"1","result":7})",
        "not json",
    };
    for (const std::string &body : bodies) {
        const auto payload = signer->nip44_encrypt(pub(7), body);
        ASSERT_TRUE(payload);
        auto e = signer->create_event(NOSTR_NIP46_KIND, *payload,
                                      nostr::tag_builder().add({"p", nostr::to_hex(pub(7))}));
        EXPECT_EQ(nostr::nip46::open(key(7), *e).code(), NOSTR_ERROR_NIP46_INVALID_MESSAGE) << body;
    }
}

TEST_F(Nip46, PerformAnswersEachMethodWithTheUsersKey) {
    const auto user = nostr::signer::from(key(7));
    // Builds the opened form of a request by hand and runs it with the user's key; no sender is
    // set.
    auto ask = [&](const char *method, std::vector<std::string> params) {
        nostr::nip46::message m;
        m.id = "1";
        m.method = method;
        m.params = std::move(params);
        return nostr::nip46::perform(*user, m);
    };
    EXPECT_EQ(ask("ping", {}).result, "pong");
    EXPECT_EQ(ask("get_public_key", {}).result, nostr::to_hex(pub(7)));
    // The event to sign travels as JSON text inside one string parameter, without pubkey, id or
    // signature; perform's result is the complete event under the user's key.
    const auto signed_event = ask(
        "sign_event", {R"({"kind":7,"content":"+","tags":[["e","x"]],"created_at":1700000000})"});
    ASSERT_TRUE(signed_event.code);
    const auto e = nostr::event::parse(signed_event.result);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->validate());
    EXPECT_EQ(e->pubkey(), nostr::to_hex(pub(7)));
    EXPECT_EQ(e->created_at(), 1700000000);

    // What the user encrypts for a peer, the peer decrypts, and the reverse.
    const auto peer = nostr::signer::from(key(9));
    const auto sealed = ask("nip44_encrypt", {nostr::to_hex(pub(9)), "secret note"});
    ASSERT_TRUE(sealed.code);
    EXPECT_EQ(*peer->nip44_decrypt(pub(7), sealed.result), "secret note");
    const auto old = *peer->nip04_encrypt(pub(7), "old style");
    EXPECT_EQ(ask("nip04_decrypt", {nostr::to_hex(pub(9)), old}).result, "old style");

    // An array in place of an event, a missing parameter, a key that is not hex, a payload too
    // short for NIP-44 and a method perform does not handle all share one code, with a text in
    // error.
    for (const auto &[method, params] :
         std::vector<std::pair<const char *, std::vector<std::string>>>{
             {"sign_event", {"[]"}},
             {"sign_event", {}},
             {"nip44_encrypt", {"zz", "x"}},
             {"nip44_decrypt", {nostr::to_hex(pub(9)), "AAAA"}},
             {"create_account", {}}}) {
        const auto a = ask(method, params);
        EXPECT_EQ(a.code.code(), NOSTR_ERROR_NIP46_REFUSED) << method;
        EXPECT_FALSE(a.error.empty());
    }
}

} // namespace
