// C++ layer over nostr/nip059.h (gift wraps) and nostr/nip017.h (private
// direct messages). Part of nostr.hpp, which includes it; it may also be
// included on its own. Nothing here throws, apart from the standard
// containers' own allocation failures.
#ifndef NOSTR_NIP059_HPP
#define NOSTR_NIP059_HPP

#include "nostr/core.hpp"
#include "nostr/event.hpp"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/nip017.h"
#include "nostr/nip059.h"

namespace nostr::detail {

// A decrypted text of a signer, wiped when it goes.
struct wiped_text {
    std::string text;
    ~wiped_text() { secure_wipe(text.data(), text.size()); }
};

inline bool hex32_of(std::string_view hex, bytes<32> &out) noexcept {
    return hex.size() == 64 && decode_hex(hex, out.data(), out.size());
}

} // namespace nostr::detail

namespace nostr::nip59 {

// A rumor (an unsigned event with its id) of author_public_key.
inline result<event> rumor(span32 author_public_key, int kind, std::string_view content,
                           const cJSON *tags = nullptr, std::time_t created_at = 0) {
    if (detail::has_nul(content)) return status{NOSTR_ERROR_INVALID_INPUT};
    const std::string text(content);
    cJSON *out = nullptr;
    const int rc =
        nostr_nip59_rumor(author_public_key.data(), kind, text.c_str(), tags, created_at, &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{out}};
}

struct wrap_options {
    int kind = NOSTR_NIP59_WRAP_KIND; // or NOSTR_NIP59_EPHEMERAL_WRAP_KIND
    std::string relay_hint;           // third item of the p tag, when not empty
    const cJSON *extra_tags = nullptr;
};

// The rumor sealed by sender_private_key (its author) and wrapped for
// recipient_public_key under a one-time key.
inline result<event> gift_wrap(const event &rumor, span32 sender_private_key,
                               span32 recipient_public_key, const wrap_options &options = {}) {
    if (detail::has_nul(options.relay_hint)) return status{NOSTR_ERROR_INVALID_INPUT};
    cJSON *out = nullptr;
    const int rc = nostr_nip59_gift_wrap(
        rumor.get(), sender_private_key.data(), recipient_public_key.data(), options.kind,
        options.relay_hint.empty() ? nullptr : options.relay_hint.c_str(), options.extra_tags,
        &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{out}};
}

// What a wrap held: the rumor, and the key that sealed it (its author).
struct opened {
    event rumor;
    bytes<32> sender;
};

// Opens a wrap for recipient_private_key; the code says which layer failed
// (-54 wrap, -55 seal, -56 rumor, -57 a seal signed by another key than the
// rumor's author).
inline result<opened> unwrap(const cJSON *wrap, span32 recipient_private_key) {
    cJSON *out = nullptr;
    bytes<32> sender{};
    const int rc = nostr_nip59_unwrap(wrap, recipient_private_key.data(), &out, sender.data());
    if (rc != NOSTR_SUCCESS) return status{rc};
    return opened{event{json{out}}, sender};
}

// gift_wrap with the sender's key behind an event_signer (a local key or a
// remote signer): the signer encrypts the rumor to the recipient and signs
// the seal; the wrap's one-time key is made here. The rumor's author must be
// the signer's key (-57).
inline result<event> gift_wrap(const event &rumor, const event_signer &sender,
                               span32 recipient_public_key, const wrap_options &options = {}) {
    if (detail::has_nul(options.relay_hint)) return status{NOSTR_ERROR_INVALID_INPUT};
    int rc = nostr_nip59_check_rumor(rumor.get());
    if (rc != NOSTR_SUCCESS) return status{rc};
    const result<bytes<32>> author = sender.get_public_key();
    if (!author) return author.status();
    bytes<32> rumor_author{};
    if (!detail::hex32_of(rumor.pubkey(), rumor_author) || rumor_author != *author)
        return status{NOSTR_ERROR_NIP59_SENDER_MISMATCH};
    detail::wiped_text text;
    {
        const json_text printed = rumor.print_unformatted();
        if (!printed) return status{NOSTR_ERROR_MEMORY_FAILED};
        text.text = printed.c_str();
        detail::secure_wipe(const_cast<char *>(printed.c_str()), text.text.size());
    }
    const result<std::string> sealed = sender.nip44_encrypt(recipient_public_key, text.text);
    if (!sealed) return sealed.status();
    std::time_t seal_time = 0;
    rc = nostr_nip59_random_time(&seal_time);
    if (rc != NOSTR_SUCCESS) return status{rc};
    const json no_tags{cJSON_CreateArray()};
    if (!no_tags) return status{NOSTR_ERROR_MEMORY_FAILED};
    const result<event> seal =
        sender.sign_event(NOSTR_NIP59_SEAL_KIND, *sealed, no_tags.get(), seal_time);
    if (!seal) return seal.status();
    cJSON *out = nullptr;
    rc = nostr_nip59_wrap_seal(seal->get(), recipient_public_key.data(), options.kind,
                               options.relay_hint.empty() ? nullptr : options.relay_hint.c_str(),
                               options.extra_tags, &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{out}};
}

// unwrap with the recipient's key behind an event_signer, which decrypts
// both layers; the checks and codes are those of the key form.
inline result<opened> unwrap(const cJSON *wrap, const event_signer &recipient) {
    int rc = nostr_nip59_check_wrap(wrap);
    if (rc != NOSTR_SUCCESS) return status{rc};
    const auto layer = [&](const cJSON *outer, int code) -> result<std::string> {
        bytes<32> author{};
        const char *pubkey =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(outer, "pubkey"));
        const char *content =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(outer, "content"));
        if (pubkey == nullptr || content == nullptr || !detail::hex32_of(pubkey, author))
            return status{code};
        result<std::string> plain = recipient.nip44_decrypt(author, content);
        if (!plain) return status{plain.code() == NOSTR_ERROR_MEMORY_FAILED ? plain.code() : code};
        return plain;
    };
    result<std::string> seal_text = layer(wrap, NOSTR_ERROR_NIP59_INVALID_WRAP);
    if (!seal_text) return seal_text.status();
    const detail::wiped_text seal_plain{std::move(*seal_text)};
    cJSON *seal_tree = nullptr;
    rc = nostr_nip59_open_seal(seal_plain.text.data(), seal_plain.text.size(), &seal_tree);
    if (rc != NOSTR_SUCCESS) return status{rc};
    const json seal{seal_tree};
    result<std::string> rumor_text = layer(seal.get(), NOSTR_ERROR_NIP59_INVALID_SEAL);
    if (!rumor_text) return rumor_text.status();
    const detail::wiped_text rumor_plain{std::move(*rumor_text)};
    cJSON *rumor = nullptr;
    bytes<32> sender{};
    rc = nostr_nip59_open_rumor(rumor_plain.text.data(), rumor_plain.text.size(), seal.get(),
                                &rumor, sender.data());
    if (rc != NOSTR_SUCCESS) return status{rc};
    return opened{event{json{rumor}}, sender};
}

} // namespace nostr::nip59

namespace nostr::nip17 {

// The rumor of a chat (kind 14) or file (kind 15) message from the key of
// sender_private_key to recipients, with their p tags and extra_tags after.
inline result<event> message(int kind, span32 sender_private_key,
                             std::span<const bytes<32>> recipients, std::string_view content,
                             const cJSON *extra_tags = nullptr, std::time_t created_at = 0) {
    if (detail::has_nul(content)) return status{NOSTR_ERROR_INVALID_INPUT};
    const std::string text(content);
    std::vector<unsigned char> keys;
    for (const bytes<32> &key : recipients)
        keys.insert(keys.end(), key.begin(), key.end());
    cJSON *out = nullptr;
    const int rc =
        nostr_nip17_message(kind, sender_private_key.data(), detail::data_or_empty(keys),
                            recipients.size(), text.c_str(), extra_tags, created_at, &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{out}};
}

// One gift wrap of the message for each recipient it names and one for the
// sender, as a JSON array of events in that order.
inline result<json> wrap_message(const event &message, span32 sender_private_key) {
    cJSON *out = nullptr;
    const int rc = nostr_nip17_wrap_message(message.get(), sender_private_key.data(), &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return json{out};
}

// A signed kind-10050 list of the relays to send one's messages to.
inline result<event> relay_list(span32 private_key, std::span<const std::string> urls,
                                std::time_t created_at = 0) {
    std::vector<const char *> pointers;
    for (const std::string &url : urls) {
        if (detail::has_nul(url)) return status{NOSTR_ERROR_INVALID_INPUT};
        pointers.push_back(url.c_str());
    }
    cJSON *out = nullptr;
    const int rc = nostr_nip17_relay_list(private_key.data(), pointers.data(), pointers.size(),
                                          created_at, &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{out}};
}

// The relay URLs of a kind-10050 list.
inline result<std::vector<std::string>> relay_list_urls(const cJSON *list) {
    cJSON *out = nullptr;
    const int rc = nostr_nip17_relay_list_urls(list, &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    const json owned{out};
    std::vector<std::string> urls;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, out) urls.emplace_back(cJSON_GetStringValue(item));
    return urls;
}

} // namespace nostr::nip17

#endif // NOSTR_NIP059_HPP
