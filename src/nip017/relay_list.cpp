// Kind-10050 lists of the relays a person reads private messages on.
#include <cstring>
#include <string_view>

#include "internal/utf8.hpp"
#include "nostr/nip001.h"
#include "nostr/nip017.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr_secp256k1/curve.hpp"

namespace {

using nostr::detail::json_ptr;

bool is_websocket_url(const char *url) noexcept {
    const std::string_view text(url);
    return (text.starts_with("ws://") && text.size() > 5) ||
           (text.starts_with("wss://") && text.size() > 6);
}

// On success the array owns the new string; on failure it is freed here and the array is
// unchanged.
bool add_string(cJSON *array, const char *text) noexcept {
    cJSON *item = cJSON_CreateString(text);
    if (item == nullptr || !cJSON_AddItemToArray(array, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

} // namespace

extern "C" int nostr_nip17_relay_list(const unsigned char *private_key32, const char *const *urls,
                                      size_t url_count, time_t created_at, cJSON **event) {
    if (private_key32 == nullptr || urls == nullptr || event == nullptr || url_count == 0)
        return NOSTR_ERROR_INVALID_INPUT;
    // Every URL is checked before anything is built, so one bad entry refuses the whole list.
    for (size_t i = 0; i < url_count; ++i)
        if (urls[i] == nullptr || !nostr::detail::is_utf8(std::string_view(urls[i])) ||
            !is_websocket_url(urls[i]))
            return NOSTR_ERROR_INVALID_INPUT;
    // Checked ahead of signing so that a bad key is reported as invalid input; below, a null event
    // is reported as a memory failure.
    if (!nostr::detail::private_key_valid(nostr::detail::view_of<32>(private_key32)))
        return NOSTR_ERROR_INVALID_INPUT;
    const json_ptr tags(cJSON_CreateArray());
    if (!tags) return NOSTR_ERROR_MEMORY_FAILED;
    for (size_t i = 0; i < url_count; ++i) {
        json_ptr tag(cJSON_CreateArray());
        // The tag keeps its owner until the add has succeeded, so each failure in this chain frees
        // it.
        if (!tag || !add_string(tag.get(), "relay") || !add_string(tag.get(), urls[i]) ||
            !cJSON_AddItemToArray(tags.get(), tag.get()))
            return NOSTR_ERROR_MEMORY_FAILED;
        // The tags array owns the tag now; without the release it would be freed twice.
        tag.release();
    }
    cJSON *made = nostr_create_and_sign_event(NOSTR_NIP17_RELAY_LIST_KIND, "", tags.get(),
                                              private_key32, created_at);
    if (made == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    *event = made;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_nip17_relay_list_urls(const cJSON *event, cJSON **urls) {
    if (event == nullptr || urls == nullptr || !cJSON_IsObject(event))
        return NOSTR_ERROR_INVALID_INPUT;
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event, "tags");
    // Compares the double, not cJSON's integer copy, so a fractional kind is not cut down to a
    // match.
    if (!cJSON_IsNumber(kind) || kind->valuedouble != NOSTR_NIP17_RELAY_LIST_KIND ||
        !cJSON_IsArray(tags))
        return NOSTR_ERROR_INVALID_INPUT;
    json_ptr out(cJSON_CreateArray());
    if (!out) return NOSTR_ERROR_MEMORY_FAILED;
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, tags) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        const char *url = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        // Tags that are too short, have another name or hold no websocket URL are skipped, not
        // treated as errors.
        if (name == nullptr || url == nullptr || std::strcmp(name, "relay") != 0 ||
            !is_websocket_url(url))
            continue;
        bool seen = false;
        const cJSON *earlier = nullptr;
        cJSON_ArrayForEach(earlier, out.get()) seen =
            seen || std::strcmp(earlier->valuestring, url) == 0;
        if (!seen && !add_string(out.get(), url)) return NOSTR_ERROR_MEMORY_FAILED;
    }
    *urls = out.release();
    // An event with no usable relay tag succeeds with an empty array, which the caller then owns.
    return NOSTR_SUCCESS;
}
