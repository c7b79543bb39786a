// NIP-17 private messages: rumors with their recipients, a wrap for each
// recipient and the sender that only its holder opens, and kind-10050 relay
// lists; then the same through the C++ layer.
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.hpp"
#include "secp256k1_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using nostr::detail::json_ptr;
using secp_test::hex32;

// Index i pairs secret[i] with pub[i], and the tests lean on fixed roles: key 0 writes the
// messages, keys 1 and 2 receive them. Reordering the hex strings is harmless, but dropping one
// leaves the tests indexing past the end.
class Nip17 : public secp_test::library_started {
  protected:
    std::vector<bytes32> secret;
    std::vector<bytes32> pub;
    void SetUp() override {
        // Overriding SetUp hides the base's, so it has to be called by hand, and before the loop,
        // whose key derivation already calls into the library.
        library_started::SetUp();
        for (const char *hex :
             {"0beebd062ec8735f4243466049d7747ef5d6594ee838de147f8aab842b15e273",
              "e108399bd8424357a710b606ae0c13166d853d327e47a6e5e038197346bdbf45",
              "4f02eac59266002db5801adc5270700ca69d5b8f761d8732fab2fbf233c90cbd"}) {
            secret.push_back(hex32(hex));
            bytes32 p{};
            // A failed assertion leaves SetUp at once and gtest then skips the test body, so no
            // test runs with fewer public keys than it indexes.
            ASSERT_EQ(nostr_ec_public_key_from_private_key(secret.back().data(), p.data()), 0);
            pub.push_back(p);
        }
    }
};

// Turns JSON into compact text so that whole subtrees compare as one string, member order
// included. A null item prints as an empty string, so a missing member fails the comparison
// instead of crashing.
std::string print(const cJSON *item) {
    char *text = cJSON_PrintUnformatted(item);
    std::string out = text != nullptr ? text : "";
    cJSON_free(text);
    return out;
}

TEST_F(Nip17, MessagesTagEachRecipientOnceThenTheExtraTags) {
    // Bob twice, then Carol.
    std::vector<unsigned char> to;
    // The C call takes its recipients as one flat run of 32-byte keys plus a count of keys, not
    // bytes: here 96 bytes and a count of 3.
    for (const bytes32 *k : {&pub[1], &pub[1], &pub[2]})
        to.insert(to.end(), k->begin(), k->end());
    const json_ptr extra(cJSON_Parse(R"([["subject","plans"]])"));
    cJSON *message = nullptr;
    ASSERT_EQ(nostr_nip17_message(14, secret[0].data(), to.data(), 3, "tea at five?", extra.get(),
                                  1700000000, &message),
              0);
    // Ownership is taken as soon as the call has succeeded, so that later failures still free the
    // tree; the raw pointer stays usable for reading.
    const json_ptr owned(message);
    // Three keys went in and two p tags come out: Bob's second copy is dropped, the order of first
    // appearance is kept, and the extra tags follow the recipients.
    EXPECT_EQ(print(cJSON_GetObjectItem(message, "tags")), "[[\"p\",\"" + to_hex(pub[1]) +
                                                               "\"],[\"p\",\"" + to_hex(pub[2]) +
                                                               "\"],[\"subject\",\"plans\"]]");
    EXPECT_EQ(json_string(message, "pubkey"), to_hex(pub[0]));
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(message, "kind")), 14);
    // cJSON returns null for an absent member, so this shows that the message is an unsigned
    // rumor, with no signature field at all.
    EXPECT_EQ(cJSON_GetObjectItem(message, "sig"), nullptr);

    // A file message needs the tags that say how to open the file.
    const json_ptr file_tags(cJSON_Parse(
        R"([["file-type","image/png"],["encryption-algorithm","aes-gcm"],
            ["decryption-key","00"],["decryption-nonce","11"],["x","22"]])"));
    cJSON *file = nullptr;
    // The count of 1 makes this a message to Bob alone, although the buffer still holds three
    // keys.
    ASSERT_EQ(nostr_nip17_message(15, secret[0].data(), to.data(), 1, "https://f.example/1",
                                  file_tags.get(), 0, &file),
              0);
    cJSON_Delete(file);
    cJSON *refused = nullptr;
    const json_ptr partial(cJSON_Parse(R"([["file-type","image/png"]])"));
    // The kind and the recipient are those accepted above; only the tags differ, with one of the
    // five present.
    EXPECT_EQ(
        nostr_nip17_message(15, secret[0].data(), to.data(), 1, "u", partial.get(), 0, &refused),
        NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip17_message(1, secret[0].data(), to.data(), 1, "x", nullptr, 0, &refused),
              NOSTR_ERROR_INVALID_INPUT);
    // Same arguments as a valid call except for the count: a message without recipients is
    // refused, even though the key pointer is good.
    EXPECT_EQ(nostr_nip17_message(14, secret[0].data(), to.data(), 0, "x", nullptr, 0, &refused),
              NOSTR_ERROR_INVALID_INPUT);
    // The buffer does not grow with the count, so this relies on the limit being checked before
    // any key past the third is read.
    EXPECT_EQ(nostr_nip17_message(14, secret[0].data(), to.data(), NOSTR_NIP17_MAX_RECIPIENTS + 1,
                                  "x", nullptr, 0, &refused),
              NOSTR_ERROR_INVALID_INPUT);
    // One variable serves all four refusals, so a single check shows that none of them stored a
    // result.
    EXPECT_EQ(refused, nullptr);
}

TEST_F(Nip17, EachRecipientAndTheSenderGetAWrapOnlyTheyOpen) {
    std::vector<unsigned char> to(pub[1].begin(), pub[1].end());
    to.insert(to.end(), pub[2].begin(), pub[2].end());
    cJSON *message = nullptr;
    ASSERT_EQ(
        nostr_nip17_message(14, secret[0].data(), to.data(), 2, "hi both", nullptr, 0, &message),
        0);
    const json_ptr owned(message);
    cJSON *wraps = nullptr;
    ASSERT_EQ(nostr_nip17_wrap_message(message, secret[0].data(), &wraps), 0);
    const json_ptr owned_wraps(wraps);
    ASSERT_EQ(cJSON_GetArraySize(wraps), 3);
    // holder[i] is the index of the key that opens wrap i. With recipients 1 and 2 the library
    // appends the sender's own copy last, hence 1, 2, 0.
    const std::size_t holder[] = {1, 2, 0}; // the recipients in order, then the sender
    std::set<std::string> one_time_keys;
    for (int i = 0; i < 3; ++i) {
        const cJSON *wrap = cJSON_GetArrayItem(wraps, i);
        // The wrap's only tag names its holder, so each wrap shows one participant and not the
        // others.
        EXPECT_EQ(print(cJSON_GetObjectItem(wrap, "tags")),
                  "[[\"p\",\"" + to_hex(pub[holder[i]]) + "\"]]");
        one_time_keys.insert(json_string(wrap, "pubkey"));
        // Every key is tried on every wrap, nine attempts in all, and just the three where reader
        // equals holder[i] may succeed.
        for (std::size_t reader = 0; reader < 3; ++reader) {
            cJSON *rumor = nullptr;
            bytes32 sender{};
            const int rc = nostr_nip59_unwrap(wrap, secret[reader].data(), &rumor, sender.data());
            // Ownership is taken before the result is looked at, so both the continue and a failed
            // assertion below release whatever was returned.
            const json_ptr owned_rumor(rumor);
            if (reader != holder[i]) {
                EXPECT_EQ(rc, NOSTR_ERROR_NIP59_INVALID_WRAP) << i << " " << reader;
                continue;
            }
            ASSERT_EQ(rc, 0);
            // Comparing printed text checks the order of members as well as their values: each
            // holder gets back the very rumor that was wrapped.
            EXPECT_EQ(print(rumor), print(message));
            EXPECT_EQ(sender, pub[0]);
        }
    }
    // A set drops duplicates, so a size of 3 means that each wrap was signed with a different key.
    // A reused key would let an onlooker link the wraps.
    EXPECT_EQ(one_time_keys.size(), 3u);

    // A sender who writes to themselves gets one wrap, not two.
    cJSON *note = nullptr;
    ASSERT_EQ(
        nostr_nip17_message(14, secret[0].data(), pub[0].data(), 1, "memo", nullptr, 0, &note), 0);
    const json_ptr owned_note(note);
    cJSON *own = nullptr;
    ASSERT_EQ(nostr_nip17_wrap_message(note, secret[0].data(), &own), 0);
    // One recipient plus the sender would make two, but both are key 0 here, and the copies fall
    // together.
    EXPECT_EQ(cJSON_GetArraySize(own), 1);
    cJSON_Delete(own);
}

TEST_F(Nip17, RelayListsListRelaysOnceAndInOrder) {
    const char *urls[] = {"wss://inbox.example", "ws://127.0.0.1:7447"};
    cJSON *list = nullptr;
    ASSERT_EQ(nostr_nip17_relay_list(secret[1].data(), urls, 2, 1700000000, &list), 0);
    const json_ptr owned(list);
    // Unlike a message, a relay list is a signed event, so it has to pass full validation.
    EXPECT_EQ(nostr_validate_event(list), 0);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(list, "kind")), 10050);
    EXPECT_EQ(print(cJSON_GetObjectItem(list, "tags")),
              R"([["relay","wss://inbox.example"],["relay","ws://127.0.0.1:7447"]])");

    json_ptr other(cJSON_Parse(R"({"kind":10050,"tags":[["relay","wss://a"],["relay","https://b"],
        ["r","wss://c"],["relay"],["relay","wss://a"],["relay","wss://d"]]})"));
    cJSON *read = nullptr;
    ASSERT_EQ(nostr_nip17_relay_list_urls(other.get(), &read), 0);
    EXPECT_EQ(print(read), R"(["wss://a","wss://d"])");
    cJSON_Delete(read);

    const char *bad[] = {"https://inbox.example"};
    cJSON *refused = nullptr;
    EXPECT_EQ(nostr_nip17_relay_list(secret[1].data(), bad, 1, 0, &refused),
              NOSTR_ERROR_INVALID_INPUT);
    // The URLs are the valid ones from above; only the count of 0 makes this call fail.
    EXPECT_EQ(nostr_nip17_relay_list(secret[1].data(), urls, 0, 0, &refused),
              NOSTR_ERROR_INVALID_INPUT);
    // The tag would be accepted in a relay list; the wrong kind alone has to cause the refusal.
    const json_ptr kind3(cJSON_Parse(R"({"kind":3,"tags":[["relay","wss://a"]]})"));
    EXPECT_EQ(nostr_nip17_relay_list_urls(kind3.get(), &refused), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(refused, nullptr);
}

TEST_F(Nip17, CppLayerSendsAndOpens) {
    const std::vector<nostr::bytes<32>> to = {pub[1]};
    const auto message = nostr::nip17::message(14, secret[0], to, "from C++");
    ASSERT_TRUE(message.ok()) << message.code();
    const auto wraps = nostr::nip17::wrap_message(*message, secret[0]);
    ASSERT_TRUE(wraps.ok()) << wraps.code();
    // One recipient and the sender's own copy. The wraps keep the C layer's order, so item 0 below
    // is the recipient's.
    ASSERT_EQ(cJSON_GetArraySize(wraps->get()), 2);
    const auto opened = nostr::nip59::unwrap(cJSON_GetArrayItem(wraps->get(), 0), secret[1]);
    ASSERT_TRUE(opened.ok()) << opened.code();
    EXPECT_EQ(opened->rumor.content(), "from C++");
    EXPECT_EQ(opened->sender, pub[0]);
    EXPECT_EQ(nostr::nip59::unwrap(cJSON_GetArrayItem(wraps->get(), 0), secret[2]).code(),
              NOSTR_ERROR_NIP59_INVALID_WRAP);

    const auto rumor = nostr::nip59::rumor(pub[0], 1, "a note");
    ASSERT_TRUE(rumor.ok());
    // The rumor names key 0 as its author while key 2 would seal it. The mismatch is caught while
    // wrapping, before anything is produced.
    EXPECT_EQ(nostr::nip59::gift_wrap(*rumor, secret[2], pub[1]).code(),
              NOSTR_ERROR_NIP59_SENDER_MISMATCH);
    nostr::nip59::wrap_options options;
    options.relay_hint = "wss://hint.example";
    const auto wrap = nostr::nip59::gift_wrap(*rumor, secret[0], pub[1], options);
    ASSERT_TRUE(wrap.ok()) << wrap.code();
    const auto tags = wrap->tags();
    ASSERT_TRUE(tags && tags->size() == 1);
    // The hint comes third in the p tag, after the tag name and the recipient's key.
    EXPECT_EQ((*tags)[0][2], "wss://hint.example");

    const std::vector<std::string> urls = {"wss://one.example", "wss://two.example"};
    const auto list = nostr::nip17::relay_list(secret[1], urls);
    ASSERT_TRUE(list.ok());
    const auto read = nostr::nip17::relay_list_urls(list->get());
    ASSERT_TRUE(read.ok());
    // Vector equality covers order too, so the list must come back exactly as it was given.
    EXPECT_EQ(*read, urls);
}

// A signer that claims one key and seals with another.
class two_faced_signer final : public nostr::event_signer {
  public:
    two_faced_signer(const nostr::signer &claimed, const nostr::signer &seals)
        : claimed_(claimed), seals_(seals) {}
    // Only this answer comes from the claimed signer; signing and encryption all go to the other
    // one, which is what makes the two disagree.
    nostr::result<nostr::bytes<32>> get_public_key() const override {
        return claimed_.get_public_key();
    }
    nostr::result<nostr::event> sign_event(int kind, std::string_view content, const cJSON *tags,
                                           std::time_t created_at) const override {
        return seals_.sign_event(kind, content, tags, created_at);
    }
    nostr::result<std::string> nip44_encrypt(nostr::span32 peer,
                                             std::string_view text) const override {
        return seals_.nip44_encrypt(peer, text);
    }
    nostr::result<std::string> nip44_decrypt(nostr::span32 peer,
                                             std::string_view payload) const override {
        return seals_.nip44_decrypt(peer, payload);
    }
    nostr::result<std::string> nip04_encrypt(nostr::span32 peer,
                                             std::string_view text) const override {
        return seals_.nip04_encrypt(peer, text);
    }
    nostr::result<std::string> nip04_decrypt(nostr::span32 peer,
                                             std::string_view text) const override {
        return seals_.nip04_decrypt(peer, text);
    }

  private:
    // These are references, not copies, so both signers have to outlive this object; the test
    // declares them before it.
    const nostr::signer &claimed_;
    const nostr::signer &seals_;
};

// The sender's and the recipient's keys behind event_signer, as a remote
// signer holds them: the same wraps, the same checks.
TEST_F(Nip17, GiftWrapsThroughASigner) {
    const auto alice = nostr::signer::from(secret[0]);
    const auto bob = nostr::signer::from(secret[1]);
    const auto carol = nostr::signer::from(secret[2]);
    ASSERT_TRUE(alice && bob && carol);
    const auto rumor = nostr::nip59::rumor(pub[0], 14, "through a signer");
    ASSERT_TRUE(rumor.ok());
    const auto wrap = nostr::nip59::gift_wrap(*rumor, *alice, pub[1]);
    ASSERT_TRUE(wrap.ok()) << wrap.code();
    // The same wrap is opened with the raw key and through the signer, so both routes must give
    // the same content and sender.
    for (const bool with_signer : {false, true}) {
        const auto opened = with_signer ? nostr::nip59::unwrap(wrap->get(), *bob)
                                        : nostr::nip59::unwrap(wrap->get(), secret[1]);
        ASSERT_TRUE(opened.ok()) << opened.code();
        EXPECT_EQ(opened->rumor.content(), "through a signer");
        EXPECT_EQ(opened->sender, pub[0]);
    }
    // A wrap made with the key opens through the signer.
    const auto keyed = nostr::nip59::gift_wrap(*rumor, secret[0], pub[1]);
    ASSERT_TRUE(keyed.ok());
    EXPECT_TRUE(nostr::nip59::unwrap(keyed->get(), *bob).ok());
    EXPECT_EQ(nostr::nip59::unwrap(keyed->get(), *carol).code(), NOSTR_ERROR_NIP59_INVALID_WRAP);

    // Carol's signer cannot seal Alice's rumor; a signer that seals with
    // Carol's key what it claims is Alice's is found out when opening.
    EXPECT_EQ(nostr::nip59::gift_wrap(*rumor, *carol, pub[1]).code(),
              NOSTR_ERROR_NIP59_SENDER_MISMATCH);
    // When wrapping, the claimed key matches the rumor's author, so the check that stopped Carol
    // passes. The seal still carries Carol's signature, and opening compares the seal's key with
    // the rumor's.
    const two_faced_signer liar(*alice, *carol);
    const auto forged = nostr::nip59::gift_wrap(*rumor, liar, pub[1]);
    ASSERT_TRUE(forged.ok());
    EXPECT_EQ(nostr::nip59::unwrap(forged->get(), *bob).code(), NOSTR_ERROR_NIP59_SENDER_MISMATCH);
    EXPECT_EQ(nostr::nip59::unwrap(forged->get(), secret[1]).code(),
              NOSTR_ERROR_NIP59_SENDER_MISMATCH);

    // nostr_nip59_wrap_seal takes only seals.
    const json_ptr tags(cJSON_Parse(R"([["p","00"]])"));
    // NIP-59 wants a seal's tags to be empty, so this event is no seal despite its kind 13 and its
    // signature.
    const json_ptr tagged(nostr_create_and_sign_event(13, "x", tags.get(), secret[0].data(), 0));
    cJSON *out = nullptr;
    EXPECT_EQ(nostr_nip59_wrap_seal(tagged.get(), pub[1].data(), 1059, nullptr, nullptr, &out),
              NOSTR_ERROR_NIP59_INVALID_SEAL);
    EXPECT_EQ(out, nullptr);
    std::time_t t = 0;
    ASSERT_EQ(nostr_nip59_random_time(&t), 0);
    EXPECT_LE(t, std::time(nullptr));
    // The extra 1 makes the lower end inclusive: with a strict comparison, a time exactly
    // NOSTR_NIP59_TIME_SPREAD seconds ago still passes.
    EXPECT_GT(t, std::time(nullptr) - NOSTR_NIP59_TIME_SPREAD - 1);
}

} // namespace
