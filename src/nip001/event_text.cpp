#include "internal/json.hpp"
#include "nip001/batch.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"

namespace nostr::detail {

namespace {

bool only_json_whitespace(const char *begin, const char *end) noexcept {
    for (const char *p = begin; p != end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

} // namespace

int validate_event_text(const char *text, std::size_t len) noexcept {
    if (text == nullptr) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    // cJSON stops after the first value and ignores what follows; a line such
    // as `{...} junk` is not an event, so the rest must be whitespace.
    const char *value_end = nullptr;
    json_ptr event(cJSON_ParseWithLengthOpts(text, len, &value_end, false));
    if (!event || value_end == nullptr || value_end < text || value_end > text + len ||
        !only_json_whitespace(value_end, text + len))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return nostr_validate_event(event.get());
}

} // namespace nostr::detail
