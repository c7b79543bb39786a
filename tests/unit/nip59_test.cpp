// NIP-59 gift wraps: the worked examples of NIP-59 and NIP-17 open to their
// messages; wraps made here open again and have the shape the NIP asks;
// every refusal (a seal signed by someone else than the rumor's author, a
// seal with tags, layers of the wrong kind, bad signatures) has its code.
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using nostr::detail::json_ptr;
using secp_test::hex32;

// Three fixed secret keys give the tests their cast: alice writes, bob receives, and mallory is
// any other key. The public halves start as zeros and are derived in SetUp, so they are of use
// only inside a test body. Secret and public keys share the type bytes32, so the compiler does not
// notice one passed for the other.
class Nip59 : public secp_test::library_started {
  protected:
    bytes32 alice = hex32("0beebd062ec8735f4243466049d7747ef5d6594ee838de147f8aab842b15e273");
    bytes32 bob = hex32("e108399bd8424357a710b606ae0c13166d853d327e47a6e5e038197346bdbf45");
    bytes32 mallory = hex32("4f02eac59266002db5801adc5270700ca69d5b8f761d8732fab2fbf233c90cbd");
    bytes32 alice_pub{}, bob_pub{}, mallory_pub{};
    // Overriding SetUp means the base version has to be called by hand, and it runs before the
    // first key derivation. A failed ASSERT here makes gtest skip the test body, so no test goes
    // on with an all-zero public key.
    void SetUp() override {
        library_started::SetUp();
        ASSERT_EQ(nostr_ec_public_key_from_private_key(alice.data(), alice_pub.data()), 0);
        ASSERT_EQ(nostr_ec_public_key_from_private_key(bob.data(), bob_pub.data()), 0);
        ASSERT_EQ(nostr_ec_public_key_from_private_key(mallory.data(), mallory_pub.data()), 0);
    }

    // The author is a public key, since a rumor is not signed. With the time fixed and no tags,
    // the same author, content and kind give the same id on each run. EXPECT is used because
    // ASSERT needs a function that returns void. The caller owns the returned tree.
    json_ptr rumor_of(const bytes32 &author, const char *content = "hello", int kind = 14) {
        cJSON *r = nullptr;
        EXPECT_EQ(nostr_nip59_rumor(author.data(), kind, content, nullptr, 1700000000, &r), 0);
        return json_ptr(r);
    }
};

// Throws instead of asserting, because the gtest ASSERT macros work only in functions returning
// void. An exception that leaves a test body fails that test.
bytes32 nsec_bytes(const std::string &nsec) {
    bytes32 out{};
    if (nostr_nip19_decode_key(nsec.c_str(), "nsec", out.data()) != 0)
        throw std::runtime_error("bad nsec");
    return out;
}

// Member order counts when two printed trees are compared, as the text follows the order in the
// tree. A null item, such as a member that was not found, prints as an empty string, so the
// comparison fails instead of crashing.
std::string print(const cJSON *item) {
    char *text = cJSON_PrintUnformatted(item);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

// NIP-44 of text from key to peer, as a C caller would do it.
std::string nip44_to(const bytes32 &key, const bytes32 &peer, const std::string &text) {
    // The conversation key comes out the same from either side: this secret with the peer's public
    // key, or the peer's secret with this public key. That is why a layer written here to Bob
    // opens with Bob's secret.
    bytes32 conversation{};
    if (nostr_nip44_conversation_key(key.data(), peer.data(), conversation.data()) != 0)
        throw std::runtime_error("conversation key");
    char *payload = nullptr;
    if (nostr_nip44_encrypt(conversation.data(), nullptr,
                            reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                            &payload) != 0)
        throw std::runtime_error("nip44");
    // The payload is copied first because the buffer belongs to the caller and is released with
    // std::free on the next line.
    std::string out = payload;
    std::free(payload);
    return out;
}

// A wrap built by hand from its layers, so that each can be made wrong.
struct hand_wrap {
    // Kept as text and not as a tree, so that a test can put in something that is not JSON at all.
    std::string rumor_text;
    // Signs the seal and also encrypts the rumor. Changing it alone therefore gives a seal that
    // still verifies and decrypts, but under another public key than the rumor names.
    bytes32 seal_key{};
    int seal_kind = 13;
    // JSON text of the seal's tag array, parsed in make(). An empty array is what a proper seal
    // carries.
    const char *seal_tags = "[]";
    std::string seal_text; // when set, used instead of a seal made here
    // Signs the wrap and encrypts the seal. It may be the key of anyone, since the wrap's public
    // key is not compared with the rumor's author.
    bytes32 wrap_key{};
    int wrap_kind = 1059;

    // Builds from the inside out: the rumor text is encrypted into the seal, the seal is signed
    // and printed, that text is encrypted into the wrap, and the wrap is signed last. Signing
    // comes after a field was made wrong, so a wrong kind or tag still has a good signature and
    // stays the only fault. With seal_text set, the rumor text and the other seal fields have no
    // effect.
    json_ptr make(const bytes32 &recipient_pub) const {
        std::string seal = seal_text;
        if (seal.empty()) {
            const json_ptr tags(cJSON_Parse(seal_tags));
            const json_ptr made(nostr_create_and_sign_event(
                seal_kind, nip44_to(seal_key, recipient_pub, rumor_text).c_str(), tags.get(),
                seal_key.data(), 1700000000));
            seal = print(made.get());
        }
        // The p tag names the recipient, whose key also encrypts both layers.
        const std::string tags = "[[\"p\",\"" + to_hex(recipient_pub) + "\"]]";
        const json_ptr wrap_tags(cJSON_Parse(tags.c_str()));
        return json_ptr(nostr_create_and_sign_event(wrap_kind,
                                                    nip44_to(wrap_key, recipient_pub, seal).c_str(),
                                                    wrap_tags.get(), wrap_key.data(), 1700000000));
    }
};

TEST_F(Nip59, TheWorkedExamplesOpen) {
    const json_ptr data = read_json_file("nip59-nip17-examples.json");
    const cJSON *nip59 = cJSON_GetObjectItem(data.get(), "nip59");
    cJSON *rumor = nullptr;
    bytes32 sender{};
    // The array returned by hex32 is a temporary; it lives until the end of this full expression,
    // which is long enough for the call to read its bytes.
    ASSERT_EQ(nostr_nip59_unwrap(cJSON_GetObjectItem(nip59, "wrap"),
                                 hex32(json_string(nip59, "recipient_secret")).data(), &rumor,
                                 sender.data()),
              0);
    // The caller owns the rumor that unwrap hands out, so it goes into a json_ptr before the next
    // check that could leave the test.
    const json_ptr owned(rumor);
    EXPECT_EQ(json_string(rumor, "content"), json_string(nip59, "content"));
    EXPECT_EQ(json_string(rumor, "id"), json_string(nip59, "rumor_id"));
    EXPECT_EQ(to_hex(sender), json_string(nip59, "author_public"));
    EXPECT_EQ(cJSON_GetObjectItem(rumor, "sig"), nullptr);

    const cJSON *nip17 = cJSON_GetObjectItem(data.get(), "nip17");
    const bytes32 sender_key = nsec_bytes(json_string(nip17, "sender_nsec"));
    bytes32 sender_pub{};
    ASSERT_EQ(nostr_ec_public_key_from_private_key(sender_key.data(), sender_pub.data()), 0);
    // NIP-17 sends one message in separate wraps, one for the receiver and one for the sender's
    // own copy. Each opens with its own recipient's key, yet both must give the same content and
    // name the same sender.
    const std::pair<const char *, bytes32> wraps[] = {
        {"wrap_to_receiver", nsec_bytes(json_string(nip17, "receiver_nsec"))},
        {"wrap_to_sender", sender_key},
    };
    for (const auto &[name, key] : wraps) {
        cJSON *message = nullptr;
        bytes32 from{};
        ASSERT_EQ(
            nostr_nip59_unwrap(cJSON_GetObjectItem(nip17, name), key.data(), &message, from.data()),
            0)
            << name;
        const json_ptr owned_message(message);
        EXPECT_EQ(json_string(message, "content"), json_string(nip17, "content")) << name;
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(message, "kind")), 14) << name;
        EXPECT_EQ(from, sender_pub) << name;
    }
}

TEST_F(Nip59, RumorsAreUnsignedEventsWithTheirId) {
    const json_ptr tags(cJSON_Parse(R"([["p","00"],["subject","tea"]])"));
    cJSON *rumor = nullptr;
    // The content is five bytes of UTF-8, the last two forming one letter, so text beyond ASCII
    // goes through the id computation too.
    ASSERT_EQ(
        nostr_nip59_rumor(alice_pub.data(), 14, "caf\xc3\xa9", tags.get(), 1700000000, &rumor), 0);
    const json_ptr owned(rumor);
    // Room for 64 hex digits and the terminator.
    char id[65];
    ASSERT_EQ(nostr_event_compute_id(rumor, id), 0);
    EXPECT_EQ(json_string(rumor, "id"), id);
    EXPECT_EQ(json_string(rumor, "pubkey"), to_hex(alice_pub));
    EXPECT_EQ(cJSON_GetObjectItem(rumor, "sig"), nullptr);
    // The tags come back in their order and unchanged. The value "00" is no public key, yet it is
    // accepted, so tags are not checked for meaning here.
    EXPECT_EQ(print(cJSON_GetObjectItem(rumor, "tags")), R"([["p","00"],["subject","tea"]])");

    const json_ptr bad_tags(cJSON_Parse(R"([["p",1]])"));
    // A non-null address that is only compared, never followed as a cJSON. If out still holds it
    // at the end, no refused call wrote to out, not even a null.
    cJSON *untouched = reinterpret_cast<cJSON *>(&rumor);
    cJSON *out = untouched;
    // Four bad arguments in turn: a tag holding a number, a byte that never occurs in UTF-8, a
    // kind one above the largest 16-bit value of 65535, and no author.
    EXPECT_EQ(nostr_nip59_rumor(alice_pub.data(), 14, "x", bad_tags.get(), 1, &out),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip59_rumor(alice_pub.data(), 14, "\xff", nullptr, 1, &out),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip59_rumor(alice_pub.data(), 65536, "x", nullptr, 1, &out),
              NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip59_rumor(nullptr, 1, "x", nullptr, 1, &out), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(out, untouched);
}

TEST_F(Nip59, WrapsOpenAndHaveTheShapeTheNipAsks) {
    const json_ptr rumor = rumor_of(alice_pub, "are you there?");
    const json_ptr extra(cJSON_Parse(R"([["expiration","1800000000"]])"));
    // Taken once before the first wrap, while "after" is taken anew behind each one, so the two
    // enclose the moment each wrap was made.
    const std::time_t before = std::time(nullptr);
    std::set<std::string> wrap_keys;
    // Several wraps of the same rumor are needed to see that each gets a key of its own.
    for (int i = 0; i < 3; ++i) {
        cJSON *wrap = nullptr;
        ASSERT_EQ(nostr_nip59_gift_wrap(rumor.get(), alice.data(), bob_pub.data(), 1059,
                                        "wss://inbox.example", extra.get(), &wrap),
                  0);
        const json_ptr owned(wrap);
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(nostr_validate_event(wrap), 0);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(wrap, "kind")), 1059);
        // The recipient's p tag comes first, with the relay hint as its third element, and the
        // caller's extra tags follow it.
        EXPECT_EQ(print(cJSON_GetObjectItem(wrap, "tags")),
                  "[[\"p\",\"" + to_hex(bob_pub) +
                      "\",\"wss://inbox.example\"],[\"expiration\",\"1800000000\"]]");
        const std::string wrap_pub = json_string(wrap, "pubkey");
        // The wrap must not show who wrote the message; Alice's key appears only in the encrypted
        // layers.
        EXPECT_NE(wrap_pub, to_hex(alice_pub));
        wrap_keys.insert(wrap_pub);
        const double wrap_time = cJSON_GetNumberValue(cJSON_GetObjectItem(wrap, "created_at"));
        EXPECT_LE(wrap_time, after);
        // Wraps are dated back by up to two days, 2 * 86400 = 172800 seconds. The comparison is
        // strict, so with whole seconds the earliest date that passes is 172799 seconds before
        // "before". The check above rules out a date in the future.
        EXPECT_GT(wrap_time, before - 2 * 86400);

        // The seal inside, by hand.
        bytes32 conversation{};
        // The wrap was encrypted from its one-time key to Bob, so Bob's secret and the wrap's
        // public key give the same conversation key.
        ASSERT_EQ(
            nostr_nip44_conversation_key(bob.data(), hex32(wrap_pub).data(), conversation.data()),
            0);
        const std::string content = json_string(wrap, "content");
        unsigned char *plain = nullptr;
        std::size_t plain_len = 0;
        ASSERT_EQ(nostr_nip44_decrypt(conversation.data(), content.data(), content.size(), &plain,
                                      &plain_len),
                  0);
        // Parsed by length, so no terminator is needed. The tree holds its own copies of the
        // strings, which lets the buffer be freed on the next line.
        const json_ptr seal(cJSON_ParseWithLength(reinterpret_cast<char *>(plain), plain_len));
        std::free(plain);
        EXPECT_EQ(nostr_validate_event(seal.get()), 0);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(seal.get(), "kind")), 13);
        EXPECT_EQ(print(cJSON_GetObjectItem(seal.get(), "tags")), "[]");
        EXPECT_EQ(json_string(seal.get(), "pubkey"), to_hex(alice_pub));
        // The seal has a date of its own and must lie in the same two-day range as the wrap.
        const double seal_time =
            cJSON_GetNumberValue(cJSON_GetObjectItem(seal.get(), "created_at"));
        EXPECT_LE(seal_time, after);
        EXPECT_GT(seal_time, before - 2 * 86400);

        cJSON *opened = nullptr;
        bytes32 sender{};
        ASSERT_EQ(nostr_nip59_unwrap(wrap, bob.data(), &opened, sender.data()), 0);
        const json_ptr owned_opened(opened);
        // Equal text means that members, values and their order all came through both layers.
        EXPECT_EQ(print(opened), print(rumor.get()));
        EXPECT_EQ(sender, alice_pub);
    }
    // A set keeps equal strings once, so a key used for two of the three wraps would leave a size
    // of 2.
    EXPECT_EQ(wrap_keys.size(), 3u) << "a one-time key was used twice";

    cJSON *ephemeral = nullptr;
    // The other accepted wrap kind, with neither relay nor extra tags: the p tag then has two
    // elements and stands alone. The unwrap below also passes null for the sender, which is
    // allowed.
    ASSERT_EQ(nostr_nip59_gift_wrap(rumor.get(), alice.data(), bob_pub.data(), 21059, nullptr,
                                    nullptr, &ephemeral),
              0);
    const json_ptr owned(ephemeral);
    EXPECT_EQ(print(cJSON_GetObjectItem(ephemeral, "tags")),
              "[[\"p\",\"" + to_hex(bob_pub) + "\"]]");
    cJSON *opened = nullptr;
    ASSERT_EQ(nostr_nip59_unwrap(ephemeral, bob.data(), &opened, nullptr), 0);
    cJSON_Delete(opened);
}

TEST_F(Nip59, GiftWrapRefusesWhatItMustNotSeal) {
    const json_ptr alices = rumor_of(alice_pub);
    // A deep copy, so that the changes made here leave the good rumor as it was for the rows that
    // need it.
    json_ptr signed_rumor(cJSON_Duplicate(alices.get(), 1));
    // A hex signature has 128 digits. What counts is that a sig member is present at all, since a
    // signed rumor could be published as an event.
    cJSON_AddStringToObject(signed_rumor.get(), "sig", std::string(128, '0').c_str());
    json_ptr wrong_id(cJSON_Duplicate(alices.get(), 1));
    // The id was computed over "hello" and is left in place, so it no longer fits the content.
    cJSON_ReplaceItemInObject(wrong_id.get(), "content", cJSON_CreateString("changed"));
    const json_ptr bad_tags(cJSON_Parse(R"([["p",2]])"));
    struct refusal {
        const char *what;
        const cJSON *rumor;
        int kind;
        const cJSON *extra;
        int code;
    } const cases[] = {
        {"signed rumor", signed_rumor.get(), 1059, nullptr, NOSTR_ERROR_NIP59_INVALID_RUMOR},
        {"rumor whose id is not its ID", wrong_id.get(), 1059, nullptr,
         NOSTR_ERROR_NIP59_INVALID_RUMOR},
        {"wrap kind 1", alices.get(), 1, nullptr, NOSTR_ERROR_INVALID_INPUT},
        {"extra tag not strings", alices.get(), 1059, bad_tags.get(), NOSTR_ERROR_INVALID_INPUT},
    };
    for (const refusal &c : cases) {
        cJSON *wrap = nullptr;
        EXPECT_EQ(nostr_nip59_gift_wrap(c.rumor, alice.data(), bob_pub.data(), c.kind, nullptr,
                                        c.extra, &wrap),
                  c.code)
            << c.what;
        // A refused call leaves the output pointer null, so there is nothing to free.
        EXPECT_EQ(wrap, nullptr) << c.what;
    }
    // Mallory cannot seal Alice's words.
    cJSON *wrap = nullptr;
    // The rumor is sound in itself, but its pubkey is Alice's while the signing key is Mallory's;
    // that has a code of its own, apart from an invalid rumor.
    EXPECT_EQ(nostr_nip59_gift_wrap(alices.get(), mallory.data(), bob_pub.data(), 1059, nullptr,
                                    nullptr, &wrap),
              NOSTR_ERROR_NIP59_SENDER_MISMATCH);
    EXPECT_EQ(wrap, nullptr);
}

TEST_F(Nip59, UnwrapRefusesEveryBrokenLayer) {
    const std::string alices = print(rumor_of(alice_pub).get());
    // Drops the closing brace and appends a sig member and a new brace. The id does not cover sig,
    // so it still fits and the added member is the only fault.
    const std::string signed_rumor =
        alices.substr(0, alices.size() - 1) + ",\"sig\":\"" + std::string(128, '0') + "\"}";
    std::string wrong_id = alices;
    // The same length in other letters: the JSON stays well formed, but the id still belongs to
    // "hello".
    wrong_id.replace(wrong_id.find("hello"), 5, "HELLO");

    hand_wrap good;
    good.rumor_text = alices;
    good.seal_key = alice;
    good.wrap_key = mallory;
    {
        cJSON *opened = nullptr;
        // Without this baseline a refusal further down could come from a mistake in hand_wrap
        // instead of the one thing changed.
        ASSERT_EQ(nostr_nip59_unwrap(good.make(bob_pub).get(), bob.data(), &opened, nullptr), 0)
            << "the hand-made wrap is good as it stands";
        cJSON_Delete(opened);
    }

    // Each call changes a fresh copy of the good wrap, so faults do not add up from row to row.
    auto changed = [&](auto change) {
        hand_wrap w = good;
        change(w);
        return w.make(bob_pub);
    };
    json_ptr altered = good.make(bob_pub);
    // Changed after signing. The id covers created_at, so it no longer matches, and neither does
    // the signature over it.
    cJSON_ReplaceItemInObject(altered.get(), "created_at", cJSON_CreateNumber(1));
    // The same seal that make() would build, but kept as text so that it can be altered after
    // signing.
    const std::string good_seal = [&] {
        const json_ptr tags(cJSON_CreateArray());
        const json_ptr s(nostr_create_and_sign_event(13, nip44_to(alice, bob_pub, alices).c_str(),
                                                     tags.get(), alice.data(), 1700000000));
        return print(s.get());
    }();
    std::string forged_seal = good_seal;
    // Only the date moves by one second, while id and signature stay those of the old date.
    forged_seal.replace(forged_seal.find("1700000000"), 10, "1700000001");

    // Each row owns its wrap. The code names the layer at fault: decrypted text that is not JSON
    // counts against the wrap, JSON that is no event against the seal, and an unreadable rumor
    // against the rumor.
    struct refusal {
        const char *what;
        json_ptr wrap;
        int code;
    } cases[] = {
        {"seal signed by another key than the rumor's",
         changed([&](hand_wrap &w) { w.seal_key = mallory; }), NOSTR_ERROR_NIP59_SENDER_MISMATCH},
        {"seal with tags", changed([&](hand_wrap &w) { w.seal_tags = R"([["p","00"]])"; }),
         NOSTR_ERROR_NIP59_INVALID_SEAL},
        {"seal of kind 1", changed([&](hand_wrap &w) { w.seal_kind = 1; }),
         NOSTR_ERROR_NIP59_INVALID_SEAL},
        {"seal whose signature fails", changed([&](hand_wrap &w) { w.seal_text = forged_seal; }),
         NOSTR_ERROR_NIP59_INVALID_SEAL},
        {"wrap holding no event", changed([&](hand_wrap &w) { w.seal_text = "[1,2]"; }),
         NOSTR_ERROR_NIP59_INVALID_SEAL},
        {"wrap holding no JSON", changed([&](hand_wrap &w) { w.seal_text = "{\"id\":"; }),
         NOSTR_ERROR_NIP59_INVALID_WRAP},
        {"wrap of kind 1", changed([&](hand_wrap &w) { w.wrap_kind = 1; }),
         NOSTR_ERROR_NIP59_INVALID_WRAP},
        {"wrap whose signature fails", std::move(altered), NOSTR_ERROR_NIP59_INVALID_WRAP},
        {"signed rumor", changed([&](hand_wrap &w) { w.rumor_text = signed_rumor; }),
         NOSTR_ERROR_NIP59_INVALID_RUMOR},
        {"rumor whose id is not its ID", changed([&](hand_wrap &w) { w.rumor_text = wrong_id; }),
         NOSTR_ERROR_NIP59_INVALID_RUMOR},
        {"rumor that is no JSON", changed([&](hand_wrap &w) { w.rumor_text = "hello"; }),
         NOSTR_ERROR_NIP59_INVALID_RUMOR},
    };
    for (refusal &c : cases) {
        ASSERT_NE(c.wrap, nullptr) << c.what;
        // The address of the row serves as a recognizable non-null value. The rows are not const
        // because reinterpret_cast cannot remove const from &c.
        cJSON *sentinel = reinterpret_cast<cJSON *>(&c);
        cJSON *rumor = sentinel;
        bytes32 sender{};
        // A pattern that would be overwritten if the sender were stored before the later checks
        // had passed.
        sender.fill(0xa5);
        EXPECT_EQ(nostr_nip59_unwrap(c.wrap.get(), bob.data(), &rumor, sender.data()), c.code)
            << c.what;
        EXPECT_EQ(rumor, sentinel) << c.what;
        EXPECT_EQ(sender[0], 0xa5) << c.what;
    }
    // A wrap for Bob does not open for Alice.
    cJSON *rumor = nullptr;
    // Alice's secret gives another conversation key than Bob's, so decryption already fails at the
    // outer layer and the wrap gets the blame.
    EXPECT_EQ(nostr_nip59_unwrap(good.make(bob_pub).get(), alice.data(), &rumor, nullptr),
              NOSTR_ERROR_NIP59_INVALID_WRAP);
    EXPECT_EQ(rumor, nullptr);
}

} // namespace
