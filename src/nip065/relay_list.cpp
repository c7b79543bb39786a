// NIP-65 relay lists: "r" tags with their read and write markers.
#include "nostr/nip065.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip65 {

namespace {

bool is_ws_url(std::string_view url) noexcept {
    return (url.rfind("ws://", 0) == 0 && url.size() > 5) ||
           (url.rfind("wss://", 0) == 0 && url.size() > 6);
}

// The usage of an "r" tag; 0 for a tag that is not one the list counts.
unsigned usage_of(const cJSON *tag) noexcept {
    const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
    const char *url = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
    if (name == nullptr || std::strcmp(name, "r") != 0 || url == nullptr || !is_ws_url(url))
        return 0;
    const cJSON *marker = cJSON_GetArrayItem(tag, 2);
    if (marker == nullptr) return NOSTR_NIP65_READ | NOSTR_NIP65_WRITE;
    const char *m = cJSON_GetStringValue(marker);
    if (m == nullptr) return 0;
    if (std::strcmp(m, "read") == 0) return NOSTR_NIP65_READ;
    if (std::strcmp(m, "write") == 0) return NOSTR_NIP65_WRITE;
    return 0;
}

int parse(const cJSON *event, nostr_nip65_relay *relays, std::size_t capacity, std::size_t *count) {
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event, "tags");
    if (!cJSON_IsNumber(kind) || kind->valuedouble != NOSTR_NIP65_KIND || !cJSON_IsArray(tags))
        return NOSTR_ERROR_INVALID_INPUT;
    std::vector<nostr_nip65_relay> found;
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, tags) {
        const unsigned usage = usage_of(tag);
        if (usage == 0) continue;
        const char *url = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        bool merged = false;
        for (nostr_nip65_relay &r : found) {
            if (std::strcmp(r.url, url) == 0) {
                r.usage |= usage;
                merged = true;
                break;
            }
        }
        if (!merged) found.push_back({url, usage});
    }
    for (std::size_t i = 0; i < found.size() && i < capacity; ++i)
        relays[i] = found[i];
    *count = found.size();
    return NOSTR_SUCCESS;
}

bool add_string(cJSON *array, const char *text) noexcept {
    cJSON *item = cJSON_CreateString(text);
    // cJSON adopts the item only when the add succeeds.
    if (item != nullptr && cJSON_AddItemToArray(array, item)) return true;
    cJSON_Delete(item);
    return false;
}

} // namespace

} // namespace nostr::detail::nip65

extern "C" int nostr_nip65_parse(const cJSON *event, nostr_nip65_relay *relays, size_t capacity,
                                 size_t *count) {
    if (event == nullptr || count == nullptr || (relays == nullptr && capacity != 0))
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        return nostr::detail::nip65::parse(event, relays, capacity, count);
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

extern "C" int nostr_nip65_tags(const nostr_nip65_relay *relays, size_t count, cJSON **tags) {
    using namespace nostr::detail;
    if (tags == nullptr || (relays == nullptr && count != 0)) return NOSTR_ERROR_INVALID_INPUT;
    constexpr unsigned both = NOSTR_NIP65_READ | NOSTR_NIP65_WRITE;
    for (std::size_t i = 0; i < count; ++i)
        if (relays[i].url == nullptr || !nip65::is_ws_url(relays[i].url) || relays[i].usage == 0 ||
            (relays[i].usage & ~both) != 0)
            return NOSTR_ERROR_INVALID_INPUT;
    json_ptr out(cJSON_CreateArray());
    if (!out) return NOSTR_ERROR_MEMORY_FAILED;
    for (std::size_t i = 0; i < count; ++i) {
        json_ptr tag(cJSON_CreateArray());
        const unsigned u = relays[i].usage;
        const bool ok =
            tag && nip65::add_string(tag.get(), "r") &&
            nip65::add_string(tag.get(), relays[i].url) &&
            (u == both || nip65::add_string(tag.get(), u == NOSTR_NIP65_READ ? "read" : "write")) &&
            cJSON_AddItemToArray(out.get(), tag.get());
        if (!ok) return NOSTR_ERROR_MEMORY_FAILED;
        tag.release();
    }
    *tags = out.release();
    return NOSTR_SUCCESS;
}
