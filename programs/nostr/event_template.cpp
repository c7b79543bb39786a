/*
 * Turns the JSON text of an event template into a typed struct, or into an error message and no
 * value. The text is checked, then parsed, and the four known members are looked up one by one;
 * the first bad one ends the read. A member that is absent leaves its field empty, so a caller can
 * tell "not given" from "given as 0 or as an empty string".
 */
#include "event_template.hpp"

#include <cmath>
#include <new>

#include "nostr/nostr.h"

#include "input_lines.hpp"

namespace nostr_tool {
namespace {

// Reads valuedouble because cJSON clamps valueint to the range of int. The range test is written
// as a negated "inside", so NaN fails it too, and it comes before the cast, which is undefined for
// a double that int64 cannot hold. With 0 to 65535, 1 passes, while 1.5 (trunc gives 1) and 65536
// do not.
std::optional<std::int64_t> whole_number(const cJSON *item, double min, double max) {
    if (!cJSON_IsNumber(item)) return std::nullopt;
    const double v = item->valuedouble;
    if (!(v >= min && v <= max) || v != std::trunc(v)) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// An empty list and an empty tag both pass, as the loops then find nothing to refuse.
bool is_tag_list(const cJSON *tags) {
    if (!cJSON_IsArray(tags)) return false;
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
        if (!cJSON_IsArray(tag)) return false;
        for (const cJSON *v = tag->child; v != nullptr; v = v->next)
            if (!cJSON_IsString(v)) return false;
    }
    return true;
}

} // namespace

std::optional<event_template> read_event_template(std::string_view text, std::string &error) {
    // Text that is not JSON, or a \u0000 that would cut a string short.
    if (nostr_check_event_text(text.data(), text.size()) != NOSTR_SUCCESS) {
        error = "the template is not JSON, or holds \\u0000";
        return std::nullopt;
    }
    const nostr::json_ptr root = parse_json_value(text);
    if (!cJSON_IsObject(root.get())) {
        error = "the template is not a JSON object";
        return std::nullopt;
    }
    event_template t;
    // A member that is present but null is still found here, so "kind": null is an error and not
    // the same as no kind.
    if (const cJSON *kind = cJSON_GetObjectItemCaseSensitive(root.get(), "kind")) {
        t.kind = whole_number(kind, 0, 65535);
        if (!t.kind) {
            error = "the template's kind is not a number from 0 to 65535";
            return std::nullopt;
        }
    }
    if (const cJSON *at = cJSON_GetObjectItemCaseSensitive(root.get(), "created_at")) {
        // Up to 2^53 a double holds each whole number exactly, so the cast loses nothing. 0 is
        // refused.
        t.created_at = whole_number(at, 1, 9007199254740992.0);
        if (!t.created_at) {
            error = "the template's created_at is not a number of seconds from 1 to 2^53";
            return std::nullopt;
        }
    }
    if (const cJSON *content = cJSON_GetObjectItemCaseSensitive(root.get(), "content")) {
        if (!cJSON_IsString(content)) {
            error = "the template's content is not a string";
            return std::nullopt;
        }
        t.content = content->valuestring;
    }
    if (const cJSON *tags = cJSON_GetObjectItemCaseSensitive(root.get(), "tags")) {
        if (!is_tag_list(tags)) {
            error = "the template's tags are not an array of arrays of strings";
            return std::nullopt;
        }
        // A deep copy, since root frees the whole parsed tree when this function returns.
        t.tags.reset(cJSON_Duplicate(tags, 1));
        if (!t.tags) throw std::bad_alloc();
    }
    return t;
}

} // namespace nostr_tool
