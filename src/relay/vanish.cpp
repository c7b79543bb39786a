/*
 * Recognises a request to vanish and carries it out. asks_to_vanish checks the kind and the relay
 * tags; honour_vanish records the refusal through the moderation state and then has the event
 * store remove what two filters match. Both read the request as a parsed cJSON tree.
 */
#if NOSTR_WITH_RELAY

#include "relay/vanish.hpp"

#include <cstdint>
#include <cstring>

#include "nostr/nostr_raii.hpp"
#include "relay/event_store.hpp"
#include "relay/moderation.hpp"

namespace nostr::detail::relay {

bool asks_to_vanish(const cJSON *event, const std::function<bool(const char *)> &names_relay) {
    // A missing or non-numeric kind reads as NaN, which is unequal to everything, so it is
    // rejected here too.
    if (cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "kind")) != vanish_kind)
        return false;
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        const char *value = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        if (name == nullptr || value == nullptr || std::strcmp(name, "relay") != 0) continue;
        // names_relay may be an empty function, and calling that would throw; then only the exact
        // text ALL_RELAYS matches.
        if (std::strcmp(value, "ALL_RELAYS") == 0 || (names_relay && names_relay(value)))
            return true;
    }
    return false;
}

bool honour_vanish(event_store &events, moderation &m, const cJSON *request, std::string_view text,
                   std::vector<std::string> &removed) {
    const char *pubkey = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(request, "pubkey"));
    const double created =
        cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(request, "created_at"));
    // Written as a negation so that NaN, from a missing created_at, fails as well; converting NaN
    // or a negative number to unsigned is undefined.
    if (pubkey == nullptr || !(created >= 0)) return false;
    const auto until = static_cast<std::uint64_t>(created);
    // A failure here is remembered but does not stop the removal; it only makes the final result
    // false.
    const bool kept = keep_settings(events, m.vanish(pubkey, until, text));
    // Its own events, and the gift wraps to it (NIP-59 wraps hide their
    // author, so the p tag is all there is to go by).
    json_ptr own(cJSON_CreateObject()), wraps(cJSON_CreateObject());
    if (!own || !wraps) return false;
    cJSON *authors = cJSON_AddArrayToObject(own.get(), "authors");
    cJSON *kinds = cJSON_AddArrayToObject(wraps.get(), "kinds");
    cJSON *recipients = cJSON_AddArrayToObject(wraps.get(), "#p");
    if (authors == nullptr || kinds == nullptr || recipients == nullptr ||
        !cJSON_AddItemToArray(authors, cJSON_CreateString(pubkey)) ||
        !cJSON_AddItemToArray(kinds, cJSON_CreateNumber(1059)) ||
        !cJSON_AddItemToArray(recipients, cJSON_CreateString(pubkey)) ||
        cJSON_AddNumberToObject(own.get(), "until", static_cast<double>(until)) == nullptr ||
        cJSON_AddNumberToObject(wraps.get(), "until", static_cast<double>(until)) == nullptr)
        return false;
    // An event needs to match only one of the two filters to be removed.
    const cJSON *const filters[] = {own.get(), wraps.get()};
    // The removal stands on the left of && so that it runs even when kept is false.
    return events.remove_matching(filters, removed) && kept;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
