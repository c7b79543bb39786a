#include "nip001/event_text.hpp"

#include "nip001/events.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

namespace {

bool only_json_whitespace(const char *begin, const char *end) noexcept {
    for (const char *p = begin; p != end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

bool is_escaped_nul(const char *u, const char *end) noexcept {
    // u points at the 'u' of an escape; its four digits must all be there.
    return end - u >= 5 && u[0] == 'u' && u[1] == '0' && u[2] == '0' && u[3] == '0' && u[4] == '0';
}

} // namespace

bool text_holds_nul(const char *text, std::size_t len) noexcept {
    const char *end = text + len;
    bool in_string = false;
    for (const char *p = text; p != end; ++p) {
        if (*p == '\0') return true;
        if (*p == '"') {
            in_string = !in_string;
        } else if (in_string && *p == '\\') {
            if (end - p < 2) return false; // an unfinished escape: cJSON refuses the text
            if (is_escaped_nul(p + 1, end)) return true;
            ++p; // the escaped byte cannot end the string
        }
    }
    return false;
}

int validate_event_text(const char *text, std::size_t len) noexcept {
    if (text == nullptr || text_holds_nul(text, len)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    // cJSON stops after the first value and ignores what follows; a line such
    // as `{...} junk` is not an event, so the rest must be whitespace.
    const char *value_end = nullptr;
    json_ptr event(cJSON_ParseWithLengthOpts(text, len, &value_end, false));
    if (!event || value_end == nullptr || value_end < text || value_end > text + len ||
        !only_json_whitespace(value_end, text + len))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return validate_event(event.get());
}

} // namespace nostr::detail

extern "C" int nostr_validate_event_text(const char *text, size_t length) {
    return nostr::detail::validate_event_text(text, length);
}

extern "C" int nostr_check_event_text(const char *text, size_t length) {
    if (text == nullptr || nostr::detail::text_holds_nul(text, length))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return NOSTR_SUCCESS;
}
