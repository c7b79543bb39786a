/*
 * Builds the single-event put and the one-call query on the virtual put_all and start_query, so
 * both work the same over either database.
 */
#if NOSTR_WITH_RELAY

#include "relay/event_store.hpp"

#include "nip001_filter/filter.hpp"
#include "nostr/nip001_filter.h"

namespace nostr::detail::relay {

put_result event_store::put(const cJSON *event, std::string_view text) {
    put_item item{event, text};
    put_all(std::span<put_item>(&item, 1));
    return item.result;
}

bool event_store::query(const cJSON *filter, std::size_t limit,
                        const std::function<void(std::string_view)> &f) {
    if (validate_filter(filter) != 0) return false;
    const cJSON *const one[] = {filter};
    const std::unique_ptr<event_query> q =
        start_query(one, event_query::mode::req, limit, req_budget);
    event_query::status st;
    // With the latest possible deadline, time does not cut a slice short.
    while ((st = q->scan(std::chrono::steady_clock::time_point::max())) ==
           event_query::status::more) {
    }
    // An empty answer skips emit altogether. No reader is set, so private messages are left out.
    while (st == event_query::status::done && q->left() != 0)
        st = q->emit(SIZE_MAX, f);
    return st == event_query::status::done;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
