// NIP-17 messages: rumors with their recipients' p tags, and a wrap for each
// recipient and the sender.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "crypto/hex.hpp"
#include "internal/heap.hpp"
#include "nip059/nip059.hpp"
#include "nostr/nip017.h"
#include "nostr/nip059.h"
#include "nostr/nostr_common.h"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail::nip17 {

namespace {

using key_list = std::vector<byte_array<32>>;

// The tags a file message cannot be opened without.
constexpr const char *file_tags[] = {"file-type", "encryption-algorithm", "decryption-key",
                                     "decryption-nonce", "x"};

// The loop macro accepts a null list, so a file message without extra tags simply has none of the
// required ones.
bool has_tag(const cJSON *tags, const char *name) noexcept {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, tags) {
        const cJSON *first = cJSON_GetArrayItem(tag, 0);
        if (cJSON_IsString(first) && std::strcmp(first->valuestring, name) == 0 &&
            cJSON_GetArraySize(tag) >= 2)
            return true;
    }
    return false;
}

// The distinct keys of the p tags, in order; false for a key that is not hex.
bool recipients_of(const cJSON *message, key_list &keys) {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(message, "tags")) {
        const cJSON *name = cJSON_GetArrayItem(tag, 0);
        if (!cJSON_IsString(name) || std::strcmp(name->valuestring, "p") != 0) continue;
        const char *hex = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        byte_array<32> key{};
        // One bad p tag, or one without a value, fails the whole message, so no recipient is
        // silently left out.
        if (hex == nullptr || !from_public_hex(hex, key)) return false;
        // A repeated key keeps its first place, so each recipient gets one wrap.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return true;
}

} // namespace

} // namespace nostr::detail::nip17

extern "C" int nostr_nip17_message(int kind, const unsigned char *sender_private_key32,
                                   const unsigned char *recipients32, size_t recipient_count,
                                   const char *content, const cJSON *extra_tags, time_t created_at,
                                   cJSON **message) {
    using namespace nostr::detail;
    // The recipient count is bounded here, before it is used to step through recipients32.
    if (sender_private_key32 == nullptr || recipients32 == nullptr || message == nullptr ||
        (kind != NOSTR_NIP17_CHAT_KIND && kind != NOSTR_NIP17_FILE_KIND) || recipient_count == 0 ||
        recipient_count > NOSTR_NIP17_MAX_RECIPIENTS)
        return NOSTR_ERROR_INVALID_INPUT;
    // Comes before has_tag, which compares the tags' first elements as strings.
    if (extra_tags != nullptr && !nip59::tags_are_strings(extra_tags))
        return NOSTR_ERROR_INVALID_INPUT;
    if (kind == NOSTR_NIP17_FILE_KIND)
        for (const char *name : nip17::file_tags)
            if (!nip17::has_tag(extra_tags, name)) return NOSTR_ERROR_INVALID_INPUT;
    byte_array<32> sender{};
    // The derived public key is what the rumor is given as its sender; a private key that yields
    // none counts as invalid input.
    if (!x_only_public_key(view_of<32>(sender_private_key32), sender))
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        json_ptr tags(cJSON_CreateArray());
        if (!tags) return NOSTR_ERROR_MEMORY_FAILED;
        nip17::key_list seen;
        for (std::size_t i = 0; i < recipient_count; ++i) {
            byte_array<32> key{};
            // The keys lie back to back, 32 bytes each, so the third starts at byte 64.
            std::memcpy(key.data(), recipients32 + 32 * i, 32);
            // Recipients A, B, A give p tags for A and B only.
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            const auto hex = to_hex(public_key_in(key));
            if (!append_tag(tags.get(), {"p", hex.data()})) return NOSTR_ERROR_MEMORY_FAILED;
        }
        const cJSON *extra = nullptr;
        // Extra tags follow the p tags in their given order. A p tag among them is not compared
        // with the recipients here, but wrapping reads it as a recipient too.
        cJSON_ArrayForEach(extra, extra_tags) {
            cJSON *copy = cJSON_Duplicate(extra, 1);
            if (copy == nullptr || !cJSON_AddItemToArray(tags.get(), copy)) {
                // The array owns the copy only once it was added, so a failed add leaves it to be
                // freed here. cJSON_Delete accepts null, which covers a failed copy as well.
                cJSON_Delete(copy);
                return NOSTR_ERROR_MEMORY_FAILED;
            }
        }
        return nostr_nip59_rumor(sender.data(), kind, content, tags.get(), created_at, message);
    } catch (...) {
        // Growing the key list can throw, and no exception may reach a C caller.
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" int nostr_nip17_wrap_message(const cJSON *message,
                                        const unsigned char *sender_private_key32, cJSON **wraps) {
    using namespace nostr::detail;
    if (message == nullptr || sender_private_key32 == nullptr || wraps == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    byte_array<32> sender{};
    if (!x_only_public_key(view_of<32>(sender_private_key32), sender))
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        nip17::key_list keys;
        // A message without p tags is refused rather than wrapped for the sender alone.
        if (!nip17::recipients_of(message, keys) || keys.empty()) return NOSTR_ERROR_INVALID_INPUT;
        // The sender gets a wrap too, last in the list, unless a p tag already names them. With p
        // tags A and B and sender S the wraps are for A, B, S.
        if (std::find(keys.begin(), keys.end(), sender) == keys.end()) keys.push_back(sender);
        json_ptr out(cJSON_CreateArray());
        if (!out) return NOSTR_ERROR_MEMORY_FAILED;
        for (const byte_array<32> &key : keys) {
            cJSON *wrap = nullptr;
            const int rc = nostr_nip59_gift_wrap(message, sender_private_key32, key.data(),
                                                 NOSTR_NIP59_WRAP_KIND, nullptr, nullptr, &wrap);
            // Returning early frees the wraps made so far along with out, and the caller's pointer
            // stays untouched: the result is all wraps or none.
            if (rc != NOSTR_SUCCESS) return rc;
            // On success out takes over the wrap; until then it has to be deleted by hand.
            if (!cJSON_AddItemToArray(out.get(), wrap)) {
                cJSON_Delete(wrap);
                return NOSTR_ERROR_MEMORY_FAILED;
            }
        }
        *wraps = out.release();
        return NOSTR_SUCCESS;
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}
