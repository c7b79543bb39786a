// Checking and matching filters in one reading of each, over a policy for the
// 64-digit hex values (Hex), behind nostr_filter_validate,
// nostr_filter_matches and nostr_filters_match.
//
// Included by filter_check.cpp and filter_check_avx512.cpp only, each after
// defining NOSTR_FILTER_TARGET (empty, or the target attribute of its
// instruction set): everything here has internal linkage, so that each copy
// keeps its own instructions.
#pragma once

#include <cstdint>
#include <cstring>

#include <cjson/cJSON.h>

#include "nip001_filter/filter.hpp"
#include "nostr/nostr_common.h"

namespace nostr::detail {
namespace {

// since, until and limit: integers a double holds exactly.
constexpr double max_filter_integer = 9007199254740992.0; // 2^53

enum class member { ids, authors, kinds, since, until, limit, tag, unknown };

NOSTR_FILTER_TARGET inline member classify(const char *name, int &letter) noexcept {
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
NOSTR_FILTER_TARGET inline std::uint64_t member_bit(member m, int letter) noexcept {
    if (m == member::tag) return std::uint64_t{1} << (6 + letter);
    return std::uint64_t{1} << static_cast<int>(m);
}

// since and until may be negative: they then bound nothing below zero (until
// below zero matches no event), as the peers take them.
NOSTR_FILTER_TARGET inline bool is_filter_time(const cJSON *item) noexcept {
    return json_is(item, cJSON_Number) && (is_integral_in(item->valuedouble, max_filter_integer) ||
                                           is_integral_in(-item->valuedouble, max_filter_integer));
}

NOSTR_FILTER_TARGET inline bool is_array_of_strings(const cJSON *array) noexcept {
    if (!json_is(array, cJSON_Array)) return false;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        if (!json_is(v, cJSON_String) || v->valuestring == nullptr) return false;
    return true;
}

template <class Hex> struct filter_check {
    using hex_value = typename Hex::value;

    // The members of an event that filters test, found once by their exact
    // names (the first of each name counts, as cJSON_GetObjectItemCaseSensitive
    // finds it).
    struct event_members {
        bool is_object = false;
        hex_value id = Hex::none(); // else 64 lowercase hex digits
        hex_value pubkey = Hex::none();
        bool has_kind = false;
        double kind = 0.0;
        bool has_created_at = false;
        double created_at = 0.0;
        const cJSON *tags = nullptr; // an array, or null
    };

    NOSTR_FILTER_TARGET static const char *string_of(const cJSON *item) noexcept {
        return json_is(item, cJSON_String) ? item->valuestring : nullptr;
    }

    NOSTR_FILTER_TARGET static event_members read_event(const cJSON *event) noexcept {
        event_members v;
        if (event == nullptr || !json_is(event, cJSON_Object)) return v;
        v.is_object = true;
        bool id = false, pubkey = false, kind = false, created_at = false, tags = false;
        for (const cJSON *item = event->child; item != nullptr; item = item->next) {
            if (id && pubkey && kind && created_at && tags) break;
            const char *name = item->string;
            if (name == nullptr) continue;
            switch (name[0]) {
            case 'i':
                if (!id && name_is(name, "id")) {
                    id = true;
                    v.id = Hex::read(string_of(item));
                }
                break;
            case 'p':
                if (!pubkey && name_is(name, "pubkey")) {
                    pubkey = true;
                    v.pubkey = Hex::read(string_of(item));
                }
                break;
            case 'k':
                if (!kind && name_is(name, "kind")) {
                    kind = true;
                    v.has_kind = json_is(item, cJSON_Number);
                    if (v.has_kind) v.kind = item->valuedouble;
                }
                break;
            case 'c':
                if (!created_at && name_is(name, "created_at")) {
                    created_at = true;
                    v.has_created_at = json_is(item, cJSON_Number);
                    if (v.has_created_at) v.created_at = item->valuedouble;
                }
                break;
            case 't':
                if (!tags && name_is(name, "tags")) {
                    tags = true;
                    if (json_is(item, cJSON_Array)) v.tags = item;
                }
                break;
            default:
                break;
            }
        }
        return v;
    }

    // Whether a tag of the event named by the letter has one of the strings
    // of values (an array that is_array_of_strings accepted) as its first value.
    NOSTR_FILTER_TARGET static bool tag_condition_holds(int letter, const cJSON *values,
                                                        const cJSON *tags) noexcept {
        if (tags == nullptr) return false;
        for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
            const char *value = nullptr;
            if (indexed_tag(tag, value) != letter) continue;
            for (const cJSON *v = values->child; v != nullptr; v = v->next)
                if (Hex::same_text(v->valuestring, value)) return true;
        }
        return false;
    }

    // -1 unless array holds only 64-digit lowercase hex strings; else whether
    // one of them is wanted (never, where wanted is Hex::none()).
    NOSTR_FILTER_TARGET static int hex_list(const cJSON *array, const hex_value &wanted) noexcept {
        return json_is(array, cJSON_Array) ? Hex::list(array, wanted) : -1;
    }

    // -1 unless array holds only kinds; else whether kind (when has_kind) is one.
    NOSTR_FILTER_TARGET static int kind_list(const cJSON *array, bool has_kind,
                                             double kind) noexcept {
        if (!json_is(array, cJSON_Array)) return -1;
        bool found = false;
        for (const cJSON *v = array->child; v != nullptr; v = v->next) {
            if (!json_is(v, cJSON_Number) || !is_integral_in(v->valuedouble, max_filter_kind))
                return -1;
            found = found || v->valuedouble == kind;
        }
        return has_kind && found ? 1 : 0;
    }

    // NOSTR_SUCCESS, with matches set, for a filter that nostr_filter_validate
    // accepts; NOSTR_ERROR_INVALID_INPUT otherwise. An event that is no object
    // matches nothing, which leaves only the checks.
    NOSTR_FILTER_TARGET static int check_and_match(const cJSON *filter, const event_members &e,
                                                   bool &matches) noexcept {
        if (filter == nullptr || !json_is(filter, cJSON_Object)) return NOSTR_ERROR_INVALID_INPUT;
        const hex_value none = Hex::none();
        std::uint64_t seen = 0;
        bool holds = e.is_object;
        bool has_tags = false;
        for (const cJSON *item = filter->child; item != nullptr; item = item->next) {
            int letter = -1;
            const member m = classify(item->string, letter);
            if (m == member::unknown) continue;
            const std::uint64_t bit = member_bit(m, letter);
            if ((seen & bit) != 0) return NOSTR_ERROR_INVALID_INPUT;
            seen |= bit;
            switch (m) {
            case member::ids:
            case member::authors: {
                const hex_value &wanted = !holds ? none : m == member::ids ? e.id : e.pubkey;
                const int r = hex_list(item, wanted);
                if (r < 0) return NOSTR_ERROR_INVALID_INPUT;
                holds = holds && r == 1;
                break;
            }
            case member::kinds: {
                const int r = kind_list(item, e.has_kind, e.kind);
                if (r < 0) return NOSTR_ERROR_INVALID_INPUT;
                holds = holds && r == 1;
                break;
            }
            case member::since:
                if (!is_filter_time(item)) return NOSTR_ERROR_INVALID_INPUT;
                holds = holds && e.has_created_at && e.created_at >= item->valuedouble;
                break;
            case member::until:
                if (!is_filter_time(item)) return NOSTR_ERROR_INVALID_INPUT;
                holds = holds && e.has_created_at && e.created_at <= item->valuedouble;
                break;
            case member::limit:
                if (!json_is(item, cJSON_Number) ||
                    !is_integral_in(item->valuedouble, max_filter_integer))
                    return NOSTR_ERROR_INVALID_INPUT;
                break;
            case member::tag:
                // Any strings, #e and #p too: peers match them as text, and a
                // value that is no id simply matches no tag written by the rules.
                if (!is_array_of_strings(item)) return NOSTR_ERROR_INVALID_INPUT;
                has_tags = true;
                break;
            case member::unknown:
                break;
            }
        }
        // The tag conditions last, the dearest, only where the others hold.
        if (holds && has_tags) {
            holds = e.tags != nullptr;
            for (const cJSON *item = filter->child; holds && item != nullptr; item = item->next) {
                const int letter = tag_filter_letter(item->string);
                if (letter >= 0) holds = tag_condition_holds(letter, item, e.tags);
            }
        }
        matches = holds;
        return NOSTR_SUCCESS;
    }

    NOSTR_FILTER_TARGET static int validate(const cJSON *filter) noexcept {
        bool matches = false;
        return check_and_match(filter, event_members{}, matches);
    }

    NOSTR_FILTER_TARGET static int matches(const cJSON *filter, const cJSON *event) noexcept {
        if (event == nullptr) return NOSTR_ERROR_INVALID_INPUT;
        bool holds = false;
        if (check_and_match(filter, read_event(event), holds) != NOSTR_SUCCESS)
            return NOSTR_ERROR_INVALID_INPUT;
        return holds ? 1 : 0;
    }

    NOSTR_FILTER_TARGET static int any_matches(const cJSON *filters, const cJSON *event) noexcept {
        if (event == nullptr || filters == nullptr || !json_is(filters, cJSON_Array))
            return NOSTR_ERROR_INVALID_INPUT;
        const event_members e = read_event(event);
        // Every filter is checked, also after one matched; from then on
        // without the event.
        const event_members no_event{};
        bool any = false;
        for (const cJSON *f = filters->child; f != nullptr; f = f->next) {
            bool holds = false;
            if (check_and_match(f, any ? no_event : e, holds) != NOSTR_SUCCESS)
                return NOSTR_ERROR_INVALID_INPUT;
            any = any || holds;
        }
        return any ? 1 : 0;
    }
};

} // namespace
} // namespace nostr::detail
