/*
 * Words the relay's reply to a message that was refused. refusal_frame parses the text again and
 * answers with CLOSED when it can name the subscription of a REQ or COUNT, otherwise with NOTICE.
 * For a bad filter it looks for the first member at fault by running the real validation on one
 * member at a time, so that the reason agrees with what validation accepts. subscription_of_head
 * finds the subscription id from the start of a message alone, without parsing the rest.
 */
#if NOSTR_WITH_RELAY

#include "relay/request_refusal.hpp"

#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "nip001_filter/filter.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr_common/errors.hpp"

namespace nostr::detail::relay {

namespace {

struct known_member {
    const char *name;
    const char *fault;
};

constexpr known_member known_members[] = {
    {"ids", "must hold 64-character lowercase hex ids (prefixes are not supported)"},
    {"authors", "must hold 64-character lowercase hex pubkeys (prefixes are not supported)"},
    {"kinds", "must hold integers from 0 to 65535"},
    {"since", "must be an integer"},
    {"until", "must be an integer"},
    {"limit", "must be a non-negative integer"},
};
static_assert(std::size(known_members) == 6);

// What a filter's member name means to validation: the fault to report when
// its value is refused, or null for a member validation ignores.
const char *fault_of(const char *name) {
    if (name == nullptr) return nullptr;
    if (tag_filter_letter(name) >= 0) return "must hold strings";
    for (const known_member &m : known_members)
        if (std::strcmp(name, m.name) == 0) return m.fault;
    return nullptr;
}

// Whether validation accepts the member on its own.
bool member_accepted(const cJSON *item) {
    const json_ptr one(cJSON_CreateObject());
    if (!one) throw std::bad_alloc();
    if (!cJSON_AddItemReferenceToObject(one.get(), item->string, const_cast<cJSON *>(item)))
        throw std::bad_alloc();
    return validate_filter(one.get()) == 0;
}

std::string quoted_name(const char *name) {
    std::string out(1, '"');
    out.append(name).push_back('"');
    return out;
}

// The first fault of the filters from first on, for a REQ or COUNT that
// validation refused.
std::string filters_fault(const cJSON *first, const char *verb) {
    if (first == nullptr) return std::string("a ") + verb + " needs at least one filter";
    const bool several = first->next != nullptr;
    int number = 1;
    for (const cJSON *f = first; f != nullptr; f = f->next, ++number) {
        const std::string which = several ? " (filter " + std::to_string(number) + ")" : "";
        if (!cJSON_IsObject(f)) return "a filter must be an object" + which;
        for (const cJSON *item = f->child; item != nullptr; item = item->next) {
            const char *fault = fault_of(item->string);
            if (fault == nullptr) continue;
            // Repeats are looked for here because member_accepted sees one member at a time and
            // cannot notice them. This comes before the value check, so a repeated member is
            // reported as such even if its second value is bad too.
            for (const cJSON *before = f->child; before != item; before = before->next)
                if (before->string != nullptr && std::strcmp(before->string, item->string) == 0)
                    return quoted_name(item->string) + " is given twice" + which;
            if (!member_accepted(item)) return quoted_name(item->string) + " " + fault + which;
        }
    }
    // Reached when each member passes on its own and none is repeated, yet validation refused the
    // message.
    return "a filter is malformed";
}

// Builds the array through cJSON so that quotes and control characters in a subscription id are
// escaped.
std::string frame_of(std::initializer_list<const char *> parts) {
    const json_ptr frame(cJSON_CreateArray());
    if (!frame) throw std::bad_alloc();
    for (const char *p : parts)
        if (!append_item(frame.get(), json_ptr(cJSON_CreateString(p)))) throw std::bad_alloc();
    const json_text text(cJSON_PrintUnformatted(frame.get()));
    if (!text) throw std::bad_alloc();
    // Copied into the returned string before text frees cJSON's buffer.
    return text.get();
}

} // namespace

// Works on a message cut off anywhere after the id: ["REQ","a\"b",{"ki gives a"b. If the cut falls
// inside the id, no closing quote is found and nothing is returned.
std::optional<std::string> subscription_of_head(std::string_view head) {
    std::size_t at = 0;
    const auto skip_space = [&] {
        while (at < head.size() && is_json_space(head[at]))
            ++at;
    };
    const auto take = [&](std::string_view word) {
        skip_space();
        // On a mismatch only white space has been skipped, so "COUNT" can be tried at the same
        // place after "REQ" fails.
        if (head.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    };
    if (!take("[") || !(take("\"REQ\"") || take("\"COUNT\"")) || !take(",")) return std::nullopt;
    skip_space();
    if (at == head.size() || head[at] != '"') return std::nullopt;
    for (std::size_t end = at + 1; end < head.size(); ++end) {
        // Skips the escaped character, so that an escaped quote does not end the literal, while
        // the quote after an escaped backslash does.
        if (head[end] == '\\') {
            ++end;
            continue;
        }
        if (head[end] != '"') continue;
        // The slice includes both quotes, and parsing it as a JSON value decodes the escapes.
        const json_ptr literal = parse_json_value(head.substr(at, end + 1 - at));
        const char *sub = cJSON_GetStringValue(literal.get());
        if (sub == nullptr) return std::nullopt;
        return std::string(sub);
    }
    return std::nullopt;
}

std::string refusal_frame(std::string_view text, int code) {
    const json_ptr root = parse_json_value(text);
    // Text that does not parse leaves root null; the cJSON calls accept null, so it ends in the
    // NOTICE below.
    const cJSON *verb = cJSON_IsArray(root.get()) ? root->child : nullptr;
    const char *type = cJSON_GetStringValue(verb);
    const cJSON *sub = verb != nullptr ? verb->next : nullptr;
    const bool request =
        type != nullptr && (std::strcmp(type, "REQ") == 0 || std::strcmp(type, "COUNT") == 0);
    // CLOSED has to name a subscription, so without a string id only NOTICE is possible. The
    // temporary string lives until frame_of returns, which keeps c_str() valid.
    if (!request || !cJSON_IsString(sub) || sub->valuestring == nullptr)
        return frame_of({"NOTICE", (std::string("invalid: ") + error_message(code)).c_str()});
    std::string why;
    if (code == NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID)
        why = "invalid: a subscription id must be 1 to 64 characters";
    else if (code == NOSTR_ERROR_MESSAGE_BAD_FILTER)
        why = "invalid: " + filters_fault(sub->next, type);
    else if (code == NOSTR_ERROR_MEMORY_FAILED)
        why = "error: out of memory";
    else
        why = std::string("invalid: ") + error_message(code);
    return frame_of({"CLOSED", sub->valuestring, why.c_str()});
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
