// Opening gift wraps (NIP-59) built around arbitrary input. The first byte
// chooses the layer the rest of the input is: 'w' the wrap's JSON text, 's'
// the seal's text (wrapped here for the recipient), 'r' the rumor's text
// (sealed by the sender and wrapped here). Always: one of the documented
// codes, the outputs untouched on refusal, and on success a rumor that is an
// unsigned event of the seal's signer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "nip059/nip059.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

// BIP-340 test vector secret keys 1 and 2, and a third key.
constexpr unsigned char recipient[32] = {
    0xb7, 0xe1, 0x51, 0x62, 0x8a, 0xed, 0x2a, 0x6a, 0xbf, 0x71, 0x58, 0x80, 0x9c, 0xf4, 0xf3, 0xc7,
    0x62, 0xe7, 0x16, 0x0f, 0x38, 0xb4, 0xda, 0x56, 0xa7, 0x84, 0xd9, 0x04, 0x51, 0x90, 0xcf, 0xef};
constexpr unsigned char sender[32] = {
    0xc9, 0x0f, 0xda, 0xa2, 0x21, 0x68, 0xc2, 0x34, 0xc4, 0xc6, 0x62, 0x8b, 0x80, 0xdc, 0x1c, 0xd1,
    0x29, 0x02, 0x4e, 0x08, 0x8a, 0x67, 0xcc, 0x74, 0x02, 0x0b, 0xbe, 0xa6, 0x3b, 0x14, 0xe5, 0xc7};
constexpr unsigned char one_time[32] = {3};

std::string nip44_to(const unsigned char *key, const std::string &text) {
    unsigned char peer[32];
    FUZZ_REQUIRE(nostr_ec_public_key_from_private_key(recipient, peer) == 0);
    unsigned char conversation[32];
    FUZZ_REQUIRE(nostr_nip44_conversation_key(key, peer, conversation) == 0);
    char *payload = nullptr;
    // NIP-44 takes 1 byte at least.
    const std::string plain = text.empty() ? std::string(" ") : text;
    FUZZ_REQUIRE(nostr_nip44_encrypt(conversation, nullptr,
                                     reinterpret_cast<const unsigned char *>(plain.data()),
                                     plain.size(), &payload) == 0);
    std::string out = payload;
    std::free(payload);
    return out;
}

json_ptr signed_event(int kind, const std::string &content, const unsigned char *key,
                      const char *tags) {
    const json_ptr tag_tree(cJSON_Parse(tags));
    json_ptr event(
        nostr_create_and_sign_event(kind, content.c_str(), tag_tree.get(), key, 1700000000));
    FUZZ_REQUIRE(event != nullptr);
    return event;
}

std::string printed(const cJSON *event) {
    char *text = cJSON_PrintUnformatted(event);
    FUZZ_REQUIRE(text != nullptr);
    std::string out = text;
    cJSON_free(text);
    return out;
}

void check_wrap(const cJSON *wrap) {
    cJSON *sentinel = reinterpret_cast<cJSON *>(0x1);
    cJSON *rumor = sentinel;
    unsigned char from[32];
    std::memset(from, 0xa5, sizeof from);
    const int rc = nostr_nip59_unwrap(wrap, recipient, &rumor, from);
    FUZZ_REQUIRE(rc == 0 || rc == NOSTR_ERROR_NIP59_INVALID_WRAP ||
                 rc == NOSTR_ERROR_NIP59_INVALID_SEAL || rc == NOSTR_ERROR_NIP59_INVALID_RUMOR ||
                 rc == NOSTR_ERROR_NIP59_SENDER_MISMATCH);
    if (rc != 0) {
        FUZZ_REQUIRE(rumor == sentinel);
        for (unsigned char b : from)
            FUZZ_REQUIRE(b == 0xa5);
        return;
    }
    const json_ptr owned(rumor);
    FUZZ_REQUIRE(nostr::detail::nip59::check_rumor(rumor) == 0);
    char hex[65];
    nostr_bytes_to_hex(from, 32, hex);
    FUZZ_REQUIRE(std::strcmp(cJSON_GetStringValue(cJSON_GetObjectItem(rumor, "pubkey")), hex) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    if (size == 0) return 0;
    // The rest as text; a NUL inside ends it, as it would for the C functions.
    const fuzz::heap_text rest(data + 1, size - 1);
    const std::string text = rest.c_str();
    unsigned char recipient_pub[32];
    FUZZ_REQUIRE(nostr_ec_public_key_from_private_key(recipient, recipient_pub) == 0);
    char p_tags[80];
    std::strcpy(p_tags, "[[\"p\",\"");
    nostr_bytes_to_hex(recipient_pub, 32, p_tags + 7);
    std::strcat(p_tags, "\"]]");
    switch (data[0]) {
    case 'w': {
        const json_ptr wrap(cJSON_ParseWithLength(text.data(), text.size()));
        if (wrap)
            check_wrap(wrap.get());
        else
            FUZZ_REQUIRE(nostr_nip59_unwrap(nullptr, recipient, nullptr, nullptr) == -1);
        break;
    }
    case 's':
        check_wrap(signed_event(1059, nip44_to(one_time, text), one_time, p_tags).get());
        break;
    case 'r': {
        const json_ptr seal = signed_event(13, nip44_to(sender, text), sender, "[]");
        check_wrap(
            signed_event(1059, nip44_to(one_time, printed(seal.get())), one_time, p_tags).get());
        break;
    }
    default:
        break;
    }
    return 0;
}
