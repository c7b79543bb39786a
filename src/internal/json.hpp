// Owners for cJSON trees and printed texts.
#pragma once

#include <memory>

#include <cjson/cJSON.h>

namespace nostr::detail {

struct json_deleter {
    void operator()(cJSON *item) const noexcept { cJSON_Delete(item); }
};
using json_ptr = std::unique_ptr<cJSON, json_deleter>;

// Texts printed by cJSON come from cJSON's allocator (malloc unless a caller
// installed hooks), so they go back through cJSON_free.
struct json_text_deleter {
    void operator()(char *text) const noexcept { cJSON_free(text); }
};
using json_text = std::unique_ptr<char, json_text_deleter>;

} // namespace nostr::detail
