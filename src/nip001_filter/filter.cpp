#include "nip001_filter/filter.hpp"

#include <cstring>

#include "nostr/nip001_filter.h"
#include "nostr/nostr_common.h"
#include "utils/hex.hpp"

namespace nostr::detail {
namespace {

// since, until and limit: integers a double holds exactly.
constexpr double max_filter_integer = 9007199254740992.0; // 2^53

enum class member { ids, authors, kinds, since, until, limit, tag, unknown };

member classify(const char *name, int &letter) noexcept {
    letter = tag_filter_letter(name);
    if (letter >= 0) return member::tag;
    if (name == nullptr) return member::unknown;
    switch (name[0]) {
    case 'i':
        return name_is(name, "ids") ? member::ids : member::unknown;
    case 'a':
        return name_is(name, "authors") ? member::authors : member::unknown;
    case 'k':
        return name_is(name, "kinds") ? member::kinds : member::unknown;
    case 's':
        return name_is(name, "since") ? member::since : member::unknown;
    case 'u':
        return name_is(name, "until") ? member::until : member::unknown;
    case 'l':
        return name_is(name, "limit") ? member::limit : member::unknown;
    default:
        return member::unknown;
    }
}

// One bit for each of the six named members and each of the 52 tag letters.
std::uint64_t member_bit(member m, int letter) noexcept {
    if (m == member::tag) return std::uint64_t{1} << (6 + letter);
    return std::uint64_t{1} << static_cast<int>(m);
}

bool is_array_of_hex64(const cJSON *array) noexcept {
    if (!json_is(array, cJSON_Array)) return false;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        if (!json_is(v, cJSON_String) || !is_lower_hex64(v->valuestring)) return false;
    return true;
}

bool is_array_of_strings(const cJSON *array) noexcept {
    if (!json_is(array, cJSON_Array)) return false;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        if (!json_is(v, cJSON_String) || v->valuestring == nullptr) return false;
    return true;
}

bool is_array_of_kinds(const cJSON *array) noexcept {
    if (!json_is(array, cJSON_Array)) return false;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        if (!json_is(v, cJSON_Number) || !is_integral_in(v->valuedouble, max_filter_kind))
            return false;
    return true;
}

bool is_filter_integer(const cJSON *item) noexcept {
    return json_is(item, cJSON_Number) && is_integral_in(item->valuedouble, max_filter_integer);
}

// since and until may be negative: they then bound nothing below zero (until
// below zero matches no event), as the peers take them.
bool is_filter_time(const cJSON *item) noexcept {
    return json_is(item, cJSON_Number) && (is_integral_in(item->valuedouble, max_filter_integer) ||
                                           is_integral_in(-item->valuedouble, max_filter_integer));
}

bool member_is_valid(member m, const cJSON *value) noexcept {
    switch (m) {
    case member::ids:
    case member::authors:
        return is_array_of_hex64(value);
    case member::kinds:
        return is_array_of_kinds(value);
    case member::since:
    case member::until:
        return is_filter_time(value);
    case member::limit:
        return is_filter_integer(value);
    case member::tag:
        // Any strings, #e and #p too: peers match them as text, and a value
        // that is no id simply matches no tag written by the rules.
        return is_array_of_strings(value);
    case member::unknown:
        return true;
    }
    return false;
}

bool string_in(const char *text, const cJSON *list) noexcept {
    if (text == nullptr) return false;
    for (const cJSON *v = list->child; v != nullptr; v = v->next)
        if (std::strcmp(v->valuestring, text) == 0) return true;
    return false;
}

// Whether hex, 64 lowercase hex digits, is in a list that validation found to
// hold only such texts: each is 65 bytes with its NUL, so whole words compare.
bool hex64_in(const char *hex, const cJSON *list) noexcept {
    if (hex == nullptr) return false;
    std::uint64_t first;
    std::memcpy(&first, hex, sizeof first);
    for (const cJSON *v = list->child; v != nullptr; v = v->next) {
        std::uint64_t other;
        std::memcpy(&other, v->valuestring, sizeof other);
        if (other == first && std::memcmp(v->valuestring, hex, hex64_length) == 0) return true;
    }
    return false;
}

bool kind_in(double kind, const cJSON *list) noexcept {
    for (const cJSON *v = list->child; v != nullptr; v = v->next)
        if (v->valuedouble == kind) return true;
    return false;
}

bool tag_condition_holds(char letter, const cJSON *values, const cJSON *tags) noexcept {
    if (tags == nullptr) return false;
    const int wanted = tag_letter_index(letter);
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
        const char *value = nullptr;
        if (indexed_tag(tag, value) == wanted && string_in(value, values)) return true;
    }
    return false;
}

bool condition_holds(member m, const cJSON *item, const event_view &e) noexcept {
    switch (m) {
    case member::ids:
        return hex64_in(e.id_hex, item);
    case member::authors:
        return hex64_in(e.pubkey_hex, item);
    case member::kinds:
        return e.has_kind && kind_in(e.kind, item);
    case member::since:
        return e.has_created_at && e.created_at >= item->valuedouble;
    case member::until:
        return e.has_created_at && e.created_at <= item->valuedouble;
    case member::tag:
        return tag_condition_holds(item->string[1], item, e.tags);
    case member::limit:
    case member::unknown:
        return true;
    }
    return false;
}

} // namespace

bool is_lower_hex64(const char *text) noexcept {
    // strnlen stops at the NUL of a short text, and reads no further than a
    // 65th byte of a long one.
    return text != nullptr && strnlen(text, hex64_length + 1) == hex64_length &&
           lower_hex_prefix({text, hex64_length}) == hex64_length;
}

std::optional<hash32> decode_lower_hex64(const char *text) noexcept {
    if (!is_lower_hex64(text)) return std::nullopt;
    hash32 out{};
    if (!from_public_hex({text, hex64_length}, out)) return std::nullopt;
    return out;
}

int validate_filter(const cJSON *filter) noexcept {
    if (filter == nullptr || !json_is(filter, cJSON_Object)) return NOSTR_ERROR_INVALID_INPUT;
    std::uint64_t seen = 0;
    for (const cJSON *item = filter->child; item != nullptr; item = item->next) {
        int letter = -1;
        const member m = classify(item->string, letter);
        if (m == member::unknown) continue;
        const std::uint64_t bit = member_bit(m, letter);
        if ((seen & bit) != 0 || !member_is_valid(m, item)) return NOSTR_ERROR_INVALID_INPUT;
        seen |= bit;
    }
    return NOSTR_SUCCESS;
}

bool valid_filter_matches(const cJSON *filter, const cJSON *event) noexcept {
    const event_view e = view_event_members(event);
    if (!e.is_object) return false;
    for (const cJSON *item = filter->child; item != nullptr; item = item->next) {
        int letter = -1;
        if (!condition_holds(classify(item->string, letter), item, e)) return false;
    }
    return true;
}

int validate_and_match(const cJSON *filter, const event_view &e, bool &matches) noexcept {
    if (filter == nullptr || !json_is(filter, cJSON_Object)) return NOSTR_ERROR_INVALID_INPUT;
    std::uint64_t seen = 0;
    bool holds = e.is_object;
    for (const cJSON *item = filter->child; item != nullptr; item = item->next) {
        int letter = -1;
        const member m = classify(item->string, letter);
        if (m == member::unknown) continue;
        const std::uint64_t bit = member_bit(m, letter);
        if ((seen & bit) != 0 || !member_is_valid(m, item)) return NOSTR_ERROR_INVALID_INPUT;
        seen |= bit;
        holds = holds && condition_holds(m, item, e);
    }
    matches = holds;
    return NOSTR_SUCCESS;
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
            id = true;
            if (json_is(item, cJSON_String) && is_lower_hex64(item->valuestring))
                v.id_hex = item->valuestring;
        } else if (!pubkey && name_is(name, "pubkey")) {
            pubkey = true;
            if (json_is(item, cJSON_String) && is_lower_hex64(item->valuestring))
                v.pubkey_hex = item->valuestring;
        } else if (!kind && name_is(name, "kind")) {
            kind = true;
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
    hash32 bytes{};
    if (v.id_hex != nullptr && from_public_hex({v.id_hex, hex64_length}, bytes)) v.id = bytes;
    if (v.pubkey_hex != nullptr && from_public_hex({v.pubkey_hex, hex64_length}, bytes))
        v.pubkey = bytes;
    return v;
}

} // namespace nostr::detail

extern "C" int nostr_filter_validate(const cJSON *filter) {
    return nostr::detail::validate_filter(filter);
}

extern "C" int nostr_filter_matches(const cJSON *filter, const cJSON *event) {
    if (event == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    bool matches = false;
    if (nostr::detail::validate_and_match(filter, nostr::detail::view_event_members(event),
                                          matches) != NOSTR_SUCCESS)
        return NOSTR_ERROR_INVALID_INPUT;
    return matches ? 1 : 0;
}

extern "C" int nostr_filters_match(const cJSON *filters, const cJSON *event) {
    if (event == nullptr || filters == nullptr || !cJSON_IsArray(filters))
        return NOSTR_ERROR_INVALID_INPUT;
    // Every filter is checked, also after one matched.
    const nostr::detail::event_view e = nostr::detail::view_event_members(event);
    bool any = false;
    for (const cJSON *f = filters->child; f != nullptr; f = f->next) {
        bool matches = false;
        if (nostr::detail::validate_and_match(f, e, matches) != NOSTR_SUCCESS)
            return NOSTR_ERROR_INVALID_INPUT;
        any = any || matches;
    }
    return any ? 1 : 0;
}
