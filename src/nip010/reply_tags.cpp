// NIP-10 reply tags: the marked "e" tags of a reply to an event, and the "p"
// tags of everyone in the conversation.
#include <set>
#include <string>

#include "nostr/nip001.h"
#include "nostr/nip010.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip10 {

namespace {

// Builds the tags for a reply to parent: "e" tags that place it in the thread, then one "p" tag
// for each distinct person. The parent is validated and its thread parsed before any tag is made,
// and out is set only on success.
int reply_tags(const cJSON *parent, const char *relay_hint, cJSON **out) {
    // Comes first because id and author are used below without null checks.
    const int rc = nostr_validate_event_structure(parent);
    if (rc != NOSTR_SUCCESS) return rc;
    nostr_nip10_thread thread{};
    if (nostr_nip10_parse(parent, &thread, nullptr, 0) != NOSTR_SUCCESS)
        return NOSTR_ERROR_INVALID_INPUT;
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parent, "id"));
    const char *author = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parent, "pubkey"));
    json_ptr tags(cJSON_CreateArray());
    if (!tags) return NOSTR_ERROR_MEMORY_FAILED;
    bool ok = true;
    // When the parent is itself a reply, the thread's root is carried over and the parent is
    // marked "reply". Otherwise the parent is the root and gets the single "root" tag.
    if (thread.has_root != 0) {
        ok = append_tag(tags.get(),
                        {"e", thread.root.id, thread.root.relay, "root", thread.root.pubkey}) &&
             append_tag(tags.get(), {"e", id, relay_hint, "reply", author});
    } else {
        ok = append_tag(tags.get(), {"e", id, relay_hint, "root", author});
    }
    std::set<std::string> seen;
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(parent, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        const char *key = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        // Once an append has failed, ok stays false and the remaining tags are skipped.
        if (!ok || name == nullptr || key == nullptr || std::string_view(name) != "p" ||
            key[0] == '\0')
            continue;
        // Only the key is copied, not the rest of the tag. Parent tags for A, B, A give A, B.
        if (seen.insert(key).second) ok = append_tag(tags.get(), {"p", key});
    }
    // The author comes last, unless the parent's own "p" tags already named them.
    if (ok && seen.insert(author).second) ok = append_tag(tags.get(), {"p", author});
    if (!ok) return NOSTR_ERROR_MEMORY_FAILED;
    *out = tags.release();
    return NOSTR_SUCCESS;
}

} // namespace

} // namespace nostr::detail::nip10

extern "C" int nostr_nip10_reply_tags(const cJSON *parent, const char *relay_hint, cJSON **tags) {
    if (parent == nullptr || tags == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        return nostr::detail::nip10::reply_tags(parent, relay_hint != nullptr ? relay_hint : "",
                                                tags);
    } catch (...) {
        // The set and its strings can throw when memory runs out, and an exception must not cross
        // the C boundary.
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}
