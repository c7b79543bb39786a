// simdjson's DOM as the canonical writer and the event rules read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "nip001/canonical/canonical_writer.hpp"

namespace nostr::detail {

struct simdjson_access {
    struct node {
        simdjson::dom::element value{};
        bool present = false;
    };
    // simdjson refuses a text whose bytes are not UTF-8, and every escape it
    // decodes gives UTF-8 (a lone surrogate is refused too).
    static constexpr bool strings_are_utf8 = true;

    static bool present(node n) noexcept { return n.present; }

    static json_kind kind(node n) noexcept {
        using simdjson::dom::element_type;
        switch (n.value.type()) {
        case element_type::ARRAY:
            return json_kind::array;
        case element_type::OBJECT:
            return json_kind::object;
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE:
            return json_kind::number;
        case element_type::STRING:
            return json_kind::string;
        case element_type::BOOL:
            return n.value.get_bool().value_unsafe() ? json_kind::true_value
                                                     : json_kind::false_value;
        case element_type::NULL_VALUE:
            return json_kind::null;
        }
        return json_kind::invalid;
    }

    // The double that cJSON's strtod makes of the same text: an integer
    // converts to the nearest double, as strtod rounds its digits.
    static double number(node n) noexcept {
        using simdjson::dom::element_type;
        switch (n.value.type()) {
        case element_type::INT64:
            return static_cast<double>(n.value.get_int64().value_unsafe());
        case element_type::UINT64:
            return static_cast<double>(n.value.get_uint64().value_unsafe());
        default:
            return n.value.get_double().value_unsafe();
        }
    }

    static std::string_view text(node n) noexcept { return n.value.get_string().value_unsafe(); }
    static const char *raw(node) noexcept { return nullptr; }

    static std::optional<std::string_view> string_value(node n) noexcept {
        if (!n.present || !n.value.is_string()) return std::nullopt;
        return text(n);
    }

    template <class F> static void for_each_child(node n, F &&f) {
        simdjson::dom::array array;
        if (n.value.get_array().get(array) != simdjson::SUCCESS) return;
        for (simdjson::dom::element child : array)
            if (!f(node{child, true})) return;
    }
    template <class F> static void for_each_member(node n, F &&f) {
        simdjson::dom::object object;
        if (n.value.get_object().get(object) != simdjson::SUCCESS) return;
        for (simdjson::dom::key_value_pair member : object)
            if (!f(member.key, node{member.value, true})) return;
    }
};

} // namespace nostr::detail
