/*
 * Picks out of an event's cJSON tree the members that filters test, in one walk, and turns
 * 64-digit hex into 32 bytes. view_event runs view_event_members first and then decodes what it
 * found. The views keep pointers into the tree (hex texts and tags), so the event must outlive
 * them unchanged.
 */
#include "nip001_filter/filter.hpp"

#include "crypto/hex.hpp"

namespace nostr::detail {

std::optional<hash32> decode_lower_hex64(const char *text) noexcept {
    if (!is_lower_hex64(text)) return std::nullopt;
    hash32 out{};
    if (!from_public_hex({text, hex64_length}, out)) return std::nullopt;
    return out;
}

event_view view_event_members(const cJSON *event) noexcept {
    event_view v;
    if (event == nullptr || !json_is(event, cJSON_Object)) return v;
    v.is_object = true;
    // One walk over the members; the first of each name counts, as
    // cJSON_GetObjectItemCaseSensitive finds it.
    bool id = false, pubkey = false, kind = false, created_at = false, tags = false;
    for (const cJSON *item = event->child; item != nullptr; item = item->next) {
        const char *name = item->string;
        if (name == nullptr) continue;
        if (!id && name_is(name, "id")) {
            // Set before the type test, so a bad first member still hides later ones: with "id": 5
            // followed by a well-formed "id", id_hex stays null.
            id = true;
            if (json_is(item, cJSON_String) && is_lower_hex64(item->valuestring))
                v.id_hex = item->valuestring;
        } else if (!pubkey && name_is(name, "pubkey")) {
            pubkey = true;
            if (json_is(item, cJSON_String) && is_lower_hex64(item->valuestring))
                v.pubkey_hex = item->valuestring;
        } else if (!kind && name_is(name, "kind")) {
            kind = true;
            // Only the JSON type is tested; a kind of 1.5 is kept as 1.5.
            v.has_kind = json_is(item, cJSON_Number);
            if (v.has_kind) v.kind = item->valuedouble;
        } else if (!created_at && name_is(name, "created_at")) {
            created_at = true;
            v.has_created_at = json_is(item, cJSON_Number);
            if (v.has_created_at) v.created_at = item->valuedouble;
        } else if (!tags && name_is(name, "tags")) {
            tags = true;
            if (json_is(item, cJSON_Array)) v.tags = item;
        }
    }
    return v;
}

event_view view_event(const cJSON *event) noexcept {
    event_view v = view_event_members(event);
    // One buffer serves both decodes, since each assignment copies it into its optional.
    hash32 bytes{};
    if (v.id_hex != nullptr && from_public_hex({v.id_hex, hex64_length}, bytes)) v.id = bytes;
    if (v.pubkey_hex != nullptr && from_public_hex({v.pubkey_hex, hex64_length}, bytes))
        v.pubkey = bytes;
    return v;
}

} // namespace nostr::detail
