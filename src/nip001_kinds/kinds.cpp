/*
 * Sorts event kinds into classes and, for replaceable and addressable events, decides which of two
 * is kept and what address they have. The comparison and the address both read the parsed cJSON
 * event in place, so the strings they work on belong to the event and are only borrowed during the
 * call. The extern "C" functions at the end turn away null events and pass the rest to
 * nostr::detail.
 */
#include "nostr/nip001_kinds.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "nip001_filter/filter.hpp"
#include "nip001_kinds/kinds.hpp"
#include "nostr/nostr_common.h"

namespace nostr::detail {
namespace {

// pubkey, id and d point into the cJSON event, so this must not outlive it.
struct slot_members {
    long kind;
    int kind_class;
    const char *pubkey;
    const char *id;
    double created_at;
    const char *d;
};

// "" when the event has no d tag, or its first d tag has no string value.
const char *d_value(const cJSON *event) noexcept {
    const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event, "tags");
    if (!cJSON_IsArray(tags)) return "";
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
        if (!cJSON_IsArray(tag)) continue;
        const cJSON *name = tag->child;
        if (!cJSON_IsString(name) || name->valuestring == nullptr ||
            std::strcmp(name->valuestring, "d") != 0)
            continue;
        const cJSON *value = name->next;
        // The first tag named d settles the result even when it has no value: [["d"],["d","x"]]
        // gives "", not "x".
        return cJSON_IsString(value) && value->valuestring != nullptr ? value->valuestring : "";
    }
    return "";
}

const char *string_member(const cJSON *event, const char *name) noexcept {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(event, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr; // null for a text-less item
}

// The kind of an event, or -1 when it is not an integer 0..65535.
long event_kind(const cJSON *event) noexcept {
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    if (!cJSON_IsNumber(kind) || !is_integral_in(kind->valuedouble, max_filter_kind)) return -1;
    return static_cast<long>(kind->valuedouble);
}

bool in_slot_class(int c) noexcept {
    return c == NOSTR_KIND_REPLACEABLE || c == NOSTR_KIND_ADDRESSABLE;
}

bool read_slot(const cJSON *event, slot_members &m) noexcept {
    if (event == nullptr || !cJSON_IsObject(event)) return false;
    m.kind = event_kind(event);
    // A kind of -1 turns into an error code here, which in_slot_class refuses below.
    m.kind_class = kind_class(m.kind);
    m.pubkey = string_member(event, "pubkey");
    m.id = string_member(event, "id");
    const cJSON *at = cJSON_GetObjectItemCaseSensitive(event, "created_at");
    if (!in_slot_class(m.kind_class) || m.pubkey == nullptr || m.id == nullptr ||
        !cJSON_IsNumber(at))
        return false;
    m.created_at = at->valuedouble;
    // A d tag on a replaceable event is ignored, so two such events that differ only in d still
    // share a slot.
    m.d = m.kind_class == NOSTR_KIND_ADDRESSABLE ? d_value(event) : "";
    return true;
}

} // namespace

int kind_class(long kind) noexcept {
    if (kind < 0 || kind > 65535) return NOSTR_ERROR_INVALID_INPUT;
    if (kind == 0 || kind == 3 || (kind >= 10000 && kind < 20000)) return NOSTR_KIND_REPLACEABLE;
    if (kind >= 20000 && kind < 30000) return NOSTR_KIND_EPHEMERAL;
    if (kind >= 30000 && kind < 40000) return NOSTR_KIND_ADDRESSABLE;
    // What is left: 1, 2, 4 to 9999, and 40000 to 65535.
    return NOSTR_KIND_REGULAR;
}

int replaceable_keep(const cJSON *a, const cJSON *b) noexcept {
    slot_members x, y;
    if (!read_slot(a, x) || !read_slot(b, y)) return NOSTR_ERROR_INVALID_INPUT;
    if (x.kind != y.kind || std::strcmp(x.pubkey, y.pubkey) != 0 || std::strcmp(x.d, y.d) != 0)
        return NOSTR_ERROR_INVALID_INPUT;
    if (x.created_at != y.created_at) return x.created_at > y.created_at ? 0 : 1;
    // At equal times the id that sorts first is kept; with the same id on both sides the answer is
    // 0.
    return std::strcmp(x.id, y.id) <= 0 ? 0 : 1;
}

char *event_address(const cJSON *event) noexcept {
    if (!cJSON_IsObject(event)) return nullptr;
    const long kind = event_kind(event);
    const int c = kind_class(kind);
    const char *pubkey = string_member(event, "pubkey");
    if (!in_slot_class(c) || pubkey == nullptr) return nullptr;
    const char *d = c == NOSTR_KIND_ADDRESSABLE ? d_value(event) : "";
    // Five digits for the longest kind, 65535, two colons and the terminator. A 64-character
    // pubkey with d "x" takes 5+1+64+1+1+1 = 73 bytes.
    const std::size_t size = 5 + 1 + std::strlen(pubkey) + 1 + std::strlen(d) + 1;
    auto *text = static_cast<char *>(cJSON_malloc(size));
    if (text == nullptr) return nullptr;
    std::snprintf(text, size, "%ld:%s:%s", kind, pubkey, d);
    return text;
}

} // namespace nostr::detail

extern "C" int nostr_kind_class(long kind) {
    return nostr::detail::kind_class(kind);
}

extern "C" int nostr_replaceable_keep(const cJSON *a, const cJSON *b) {
    if (a == nullptr || b == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::replaceable_keep(a, b);
}

extern "C" char *nostr_event_address(const cJSON *event) {
    if (event == nullptr) return nullptr;
    return nostr::detail::event_address(event);
}
