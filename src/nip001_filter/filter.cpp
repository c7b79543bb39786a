#include "nip001_filter/filter.hpp"

#include <cstring>

#include "nostr/nip001_filter.h"
#include "nostr/nostr_common.h"

namespace nostr::detail {
namespace {

// since, until and limit: integers a double holds exactly.
constexpr double max_filter_integer = 9007199254740992.0; // 2^53

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

enum class member { ids, authors, kinds, since, until, limit, tag, unknown };

member classify(const char *name, int &letter) noexcept {
    letter = tag_filter_letter(name);
    if (letter >= 0) return member::tag;
    if (name == nullptr) return member::unknown;
    if (std::strcmp(name, "ids") == 0) return member::ids;
    if (std::strcmp(name, "authors") == 0) return member::authors;
    if (std::strcmp(name, "kinds") == 0) return member::kinds;
    if (std::strcmp(name, "since") == 0) return member::since;
    if (std::strcmp(name, "until") == 0) return member::until;
    if (std::strcmp(name, "limit") == 0) return member::limit;
    return member::unknown;
}

// One bit for each of the six named members and each of the 52 tag letters.
std::uint64_t member_bit(member m, int letter) noexcept {
    if (m == member::tag) return std::uint64_t{1} << (6 + letter);
    return std::uint64_t{1} << static_cast<int>(m);
}

bool is_array_of_hex64(const cJSON *array) noexcept {
    if (!cJSON_IsArray(array)) return false;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        if (!cJSON_IsString(v) || !is_lower_hex64(v->valuestring)) return false;
    return true;
}

bool is_array_of_strings(const cJSON *array) noexcept {
    if (!cJSON_IsArray(array)) return false;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        if (!cJSON_IsString(v) || v->valuestring == nullptr) return false;
    return true;
}

bool is_array_of_kinds(const cJSON *array) noexcept {
    if (!cJSON_IsArray(array)) return false;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        if (!cJSON_IsNumber(v) || !is_integral_in(v->valuedouble, max_filter_kind)) return false;
    return true;
}

bool is_filter_integer(const cJSON *item) noexcept {
    return cJSON_IsNumber(item) && is_integral_in(item->valuedouble, max_filter_integer);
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
        return e.id_text != nullptr && string_in(e.id_text, item);
    case member::authors:
        return e.pubkey_text != nullptr && string_in(e.pubkey_text, item);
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
    if (text == nullptr) return false;
    for (std::size_t i = 0; i < hex64_length; ++i)
        if (hex_value(text[i]) < 0) return false; // also stops at the NUL of a short text
    return text[hex64_length] == '\0';
}

std::optional<hash32> decode_lower_hex64(const char *text) noexcept {
    if (!is_lower_hex64(text)) return std::nullopt;
    hash32 out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] =
            static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
    return out;
}

int validate_filter(const cJSON *filter) noexcept {
    if (filter == nullptr || !cJSON_IsObject(filter)) return NOSTR_ERROR_INVALID_INPUT;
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
    const event_view e = view_event(event);
    if (!e.is_object) return false;
    for (const cJSON *item = filter->child; item != nullptr; item = item->next) {
        int letter = -1;
        if (!condition_holds(classify(item->string, letter), item, e)) return false;
    }
    return true;
}

event_view view_event(const cJSON *event) noexcept {
    event_view v;
    if (event == nullptr || !cJSON_IsObject(event)) return v;
    v.is_object = true;
    if (const cJSON *id = cJSON_GetObjectItemCaseSensitive(event, "id"); cJSON_IsString(id)) {
        v.id_text = id->valuestring;
        v.id = decode_lower_hex64(id->valuestring);
    }
    if (const cJSON *pk = cJSON_GetObjectItemCaseSensitive(event, "pubkey"); cJSON_IsString(pk)) {
        v.pubkey_text = pk->valuestring;
        v.pubkey = decode_lower_hex64(pk->valuestring);
    }
    if (const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind"); cJSON_IsNumber(kind)) {
        v.has_kind = true;
        v.kind = kind->valuedouble;
    }
    if (const cJSON *at = cJSON_GetObjectItemCaseSensitive(event, "created_at");
        cJSON_IsNumber(at)) {
        v.has_created_at = true;
        v.created_at = at->valuedouble;
    }
    if (const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event, "tags"); cJSON_IsArray(tags))
        v.tags = tags;
    return v;
}

} // namespace nostr::detail

extern "C" int nostr_filter_validate(const cJSON *filter) {
    return nostr::detail::validate_filter(filter);
}

extern "C" int nostr_filter_matches(const cJSON *filter, const cJSON *event) {
    if (event == nullptr || nostr::detail::validate_filter(filter) != NOSTR_SUCCESS)
        return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::valid_filter_matches(filter, event) ? 1 : 0;
}

extern "C" int nostr_filters_match(const cJSON *filters, const cJSON *event) {
    if (event == nullptr || filters == nullptr || !cJSON_IsArray(filters))
        return NOSTR_ERROR_INVALID_INPUT;
    for (const cJSON *f = filters->child; f != nullptr; f = f->next)
        if (nostr::detail::validate_filter(f) != NOSTR_SUCCESS) return NOSTR_ERROR_INVALID_INPUT;
    for (const cJSON *f = filters->child; f != nullptr; f = f->next)
        if (nostr::detail::valid_filter_matches(f, event)) return 1;
    return 0;
}
