/*
 * Turns the text of a protocol message into a nostr_message and back. Parsing maps the verb and
 * the sender to a type; small predicates on that pair then say which elements must follow, and
 * read_elements checks them in order. The strings, event and filters of a parsed message point
 * into its cJSON tree, which the message owns until it is released. Building puts the caller's
 * members through the same predicates in check_members, and only then lets message_array assemble
 * a temporary array for printing.
 */
#include "nostr/nip001_message.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "nip001_filter/filter.hpp"
#include "nip001_message/message.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {
namespace {

constexpr std::size_t max_subscription_id_chars = 64;
// cJSON prints integers of up to 15 digits exactly.
constexpr double max_count = 999999999999999.0;

struct verb {
    const char *name;
    int type;
};
constexpr verb verbs[] = {
    {"EVENT", NOSTR_MESSAGE_EVENT},   {"REQ", NOSTR_MESSAGE_REQ},
    {"CLOSE", NOSTR_MESSAGE_CLOSE},   {"COUNT", NOSTR_MESSAGE_COUNT},
    {"AUTH", NOSTR_MESSAGE_AUTH},     {"OK", NOSTR_MESSAGE_OK},
    {"EOSE", NOSTR_MESSAGE_EOSE},     {"CLOSED", NOSTR_MESSAGE_CLOSED},
    {"NOTICE", NOSTR_MESSAGE_NOTICE},
};
static_assert(std::size(verbs) == 9 && verbs[8].type == NOSTR_MESSAGE_NOTICE);

// Indexed by the NOSTR_REASON_* value. The null entry stands for no reason and must not reach
// strlen, so split_reason starts after it and reason_text returns before using it.
constexpr const char *prefixes[] = {
    nullptr,   "duplicate",  "pow",           "blocked", "rate-limited",
    "invalid", "restricted", "auth-required", "mute",    "error",
};
// Ties the table to the constants by its length and one entry; a new reason needs its text at the
// matching index.
static_assert(std::size(prefixes) == NOSTR_REASON_ERROR + 1 &&
              prefixes[NOSTR_REASON_MUTE][0] == 'm');

// EVENT, COUNT and AUTH travel both ways and take the default, with elements that depend on the
// sender.
bool sent_by(int type, int from) noexcept {
    switch (type) {
    case NOSTR_MESSAGE_REQ:
    case NOSTR_MESSAGE_CLOSE:
        return from == NOSTR_FROM_CLIENT;
    case NOSTR_MESSAGE_OK:
    case NOSTR_MESSAGE_EOSE:
    case NOSTR_MESSAGE_CLOSED:
    case NOSTR_MESSAGE_NOTICE:
        return from == NOSTR_FROM_RELAY;
    default:
        return true;
    }
}

// An unknown verb and a known verb from the wrong side both give 0: "OK" from a client is refused
// just like "FOO".
int type_of(const char *name, int from) noexcept {
    for (const verb &v : verbs)
        if (std::strcmp(v.name, name) == 0) return sent_by(v.type, from) ? v.type : 0;
    return 0;
}

const char *verb_of(int type) noexcept {
    for (const verb &v : verbs)
        if (v.type == type) return v.name;
    return nullptr;
}

// The number of elements a message of this type has; 0 for "three or more".
int element_count(int type, int from) noexcept {
    switch (type) {
    case NOSTR_MESSAGE_EVENT:
        // A client sends the verb and the event; a relay puts the subscription ID between them.
        return from == NOSTR_FROM_CLIENT ? 2 : 3;
    case NOSTR_MESSAGE_REQ:
        return 0;
    case NOSTR_MESSAGE_COUNT:
        return from == NOSTR_FROM_CLIENT ? 0 : 3;
    case NOSTR_MESSAGE_OK:
        return 4;
    case NOSTR_MESSAGE_CLOSED:
        return 3;
    default: // CLOSE, AUTH, EOSE, NOTICE
        return 2;
    }
}

bool has_filters(int type, int from) noexcept {
    return type == NOSTR_MESSAGE_REQ || (type == NOSTR_MESSAGE_COUNT && from == NOSTR_FROM_CLIENT);
}

bool has_subscription_id(int type, int from) noexcept {
    switch (type) {
    case NOSTR_MESSAGE_EVENT:
        return from == NOSTR_FROM_RELAY;
    case NOSTR_MESSAGE_REQ:
    case NOSTR_MESSAGE_CLOSE:
    case NOSTR_MESSAGE_COUNT:
    case NOSTR_MESSAGE_EOSE:
    case NOSTR_MESSAGE_CLOSED:
        return true;
    default:
        return false;
    }
}

bool has_event(int type, int from) noexcept {
    return type == NOSTR_MESSAGE_EVENT || (type == NOSTR_MESSAGE_AUTH && from == NOSTR_FROM_CLIENT);
}

// Non-empty, and at most 64 UTF-8 code points (continuation bytes not counted).
bool is_subscription_id(const char *text) noexcept {
    if (text == nullptr || *text == '\0') return false;
    std::size_t chars = 0;
    // A byte whose top two bits are 10 continues a character, so "é" (c3 a9) counts once. The scan
    // gives up at the 65th character instead of reading on to the end.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
        if ((*p & 0xc0) != 0x80 && ++chars > max_subscription_id_chars) return false;
    return true;
}

bool is_text(const cJSON *item) noexcept {
    return cJSON_IsString(item) && item->valuestring != nullptr;
}

int count_elements(const cJSON *array) noexcept {
    int n = 0;
    for (const cJSON *e = array->child; e != nullptr; e = e->next)
        ++n;
    return n;
}

// "<prefix>:" followed by at most one space is split off when prefix is standard.
void split_reason(const char *text, int &reason, const char *&rest) noexcept {
    reason = NOSTR_REASON_NONE;
    rest = text;
    for (int r = NOSTR_REASON_NONE + 1; r < static_cast<int>(std::size(prefixes)); ++r) {
        const std::size_t n = std::strlen(prefixes[r]);
        // The colon has to follow the prefix directly: "error" and "errors: x" stay whole in rest
        // with NOSTR_REASON_NONE, while "pow: low" gives the reason pow and "low". Reading text[n]
        // stays within the string because the n characters before it matched.
        if (std::strncmp(text, prefixes[r], n) == 0 && text[n] == ':') {
            reason = r;
            rest = text + n + 1;
            if (*rest == ' ') ++rest;
            return;
        }
    }
}

// Reads the elements after the verb into m; the root keeps owning them.
int read_elements(cJSON *root, int type, int from, nostr_message &m) noexcept {
    const int expected = element_count(type, from);
    const int n = count_elements(root);
    // An expected 0 skips the count. Those types get their minimum of three elements from the null
    // tests on the subscription ID and the first filter below. For the other types this check is
    // what allows the code below to follow next without testing it.
    if (expected != 0 && n != expected) return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
    cJSON *e = root->child->next; // after the verb
    if (has_subscription_id(type, from)) {
        if (e == nullptr || !is_text(e)) return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
        if (!is_subscription_id(e->valuestring)) return NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID;
        m.subscription_id = e->valuestring;
        e = e->next;
    }
    if (has_event(type, from)) {
        if (!cJSON_IsObject(e)) return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
        m.event = e;
        return NOSTR_SUCCESS;
    }
    if (has_filters(type, from)) {
        if (e == nullptr) return NOSTR_ERROR_MESSAGE_BAD_FILTER;
        // All filters are validated before gather_filters starts moving them.
        for (const cJSON *f = e; f != nullptr; f = f->next)
            if (validate_filter(f) != NOSTR_SUCCESS) return NOSTR_ERROR_MESSAGE_BAD_FILTER;
        return NOSTR_SUCCESS; // the filters are moved into their own array by the caller
    }
    switch (type) {
    case NOSTR_MESSAGE_OK: {
        // Four elements were counted, so e, accepted and reason are the second, third and fourth
        // and none is null.
        const cJSON *accepted = e->next;
        const cJSON *reason = accepted->next;
        if (!is_text(e) || !cJSON_IsBool(accepted) || !is_text(reason))
            return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
        m.event_id = e->valuestring;
        m.accepted = cJSON_IsTrue(accepted) ? 1 : 0;
        split_reason(reason->valuestring, m.reason, m.message);
        return NOSTR_SUCCESS;
    }
    case NOSTR_MESSAGE_CLOSED:
        if (!is_text(e)) return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
        split_reason(e->valuestring, m.reason, m.message);
        return NOSTR_SUCCESS;
    case NOSTR_MESSAGE_NOTICE:
    case NOSTR_MESSAGE_AUTH: // from a relay: the challenge
        if (!is_text(e)) return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
        m.message = e->valuestring;
        return NOSTR_SUCCESS;
    case NOSTR_MESSAGE_COUNT: { // from a relay
        const cJSON *count = cJSON_GetObjectItemCaseSensitive(e, "count");
        const cJSON *approximate = cJSON_GetObjectItemCaseSensitive(e, "approximate");
        if (!cJSON_IsObject(e) || !cJSON_IsNumber(count) ||
            !is_integral_in(count->valuedouble, max_count) ||
            (approximate != nullptr && !cJSON_IsBool(approximate)))
            return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
        // The value was checked to be whole and at most max_count, which is below 2^53, so the
        // cast loses nothing.
        m.count = static_cast<unsigned long long>(count->valuedouble);
        // approximate may be missing; cJSON_IsTrue answers false for null, so that reads as 0.
        m.approximate = cJSON_IsTrue(approximate) ? 1 : 0;
        return NOSTR_SUCCESS;
    }
    default: // CLOSE, EOSE: the subscription ID was all
        return NOSTR_SUCCESS;
    }
}

// Moves the filters (every element from the third on) into an array of their
// own, kept as the root's last element.
int gather_filters(cJSON *root, nostr_message &m) noexcept {
    // Allocated before any filter is detached, so a failure leaves the root as it was.
    json_ptr filters(cJSON_CreateArray());
    if (!filters) return NOSTR_ERROR_MEMORY_FAILED;
    // Each detach moves the next filter up to index 2, so the loop ends when only the verb and the
    // subscription ID remain: ["REQ","s",A,B] becomes ["REQ","s",[A,B]].
    while (cJSON *f = cJSON_DetachItemFromArray(root, 2))
        cJSON_AddItemToArray(filters.get(), f); // appending to an array cannot fail
    m.filters = filters.get();
    // With the array back under the root, deleting the tree frees the filters too, and m.filters
    // stays a borrowed pointer.
    cJSON_AddItemToArray(root, filters.release());
    return NOSTR_SUCCESS;
}

int parse(std::string_view text, int from, nostr_message &out) noexcept {
    json_ptr root = parse_json_value(text);
    if (!root || !cJSON_IsArray(root.get())) return NOSTR_ERROR_MESSAGE_NOT_ARRAY;
    const cJSON *first = root->child;
    if (!is_text(first)) return NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE;
    const int type = type_of(first->valuestring, from);
    if (type == 0) return NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE;

    // Filled in locally and copied to out at the very end, so a failure leaves out untouched while
    // root frees the tree.
    nostr_message m{};
    m.type = type;
    m.from = from;
    if (int code = read_elements(root.get(), type, from, m); code != NOSTR_SUCCESS) return code;
    if (has_filters(type, from))
        if (int code = gather_filters(root.get(), m); code != NOSTR_SUCCESS) return code;
    // The nodes were moved, not copied, so the pointers already in m remain valid once the tree
    // belongs to it.
    m.tree = root.release();
    out = m;
    return NOSTR_SUCCESS;
}

// ---- Building ----

bool append(cJSON *array, cJSON *item) noexcept {
    // The item goes straight into a json_ptr, which is why callers can pass a new cJSON_Create*
    // result without keeping it.
    return append_item(array, json_ptr(item));
}

bool is_flag(int v) noexcept {
    return v == 0 || v == 1;
}

// The same checks as parsing, on the members of m.
int check_members(const nostr_message &m) noexcept {
    const int type = m.type;
    // verb_of has to come first, since sent_by answers true for a type it does not know.
    if (verb_of(type) == nullptr || !sent_by(type, m.from)) return NOSTR_ERROR_MESSAGE_UNKNOWN_TYPE;
    if (has_subscription_id(type, m.from)) {
        if (m.subscription_id == nullptr) return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
        if (!is_subscription_id(m.subscription_id)) return NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID;
    }
    if (has_event(type, m.from) && !cJSON_IsObject(m.event))
        return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
    if (has_filters(type, m.from)) {
        // An empty array is refused, as parsing refuses a REQ without filters.
        if (!cJSON_IsArray(m.filters) || m.filters->child == nullptr)
            return NOSTR_ERROR_MESSAGE_BAD_FILTER;
        for (const cJSON *f = m.filters->child; f != nullptr; f = f->next)
            if (validate_filter(f) != NOSTR_SUCCESS) return NOSTR_ERROR_MESSAGE_BAD_FILTER;
    }
    const bool reasoned = type == NOSTR_MESSAGE_OK || type == NOSTR_MESSAGE_CLOSED;
    // reason_text uses this value as an index into prefixes, so the range has to hold before
    // message_array runs.
    if (reasoned && (m.reason < NOSTR_REASON_NONE || m.reason > NOSTR_REASON_ERROR))
        return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
    if (type == NOSTR_MESSAGE_OK && (m.event_id == nullptr || !is_flag(m.accepted)))
        return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
    const bool texted = reasoned || type == NOSTR_MESSAGE_NOTICE ||
                        (type == NOSTR_MESSAGE_AUTH && m.from == NOSTR_FROM_RELAY);
    if (texted && m.message == nullptr) return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
    // A count above max_count might not print as an exact integer, and parsing would refuse it.
    if (type == NOSTR_MESSAGE_COUNT && m.from == NOSTR_FROM_RELAY &&
        (!is_flag(m.approximate) || static_cast<double>(m.count) > max_count))
        return NOSTR_ERROR_MESSAGE_BAD_ELEMENTS;
    return NOSTR_SUCCESS;
}

cJSON *reason_text(int reason, const char *message) noexcept {
    if (reason == NOSTR_REASON_NONE) return cJSON_CreateString(message);
    // Prefix, colon and space, message, terminator: "pow" with "low" needs 3+2+3+1 = 9 bytes for
    // "pow: low".
    const std::size_t size = std::strlen(prefixes[reason]) + 2 + std::strlen(message) + 1;
    char *text = static_cast<char *>(cJSON_malloc(size));
    if (text == nullptr) return nullptr;
    std::strcpy(text, prefixes[reason]);
    std::strcat(text, ": ");
    std::strcat(text, message);
    // cJSON_CreateString makes its own copy, so the scratch text is freed whether or not that
    // succeeded.
    cJSON *item = cJSON_CreateString(text);
    cJSON_free(text);
    return item;
}

// The array of the message; events and filters are referenced, not copied.
json_ptr message_array(const nostr_message &m) noexcept {
    json_ptr a(cJSON_CreateArray());
    if (!a || !append(a.get(), cJSON_CreateString(verb_of(m.type)))) return nullptr;
    if (has_subscription_id(m.type, m.from) &&
        !append(a.get(), cJSON_CreateString(m.subscription_id)))
        return nullptr;
    // The reference shares the event's child list, and deleting it leaves that list alone. The
    // caller's event must therefore stay alive and unchanged until the array has been printed.
    if (has_event(m.type, m.from))
        return append(a.get(), cJSON_CreateObjectReference(m.event->child)) ? std::move(a)
                                                                            : nullptr;
    if (has_filters(m.type, m.from)) {
        for (const cJSON *f = m.filters->child; f != nullptr; f = f->next)
            if (!append(a.get(), cJSON_CreateObjectReference(f->child))) return nullptr;
        return a;
    }
    switch (m.type) {
    case NOSTR_MESSAGE_OK:
        if (!append(a.get(), cJSON_CreateString(m.event_id)) ||
            !append(a.get(), cJSON_CreateBool(m.accepted)) ||
            !append(a.get(), reason_text(m.reason, m.message)))
            return nullptr;
        return a;
    case NOSTR_MESSAGE_CLOSED:
        return append(a.get(), reason_text(m.reason, m.message)) ? std::move(a) : nullptr;
    case NOSTR_MESSAGE_NOTICE:
    case NOSTR_MESSAGE_AUTH:
        return append(a.get(), cJSON_CreateString(m.message)) ? std::move(a) : nullptr;
    case NOSTR_MESSAGE_COUNT: {
        json_ptr body(cJSON_CreateObject());
        if (!body ||
            cJSON_AddNumberToObject(body.get(), "count", static_cast<double>(m.count)) == nullptr)
            return nullptr;
        // Written only when set; a missing member parses back as 0.
        if (m.approximate && cJSON_AddTrueToObject(body.get(), "approximate") == nullptr)
            return nullptr;
        return append(a.get(), body.release()) ? std::move(a) : nullptr;
    }
    // CLOSE and EOSE are complete with the subscription ID.
    default:
        return a;
    }
}

} // namespace

int parse_message(std::string_view text, int from, nostr_message &out) noexcept {
    return parse(text, from, out);
}

void release_message(nostr_message &m) noexcept {
    // cJSON_Delete ignores null, and emptying m drops the pointers into the deleted tree, so
    // releasing the same message twice does nothing the second time.
    cJSON_Delete(m.tree);
    m = nostr_message{};
}

} // namespace nostr::detail

extern "C" int nostr_message_parse(const char *text, size_t length, int from, nostr_message *out) {
    // The predicates compare from with one side at a time, so a third value would get answers that
    // do not fit together: an EVENT would need three elements but have no subscription ID.
    if (text == nullptr || out == nullptr ||
        (from != NOSTR_FROM_CLIENT && from != NOSTR_FROM_RELAY))
        return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::parse_message({text, length}, from, *out);
}

extern "C" void nostr_message_release(nostr_message *message) {
    if (message == nullptr) return;
    nostr::detail::release_message(*message);
}

extern "C" int nostr_message_build(const nostr_message *message, char **text_out) {
    using namespace nostr::detail;
    if (message == nullptr || text_out == nullptr ||
        (message->from != NOSTR_FROM_CLIENT && message->from != NOSTR_FROM_RELAY))
        return NOSTR_ERROR_INVALID_INPUT;
    // message_array uses the members without testing them, so this must come first.
    if (int code = check_members(*message); code != NOSTR_SUCCESS) return code;
    json_ptr array = message_array(*message);
    if (!array) return NOSTR_ERROR_MEMORY_FAILED;
    // The text is a separate allocation by cJSON that passes to the caller; the array is deleted
    // on return.
    char *text = cJSON_PrintUnformatted(array.get());
    if (text == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    *text_out = text;
    return NOSTR_SUCCESS;
}

extern "C" const char *nostr_reason_prefix(int reason) {
    // No reason and values out of range give null. Other results are static strings that the
    // caller must not free.
    if (reason <= NOSTR_REASON_NONE || reason > NOSTR_REASON_ERROR) return nullptr;
    return nostr::detail::prefixes[reason];
}
