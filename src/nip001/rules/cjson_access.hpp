// cJSON trees as the canonical writer and the event rules read them.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

#include <cjson/cJSON.h>

#include "nip001/canonical/canonical_writer.hpp"

namespace nostr::detail {

struct cjson_access {
    using node = const cJSON *;
    // cJSON keeps a string's bytes only up to its first NUL and checks no
    // encoding, so the rules check it.
    static constexpr bool strings_are_utf8 = false;

    static bool present(node n) noexcept { return n != nullptr; }

    static json_kind kind(node n) noexcept {
        switch (n->type & 0xff) {
        case cJSON_NULL:
            return json_kind::null;
        case cJSON_False:
            return json_kind::false_value;
        case cJSON_True:
            return json_kind::true_value;
        case cJSON_Number:
            return json_kind::number;
        case cJSON_String:
            return json_kind::string;
        case cJSON_Array:
            return json_kind::array;
        case cJSON_Object:
            return json_kind::object;
        case cJSON_Raw:
            return json_kind::raw;
        default:
            return json_kind::invalid;
        }
    }
    static double number(node n) noexcept { return n->valuedouble; }
    // A string item built by hand may carry no text; it prints as "".
    static std::string_view text(node n) noexcept {
        return n->valuestring != nullptr ? std::string_view(n->valuestring) : std::string_view();
    }
    static const char *raw(node n) noexcept { return n->valuestring; }
    // The text of a string item; nothing for anything else and for a string
    // item built by hand without text.
    static std::optional<std::string_view> string_value(node n) noexcept {
        const char *text = cJSON_GetStringValue(n);
        if (text == nullptr) return std::nullopt;
        return std::string_view(text);
    }

    // f(child) returns false to stop.
    template <class F> static void for_each_child(node n, F &&f) {
        for (const cJSON *child = n->child; child != nullptr; child = child->next)
            if (!f(child)) return;
    }
    template <class F> static void for_each_member(node n, F &&f) {
        for (const cJSON *child = n->child; child != nullptr; child = child->next) {
            const std::string_view name =
                child->string != nullptr ? std::string_view(child->string) : std::string_view();
            if (!f(name, child)) return;
        }
    }
};

} // namespace nostr::detail
