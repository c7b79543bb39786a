#include "nostr/nostr_event_id.h"

#include <cstring>

#include "nip001/canonical.hpp"
#include "nostr/nostr_common.h"

using nostr::detail::digest_status;

extern "C" int nostr_event_compute_id(const cJSON *event, char *id_hex65) {
    if (event == nullptr || id_hex65 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // cJSON_GetObjectItem also finds named items inside an array.
    if (!cJSON_IsObject(event)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    const cJSON *pubkey = cJSON_GetObjectItem(event, "pubkey");
    const cJSON *created_at = cJSON_GetObjectItem(event, "created_at");
    const cJSON *kind = cJSON_GetObjectItem(event, "kind");
    const cJSON *tags = cJSON_GetObjectItem(event, "tags");
    const cJSON *content = cJSON_GetObjectItem(event, "content");
    if (pubkey == nullptr || created_at == nullptr || kind == nullptr || tags == nullptr ||
        content == nullptr)
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    nostr::detail::event_digest digest;
    switch (
        nostr::detail::compute_event_digest({pubkey, created_at, kind, tags, content}, digest)) {
    case digest_status::ok:
        break;
    case digest_status::memory_failed:
        return NOSTR_ERROR_MEMORY_FAILED;
    case digest_status::hash_failed:
        return NOSTR_ERROR_CRYPTO_FAILED;
    }
    std::memcpy(id_hex65, digest.id.data(), digest.id.size());
    return NOSTR_SUCCESS;
}
