// The seven members of an event, found the one way every event function finds
// them.
#pragma once

#include <cstring>

#include <cjson/cJSON.h>

#include "nip001/canonical.hpp"

namespace nostr::detail {

// An absent member is null.
struct all_members {
    const cJSON *id = nullptr;
    const cJSON *pubkey = nullptr;
    const cJSON *created_at = nullptr;
    const cJSON *kind = nullptr;
    const cJSON *tags = nullptr;
    const cJSON *content = nullptr;
    const cJSON *sig = nullptr;
    // One of the seven names occurs more than once.
    bool repeated = false;

    bool all_present() const noexcept {
        return id != nullptr && pubkey != nullptr && created_at != nullptr && kind != nullptr &&
               tags != nullptr && content != nullptr && sig != nullptr;
    }

    bool hashed_present() const noexcept {
        return pubkey != nullptr && created_at != nullptr && kind != nullptr && tags != nullptr &&
               content != nullptr;
    }

    // The five that enter the canonical text.
    event_members hashed() const noexcept { return {pubkey, created_at, kind, tags, content}; }
};

// One walk over the members, in order. Names match exactly, as JSON.parse and
// every peer read them: "Kind" is not "kind". A repeated name is flagged rather
// than resolved, because readers disagree on which copy counts (cJSON's
// look-ups take the first, JavaScript the last), so an event that carries two
// contents could be verified over one and shown with the other.
inline all_members look_up_all_members(const cJSON *event) noexcept {
    all_members m;
    for (const cJSON *item = event->child; item != nullptr; item = item->next) {
        const char *name = item->string;
        if (name == nullptr) continue; // an item added by hand without a name
        const cJSON **slot = nullptr;
        switch (name[0]) {
        case 'i':
            if (std::strcmp(name, "id") == 0) slot = &m.id;
            break;
        case 'p':
            if (std::strcmp(name, "pubkey") == 0) slot = &m.pubkey;
            break;
        case 'c':
            if (std::strcmp(name, "created_at") == 0)
                slot = &m.created_at;
            else if (std::strcmp(name, "content") == 0)
                slot = &m.content;
            break;
        case 'k':
            if (std::strcmp(name, "kind") == 0) slot = &m.kind;
            break;
        case 't':
            if (std::strcmp(name, "tags") == 0) slot = &m.tags;
            break;
        case 's':
            if (std::strcmp(name, "sig") == 0) slot = &m.sig;
            break;
        default:
            break;
        }
        if (slot == nullptr) continue;
        if (*slot != nullptr)
            m.repeated = true;
        else
            *slot = item;
    }
    return m;
}

} // namespace nostr::detail
