// Sealing and wrapping a rumor, and opening a wrap.
#include <cstring>
#include <string_view>

#include "crypto/hex.hpp"
#include "internal/heap.hpp"
#include "internal/utf8.hpp"
#include "nip001/events.hpp"
#include "nip044/nip044.hpp"
#include "nip059/nip059.hpp"
#include "nostr/nip001.h"
#include "nostr/nip059.h"
#include "nostr/nostr_common.h"
#include "nostr_secp256k1/curve.hpp"
#include "nostr_secp256k1/key_generate.hpp"

namespace nostr::detail::nip59 {

namespace {

// A text printed by cJSON that holds a message: wiped before it goes.
struct secret_print_deleter {
    void operator()(char *text) const noexcept {
        if (text != nullptr) secure_wipe(text, std::strlen(text));
        cJSON_free(text);
    }
};
using secret_print = std::unique_ptr<char, secret_print_deleter>;

const char *string_member(const cJSON *event, const char *name) noexcept {
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, name));
}

bool pubkey_of(const cJSON *event, byte_array<32> &out) noexcept {
    const char *hex = string_member(event, "pubkey");
    return hex != nullptr && from_public_hex(hex, out);
}

double kind_of(const cJSON *event) noexcept {
    return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "kind"));
}

// A decrypted text, wiped when it goes.
struct plaintext {
    heap_ptr<unsigned char> bytes;
    std::size_t size = 0;

    plaintext() noexcept = default;
    plaintext(const plaintext &) = delete;
    plaintext &operator=(const plaintext &) = delete;
    ~plaintext() { secure_wipe(bytes.get(), size); }
};

} // namespace

int encrypt_event(const cJSON *event, private_key_in private_key, public_key_in public_key,
                  heap_ptr<char> &payload) noexcept {
    const secret_print text(cJSON_PrintUnformatted(event));
    if (!text) return NOSTR_ERROR_MEMORY_FAILED;
    byte_array<32> conversation{};
    const wipe_guard conversation_wipe(conversation);
    int rc = nip44::conversation_key(private_key, public_key, conversation);
    if (rc != NOSTR_SUCCESS) return rc;
    byte_array<nip44::nonce_size> nonce{};
    if (!os_random(nonce)) return NOSTR_ERROR_CRYPTO_FAILED;
    return nip44::encrypt(
        conversation, nonce,
        {reinterpret_cast<const std::uint8_t *>(text.get()), std::strlen(text.get())}, payload);
}

int decrypt_content(const cJSON *event, private_key_in private_key, heap_ptr<unsigned char> &bytes,
                    std::size_t &size) noexcept {
    byte_array<32> author{};
    const char *content = string_member(event, "content");
    if (content == nullptr || !pubkey_of(event, author)) return NOSTR_ERROR_INVALID_INPUT;
    byte_array<32> conversation{};
    const wipe_guard conversation_wipe(conversation);
    const int rc = nip44::conversation_key(private_key, author, conversation);
    if (rc != NOSTR_SUCCESS) return rc;
    return nip44::decrypt(conversation, content, bytes, size);
}

namespace {

// One JSON value with whitespace around it, holding no NUL; null otherwise.
secret_json_ptr parse_event_text(std::string_view text) noexcept {
    if (nostr_check_event_text(text.data(), text.size()) != NOSTR_SUCCESS) return nullptr;
    const char *end = nullptr;
    secret_json_ptr tree(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
    if (!tree || end == nullptr) return nullptr;
    for (; end < text.data() + text.size(); ++end)
        if (*end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') return nullptr;
    return tree;
}

std::string_view view_of_text(const plaintext &text) noexcept {
    return {reinterpret_cast<const char *>(text.bytes.get()), text.size};
}

int decrypt_content(const cJSON *event, private_key_in private_key, plaintext &text) noexcept {
    return nostr::detail::nip59::decrypt_content(event, private_key, text.bytes, text.size);
}

} // namespace

int wrap_seal(const cJSON *seal, private_key_in one_time, public_key_in recipient,
              const wrap_request &request, json_ptr &wrap) noexcept {
    heap_ptr<char> wrapped;
    const int rc = encrypt_event(seal, one_time, recipient, wrapped);
    if (rc != NOSTR_SUCCESS) return rc;
    const auto recipient_hex = to_hex(recipient);
    json_ptr tags(request.extra_tags != nullptr ? cJSON_Duplicate(request.extra_tags, 1)
                                                : cJSON_CreateArray());
    json_ptr p_tag(cJSON_CreateArray());
    if (!tags || !p_tag) return NOSTR_ERROR_MEMORY_FAILED;
    const char *items[] = {"p", recipient_hex.data(), request.relay_hint};
    for (const char *item : items) {
        if (item == nullptr) break;
        cJSON *string = cJSON_CreateString(item);
        if (string == nullptr || !cJSON_AddItemToArray(p_tag.get(), string)) {
            cJSON_Delete(string);
            return NOSTR_ERROR_MEMORY_FAILED;
        }
    }
    // The p tag comes first, before the caller's.
    if (!cJSON_InsertItemInArray(tags.get(), 0, p_tag.get())) {
        if (cJSON_GetArraySize(tags.get()) != 0 || !cJSON_AddItemToArray(tags.get(), p_tag.get()))
            return NOSTR_ERROR_MEMORY_FAILED;
    }
    p_tag.release();
    signing_key wrap_key;
    if (!wrap_key.set(one_time)) return NOSTR_ERROR_INVALID_INPUT;
    json_ptr out =
        create_event(request.wrap_kind, wrapped.get(), tags.get(), wrap_key, request.wrap_time);
    if (!out) return NOSTR_ERROR_MEMORY_FAILED;
    wrap = std::move(out);
    return NOSTR_SUCCESS;
}

int gift_wrap(const wrap_request &request, private_key_in sender, public_key_in recipient,
              private_key_in one_time, json_ptr &wrap) noexcept {
    if (check_rumor(request.rumor) != NOSTR_SUCCESS) return NOSTR_ERROR_NIP59_INVALID_RUMOR;
    signing_key sender_key;
    if (!sender_key.set(sender)) return NOSTR_ERROR_INVALID_INPUT;
    byte_array<32> author{};
    if (!pubkey_of(request.rumor, author) || author != sender_key.public_key())
        return NOSTR_ERROR_NIP59_SENDER_MISMATCH;

    heap_ptr<char> sealed;
    const int rc = encrypt_event(request.rumor, sender, recipient, sealed);
    if (rc != NOSTR_SUCCESS) return rc;
    const json_ptr no_tags(cJSON_CreateArray());
    if (!no_tags) return NOSTR_ERROR_MEMORY_FAILED;
    const json_ptr seal = create_event(NOSTR_NIP59_SEAL_KIND, sealed.get(), no_tags.get(),
                                       sender_key, request.seal_time);
    if (!seal) return NOSTR_ERROR_MEMORY_FAILED;
    return wrap_seal(seal.get(), one_time, recipient, request, wrap);
}

int check_wrap(const cJSON *wrap) noexcept {
    if (validate_event(wrap) != NOSTR_SUCCESS) return NOSTR_ERROR_NIP59_INVALID_WRAP;
    const double wrap_kind = kind_of(wrap);
    if (wrap_kind != NOSTR_NIP59_WRAP_KIND && wrap_kind != NOSTR_NIP59_EPHEMERAL_WRAP_KIND)
        return NOSTR_ERROR_NIP59_INVALID_WRAP;
    return NOSTR_SUCCESS;
}

int check_seal(const cJSON *seal) noexcept {
    if (validate_event(seal) != NOSTR_SUCCESS || kind_of(seal) != NOSTR_NIP59_SEAL_KIND ||
        cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(seal, "tags")) != 0)
        return NOSTR_ERROR_NIP59_INVALID_SEAL;
    return NOSTR_SUCCESS;
}

int open_seal(std::string_view text, secret_json_ptr &seal) noexcept {
    secret_json_ptr tree = parse_event_text(text);
    if (!tree) return NOSTR_ERROR_NIP59_INVALID_WRAP;
    const int rc = check_seal(tree.get());
    if (rc != NOSTR_SUCCESS) return rc;
    seal = std::move(tree);
    return NOSTR_SUCCESS;
}

int open_rumor(std::string_view text, const cJSON *seal, secret_json_ptr &rumor,
               byte_array<32> &sender) noexcept {
    secret_json_ptr opened = parse_event_text(text);
    if (!opened || check_rumor(opened.get()) != NOSTR_SUCCESS)
        return NOSTR_ERROR_NIP59_INVALID_RUMOR;
    byte_array<32> signer{};
    byte_array<32> author{};
    if (!pubkey_of(seal, signer) || !pubkey_of(opened.get(), author) || signer != author)
        return NOSTR_ERROR_NIP59_SENDER_MISMATCH;
    sender = signer;
    rumor = std::move(opened);
    return NOSTR_SUCCESS;
}

int unwrap(const cJSON *wrap, private_key_in recipient, json_ptr &rumor,
           byte_array<32> &sender) noexcept {
    int rc = check_wrap(wrap);
    if (rc != NOSTR_SUCCESS) return rc;
    plaintext seal_text;
    rc = decrypt_content(wrap, recipient, seal_text);
    if (rc != NOSTR_SUCCESS)
        return rc == NOSTR_ERROR_MEMORY_FAILED ? rc : NOSTR_ERROR_NIP59_INVALID_WRAP;
    secret_json_ptr seal;
    rc = open_seal(view_of_text(seal_text), seal);
    if (rc != NOSTR_SUCCESS) return rc;
    plaintext rumor_text;
    rc = decrypt_content(seal.get(), recipient, rumor_text);
    if (rc != NOSTR_SUCCESS)
        return rc == NOSTR_ERROR_MEMORY_FAILED ? rc : NOSTR_ERROR_NIP59_INVALID_SEAL;
    secret_json_ptr opened;
    rc = open_rumor(view_of_text(rumor_text), seal.get(), opened, sender);
    if (rc != NOSTR_SUCCESS) return rc;
    rumor.reset(opened.release());
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip59

extern "C" int nostr_nip59_gift_wrap(const cJSON *rumor, const unsigned char *sender_private_key32,
                                     const unsigned char *recipient_public_key32, int wrap_kind,
                                     const char *relay_hint, const cJSON *extra_tags,
                                     cJSON **wrap) {
    using namespace nostr::detail;
    if (rumor == nullptr || sender_private_key32 == nullptr || recipient_public_key32 == nullptr ||
        wrap == nullptr ||
        (wrap_kind != NOSTR_NIP59_WRAP_KIND && wrap_kind != NOSTR_NIP59_EPHEMERAL_WRAP_KIND))
        return NOSTR_ERROR_INVALID_INPUT;
    if (relay_hint != nullptr && !is_utf8(std::string_view(relay_hint)))
        return NOSTR_ERROR_INVALID_INPUT;
    if (extra_tags != nullptr && !nip59::tags_are_strings(extra_tags))
        return NOSTR_ERROR_INVALID_INPUT;
    const private_key_in sender = view_of<32>(sender_private_key32);
    if (!private_key_valid(sender)) return NOSTR_ERROR_INVALID_INPUT;
    nip59::wrap_request request;
    request.rumor = rumor;
    request.wrap_kind = wrap_kind;
    request.relay_hint = relay_hint;
    request.extra_tags = extra_tags;
    const std::time_t now = std::time(nullptr);
    if (!nip59::random_past(now, request.seal_time) || !nip59::random_past(now, request.wrap_time))
        return NOSTR_ERROR_CRYPTO_FAILED;
    byte_array<32> one_time{};
    const wipe_guard one_time_wipe(one_time);
    if (!generate_private_key(one_time, os_random)) return NOSTR_ERROR_CRYPTO_FAILED;
    json_ptr out;
    const int rc =
        nip59::gift_wrap(request, sender, view_of<32>(recipient_public_key32), one_time, out);
    if (rc == NOSTR_SUCCESS) *wrap = out.release();
    return rc;
}

extern "C" int nostr_nip59_unwrap(const cJSON *wrap, const unsigned char *recipient_private_key32,
                                  cJSON **rumor, unsigned char *sender_public_key32) {
    using namespace nostr::detail;
    if (wrap == nullptr || recipient_private_key32 == nullptr || rumor == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    const private_key_in recipient = view_of<32>(recipient_private_key32);
    if (!private_key_valid(recipient)) return NOSTR_ERROR_INVALID_INPUT;
    json_ptr out;
    byte_array<32> sender{};
    const int rc = nip59::unwrap(wrap, recipient, out, sender);
    if (rc != NOSTR_SUCCESS) return rc;
    if (sender_public_key32 != nullptr) std::memcpy(sender_public_key32, sender.data(), 32);
    *rumor = out.release();
    return NOSTR_SUCCESS;
}

extern "C" int nostr_nip59_random_time(time_t *created_at) {
    if (created_at == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    std::time_t t = 0;
    if (!nostr::detail::nip59::random_past(std::time(nullptr), t)) return NOSTR_ERROR_CRYPTO_FAILED;
    *created_at = t;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_nip59_check_rumor(const cJSON *rumor) {
    return rumor == nullptr ? NOSTR_ERROR_INVALID_INPUT : nostr::detail::nip59::check_rumor(rumor);
}

extern "C" int nostr_nip59_wrap_seal(const cJSON *seal, const unsigned char *recipient_public_key32,
                                     int wrap_kind, const char *relay_hint, const cJSON *extra_tags,
                                     cJSON **wrap) {
    using namespace nostr::detail;
    if (seal == nullptr || recipient_public_key32 == nullptr || wrap == nullptr ||
        (wrap_kind != NOSTR_NIP59_WRAP_KIND && wrap_kind != NOSTR_NIP59_EPHEMERAL_WRAP_KIND))
        return NOSTR_ERROR_INVALID_INPUT;
    if ((relay_hint != nullptr && !is_utf8(std::string_view(relay_hint))) ||
        (extra_tags != nullptr && !nip59::tags_are_strings(extra_tags)))
        return NOSTR_ERROR_INVALID_INPUT;
    const int checked = nip59::check_seal(seal);
    if (checked != NOSTR_SUCCESS) return checked;
    nip59::wrap_request request;
    request.wrap_kind = wrap_kind;
    request.relay_hint = relay_hint;
    request.extra_tags = extra_tags;
    if (!nip59::random_past(std::time(nullptr), request.wrap_time))
        return NOSTR_ERROR_CRYPTO_FAILED;
    byte_array<32> one_time{};
    const wipe_guard one_time_wipe(one_time);
    if (!generate_private_key(one_time, os_random)) return NOSTR_ERROR_CRYPTO_FAILED;
    json_ptr out;
    const int rc =
        nip59::wrap_seal(seal, one_time, view_of<32>(recipient_public_key32), request, out);
    if (rc == NOSTR_SUCCESS) *wrap = out.release();
    return rc;
}

extern "C" int nostr_nip59_check_wrap(const cJSON *wrap) {
    return wrap == nullptr ? NOSTR_ERROR_INVALID_INPUT : nostr::detail::nip59::check_wrap(wrap);
}

extern "C" int nostr_nip59_open_seal(const char *text, size_t text_len, cJSON **seal) {
    using namespace nostr::detail;
    if (text == nullptr || seal == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    secret_json_ptr out;
    const int rc = nip59::open_seal({text, text_len}, out);
    if (rc == NOSTR_SUCCESS) *seal = out.release();
    return rc;
}

extern "C" int nostr_nip59_open_rumor(const char *text, size_t text_len, const cJSON *seal,
                                      cJSON **rumor, unsigned char *sender_public_key32) {
    using namespace nostr::detail;
    if (text == nullptr || seal == nullptr || rumor == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    secret_json_ptr out;
    byte_array<32> sender{};
    const int rc = nip59::open_rumor({text, text_len}, seal, out, sender);
    if (rc != NOSTR_SUCCESS) return rc;
    if (sender_public_key32 != nullptr) std::memcpy(sender_public_key32, sender.data(), 32);
    *rumor = out.release();
    return NOSTR_SUCCESS;
}
