// The canonical text as cJSON itself prints it: the five members copied into
// an array, negative zeros cleared in the copy, cJSON_PrintUnformatted. The
// library writes the text without cJSON; tests and the fuzz target hold it to
// this.
#pragma once

#include <optional>
#include <string>

#include <cjson/cJSON.h>

namespace canonical_oracle {

inline void clear_negative_zeros(cJSON *item) {
    if (cJSON_IsNumber(item)) {
        if (item->valuedouble == 0.0) item->valuedouble = 0.0;
        return;
    }
    for (cJSON *child = item->child; child != nullptr; child = child->next)
        clear_negative_zeros(child);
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
    char *text = cJSON_PrintUnformatted(array);
    cJSON_Delete(array);
    if (text == nullptr) return std::nullopt;
    std::string out = text;
    cJSON_free(text);
    return out;
}

} // namespace canonical_oracle
