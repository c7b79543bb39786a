// Decrypted NIP-46 texts of any shape: the input is sealed as the content of
// a kind-24133 event from one fixed key to another and opened. An opened
// message has a non-empty ID and is a request (a method, string parameters)
// or a response (a result or an error); anything else gives -71 and nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.hpp"

namespace {

struct keys {
    unsigned char sender[32] = {}, receiver[32] = {}, receiver_pub[32] = {}, conversation[32] = {};
    cJSON *tags = nullptr;
    keys() {
        sender[31] = 5;
        receiver[31] = 7;
        unsigned char sender_pub[32];
        FUZZ_REQUIRE(nostr_ec_public_key_from_private_key(receiver, receiver_pub) == 0);
        FUZZ_REQUIRE(nostr_ec_public_key_from_private_key(sender, sender_pub) == 0);
        FUZZ_REQUIRE(nostr_nip44_conversation_key(sender, receiver_pub, conversation) == 0);
        char hex[65];
        nostr_bytes_to_hex(receiver_pub, 32, hex);
        tags = cJSON_CreateArray();
        cJSON *p = cJSON_CreateArray();
        cJSON_AddItemToArray(p, cJSON_CreateString("p"));
        cJSON_AddItemToArray(p, cJSON_CreateString(hex));
        cJSON_AddItemToArray(tags, p);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 65535) return 0;
    fuzz::start_library();
    static const keys k;
    static const unsigned char nonce[32] = {1};
    char *payload = nullptr;
    FUZZ_REQUIRE(nostr_nip44_encrypt(k.conversation, nonce, data, size, &payload) == 0);
    cJSON *event =
        nostr_create_and_sign_event(NOSTR_NIP46_KIND, payload, k.tags, k.sender, 1700000000);
    std::free(payload);
    FUZZ_REQUIRE(event != nullptr);
    nostr_nip46_message *m = nullptr;
    const int rc = nostr_nip46_open(k.receiver, event, &m);
    FUZZ_REQUIRE(rc == NOSTR_SUCCESS || rc == NOSTR_ERROR_NIP46_INVALID_MESSAGE);
    FUZZ_REQUIRE((rc == NOSTR_SUCCESS) == (m != nullptr));
    if (m != nullptr) {
        FUZZ_REQUIRE(m->id != nullptr && m->id[0] != '\0');
        if (m->method != nullptr) {
            FUZZ_REQUIRE(m->method[0] != '\0' && m->result == nullptr && m->error == nullptr);
            for (std::size_t i = 0; i < m->param_count; ++i)
                FUZZ_REQUIRE(m->params[i] != nullptr);
        } else {
            FUZZ_REQUIRE(m->result != nullptr || m->error != nullptr);
            FUZZ_REQUIRE(m->param_count == 0);
        }
    }
    nostr_nip46_message_free(m);
    cJSON_Delete(event);
    return 0;
}
