// The canonical text as cJSON itself prints it: the five members copied into
// an array, negative zeros cleared and whole numbers from 10^15 to 10^21 put
// in JavaScript's digits in the copy, cJSON_PrintUnformatted. The library
// writes the text without cJSON; tests and the fuzz target hold it to this.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <cjson/cJSON.h>

namespace canonical_oracle {

// Number#toString for a whole number below 10^21: the fewest significant
// digits that strtod reads back as the value, then zeros to the units.
inline std::string javascript_integer(double value) {
    char text[64];
    for (int precision = 1;; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    std::string out;
    const char *p = text;
    int digits = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') {
            out += *p;
            digits += *p != '-';
        }
    const int exponent = std::atoi(p + 1);
    out.append(static_cast<std::size_t>(exponent + 1 - digits), '0');
    return out;
}

inline void clear_negative_zeros(cJSON *item) {
    if (cJSON_IsNumber(item)) {
        if (item->valuedouble == 0.0) item->valuedouble = 0.0;
        return;
    }
    for (cJSON *child = item->child; child != nullptr; child = child->next)
        clear_negative_zeros(child);
}

// cJSON prints these as 1e+15 and the like; the canonical text does not.
inline void write_large_integers_out(cJSON *item) {
    const double v = item->valuedouble;
    if (cJSON_IsNumber(item) && std::fabs(v) >= 1e15 && std::fabs(v) < 1e21 && v == std::trunc(v)) {
        const std::string digits = javascript_integer(v);
        auto *text = static_cast<char *>(cJSON_malloc(digits.size() + 1));
        std::memcpy(text, digits.c_str(), digits.size() + 1);
        item->type = cJSON_Raw;
        item->valuestring = text;
        return;
    }
    for (cJSON *child = item->child; child != nullptr; child = child->next)
        write_large_integers_out(child);
}

// nullopt where cJSON cannot print the members.
inline std::optional<std::string> print(const cJSON *pubkey, const cJSON *created_at,
                                        const cJSON *kind, const cJSON *tags,
                                        const cJSON *content) {
    cJSON *array = cJSON_CreateArray();
    cJSON_AddItemToArray(array, cJSON_CreateNumber(0));
    for (const cJSON *member : {pubkey, created_at, kind, tags, content})
        cJSON_AddItemToArray(array, cJSON_Duplicate(member, 1));
    clear_negative_zeros(array);
    write_large_integers_out(array);
    char *text = cJSON_PrintUnformatted(array);
    cJSON_Delete(array);
    if (text == nullptr) return std::nullopt;
    std::string out = text;
    cJSON_free(text);
    return out;
}

} // namespace canonical_oracle
