#include "nip001/canonical.hpp"

#include <cstring>

#include "nostr/nostr_common.h"
#include "utils/hex.hpp"
#include "utils/sha2_internal.hpp"

namespace nostr::detail {
namespace {

constexpr cJSON_bool recurse = 1;

// array adopts item, or item is released; false when item is null or the add failed.
bool append(cJSON *array, cJSON *item) noexcept {
    json_ptr owned(item);
    if (!owned || !cJSON_AddItemToArray(array, owned.get())) return false;
    owned.release(); // cJSON adopts the item only if the add succeeds
    return true;
}

// Integral values are printed with "%d", so a negative zero reads "0". cJSON
// 1.7.15 prints it with "%1.15g" as "-0" (every other value comes out the
// same), so the sign is cleared in the copies. Valid tags and content hold no
// numbers, but an invalid event is printed as it stands and must follow the
// same rule, so the whole copy is walked; it is as deep as cJSON's own
// duplicate and print recursions.
void clear_negative_zeros(cJSON *item) noexcept {
    if (cJSON_IsNumber(item)) {
        if (item->valuedouble == 0.0) item->valuedouble = 0.0;
        return;
    }
    for (cJSON *child = item->child; child != nullptr; child = child->next)
        clear_negative_zeros(child);
}

json_ptr canonical_array(const event_members &m) noexcept {
    json_ptr array(cJSON_CreateArray());
    if (!array) return nullptr;
    cJSON *a = array.get();
    if (!append(a, cJSON_CreateNumber(0.0)) || !append(a, cJSON_Duplicate(m.pubkey, recurse)) ||
        !append(a, cJSON_Duplicate(m.created_at, recurse)) ||
        !append(a, cJSON_Duplicate(m.kind, recurse)) ||
        !append(a, cJSON_Duplicate(m.tags, recurse)) ||
        !append(a, cJSON_Duplicate(m.content, recurse)))
        return nullptr;
    clear_negative_zeros(a);
    return array;
}

} // namespace

json_text canonical_text(const event_members &members) noexcept {
    json_ptr array = canonical_array(members);
    if (!array) return nullptr;
    return json_text(cJSON_PrintUnformatted(array.get()));
} // the array and its copies go here, whether printing worked or not

digest_status compute_event_digest(const event_members &members, event_digest &out) noexcept {
    json_text text = canonical_text(members);
    if (!text) return digest_status::memory_failed;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.get());
    sha256(byte_view(bytes, std::strlen(text.get())), out.hash);
    to_hex(byte_view(out.hash), out.id.data());
    return digest_status::ok;
}

int digest_error_code(digest_status status) noexcept {
    return status == digest_status::ok ? NOSTR_SUCCESS : NOSTR_ERROR_MEMORY_FAILED;
}

} // namespace nostr::detail
