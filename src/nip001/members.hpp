// The seven members of an event, found the one way every event function finds
// them.
#pragma once

#include <cjson/cJSON.h>

#include "nip001/canonical.hpp"

namespace nostr::detail {

// An absent member is null.
struct all_members {
    const cJSON *id;
    const cJSON *pubkey;
    const cJSON *created_at;
    const cJSON *kind;
    const cJSON *tags;
    const cJSON *content;
    const cJSON *sig;

    bool all_present() const noexcept {
        return id != nullptr && pubkey != nullptr && created_at != nullptr && kind != nullptr &&
               tags != nullptr && content != nullptr && sig != nullptr;
    }

    // The five that enter the canonical text.
    event_members hashed() const noexcept { return {pubkey, created_at, kind, tags, content}; }
};

// All seven are looked up before any is tested. cJSON_GetObjectItem matches
// names without regard to ASCII case and returns the first match, so "ID"
// stands in for "id" and a repeated member counts once.
inline all_members look_up_all_members(const cJSON *event) noexcept {
    return {cJSON_GetObjectItem(event, "id"),         cJSON_GetObjectItem(event, "pubkey"),
            cJSON_GetObjectItem(event, "created_at"), cJSON_GetObjectItem(event, "kind"),
            cJSON_GetObjectItem(event, "tags"),       cJSON_GetObjectItem(event, "content"),
            cJSON_GetObjectItem(event, "sig")};
}

} // namespace nostr::detail
