/*
 * Finds the event's bytes in an EVENT message by trimming from both ends without parsing, so
 * ["EVENT", {"id":1} ] yields the range of {"id":1}.
 */
#include "nip001_message/event_span.hpp"

#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

std::pair<std::size_t, std::size_t> event_span(std::string_view m) noexcept {
    std::size_t begin = m.find("\"EVENT\"");
    if (begin == std::string_view::npos) return {0, 0};
    // Past the five letters and their two quotes.
    begin += 7;
    while (begin < m.size() && is_json_space(m[begin]))
        ++begin;
    if (begin == m.size() || m[begin] != ',') return {0, 0};
    ++begin;
    std::size_t end = m.size();
    while (end > begin && is_json_space(m[end - 1]))
        --end;
    if (end == begin || m[end - 1] != ']') return {0, 0};
    --end;
    while (begin < end && is_json_space(m[begin]))
        ++begin;
    while (end > begin && is_json_space(m[end - 1]))
        --end;
    return {begin, end};
}

} // namespace nostr::detail
