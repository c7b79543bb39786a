/*
 * Flattens an event tree into a record: id and pubkey decoded to bytes, numbers narrowed to
 * integers, tags reduced to views of their first two strings.
 */
#include "nip001/event_record.hpp"

#include "nip001/rules/members.hpp"
#include "nip001_filter/filter.hpp"

namespace nostr::detail {

bool record_of(const cJSON *event, std::string_view text, event_record &out) {
    if (!cJSON_IsObject(event)) return false;
    const all_members m = look_up_all_members(event);
    const std::optional<hash32> id = decode_lower_hex64(cJSON_GetStringValue(m.id));
    const std::optional<hash32> pubkey = decode_lower_hex64(cJSON_GetStringValue(m.pubkey));
    // These checks must precede the casts below, since converting an out-of-range double to an
    // integer is undefined.
    if (!id || !pubkey || !cJSON_IsNumber(m.created_at) || !cJSON_IsNumber(m.kind) ||
        !is_integral_in(m.created_at->valuedouble, 9007199254740991.0) ||
        !is_integral_in(m.kind->valuedouble, max_filter_kind))
        return false;
    // Filled locally and moved out last, so a false return or a throw leaves out unchanged.
    event_record r;
    r.id = *id;
    r.pubkey = *pubkey;
    r.created_at = static_cast<std::uint64_t>(m.created_at->valuedouble);
    r.kind = static_cast<std::uint16_t>(m.kind->valuedouble);
    r.text = text;
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, m.tags) {
        const cJSON *name = cJSON_IsArray(tag) ? tag->child : nullptr;
        if (!cJSON_IsString(name) || name->valuestring == nullptr) continue;
        tag_span t;
        t.name = name->valuestring;
        // ["e",""] sets has_value with an empty value; ["e"] leaves it false, as cJSON_IsString
        // accepts the null next.
        if (cJSON_IsString(name->next) && name->next->valuestring != nullptr) {
            t.value = name->next->valuestring;
            t.has_value = true;
        }
        r.tags.push_back(t);
    }
    out = std::move(r);
    return true;
}

} // namespace nostr::detail
