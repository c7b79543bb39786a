// The nostr.json document: {"names": {name: key, ...}, "relays": {key: [url, ...]}}.
#include <cstring>

#include "nip005/nip005.hpp"
#include "nostr/nostr_common.h"

namespace nostr::detail::nip05 {
namespace {

// Finds the key that a nostr.json body lists for one name and, on request, the relays listed for
// that key. parse_response drives the steps: parse the body, pick out "names", look the name up,
// normalise its key, then collect relays under the normalised key. The strings passed between the
// steps point into the parsed tree, so they are good only while its owner, root, lives. The
// caller's key and relays are assigned after the last step that can fail.
constexpr char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds ASCII case on both sides, whatever the locale; other bytes must match exactly.
bool equal_lowercase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The one member of that exact name. Lookups by name in cJSON ignore case and
// take the first of several, and a document with two "names" is ambiguous.
result single_member(const cJSON *object, const char *name, const cJSON *&found) noexcept {
    // A missing member still gives ok, with found left null; the caller has to tell that case
    // apart.
    found = nullptr;
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        if (item->string == nullptr || std::strcmp(item->string, name) != 0) continue;
        if (found != nullptr) return result::bad_document;
        found = item;
    }
    return result::ok;
}

// The key value listed for name. Names are lowercase by the NIP's rule, so
// only an entry of exactly that name is it; two such entries must agree, or
// the document does not say which key the name has.
result find_name(const cJSON *names, std::string_view name, const char *&value,
                 failure *why) noexcept {
    value = nullptr;
    // Kept only for the wording of the failure; a match in another case never supplies the key.
    const char *other_case = nullptr;
    for (const cJSON *item = names->child; item != nullptr; item = item->next) {
        // The loop runs on after a match, so one entry that is not a string refuses the document
        // even when the wanted name is listed properly.
        if (!cJSON_IsString(item) || item->valuestring == nullptr || item->string == nullptr) {
            describe(why, "an entry of \"names\" (\"%.64s\") is not a string",
                     item->string != nullptr ? item->string : "");
            return result::bad_document;
        }
        if (item->string != name) {
            if (other_case == nullptr && equal_lowercase(item->string, name))
                other_case = item->string;
            continue;
        }
        // The same key written in two cases counts as agreement. Whether it is hex at all is
        // checked later, by parse_response.
        if (value != nullptr && !equal_lowercase(value, item->valuestring)) {
            describe(why, "\"%.64s\" is listed twice, with different keys", item->string);
            return result::bad_document;
        }
        value = item->valuestring;
    }
    if (value != nullptr) return result::ok;
    // Asking for "bob" when only "Bob" is listed ends here: still name_not_found, but the text
    // points at the entry with the wrong case.
    if (other_case != nullptr)
        describe(why, "\"%.*s\" is not listed (\"%.64s\" is, but names are lowercase)",
                 static_cast<int>(name.size()), name.data(), other_case);
    else
        describe(why, "\"%.*s\" is not listed", static_cast<int>(name.size()), name.data());
    return result::name_not_found;
}

// The strings of "relays"[key]; anything of another shape is left out, since
// the member is only a hint.
result collect_relays(const cJSON *root, const key_hex &key, json_ptr &out) noexcept {
    // Created before anything is looked up, so success without usable relays hands back an empty
    // array, not null.
    json_ptr list{cJSON_CreateArray()};
    if (!list) return result::memory_failed;
    const cJSON *relays = cJSON_GetObjectItemCaseSensitive(root, "relays");
    const cJSON *urls = nullptr;
    if (cJSON_IsObject(relays))
        for (const cJSON *item = relays->child; item != nullptr; item = item->next)
            if (item->string != nullptr && equal_lowercase(item->string, key.data())) {
                // The first entry for the key wins, in either case of hex digits; later ones are
                // not merged in.
                urls = item;
                break;
            }
    if (cJSON_IsArray(urls))
        for (const cJSON *url = urls->child; url != nullptr; url = url->next) {
            if (!cJSON_IsString(url) || url->valuestring == nullptr) continue;
            if (!append_item(list.get(), json_ptr(cJSON_CreateString(url->valuestring))))
                return result::memory_failed;
        }
    out = std::move(list);
    return result::ok;
}

} // namespace

bool normalise_key(std::string_view text, key_hex &key) noexcept {
    // The exact length of 64 keeps the writes below inside the array. A bad digit can leave key
    // half written, which is why parse_response passes a local one.
    if (text.size() != key.size() - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = lower(text[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        key[i] = c;
    }
    key.back() = '\0';
    return true;
}

result parse_response(std::string_view name, std::string_view body, key_hex &key, json_ptr *relays,
                      failure *why) noexcept {
    // An empty body skips the parser and shares the failure path of malformed JSON and of a
    // top-level value that is not an object.
    json_ptr root = body.empty() ? json_ptr() : parse_json_value(body);
    if (!root || !cJSON_IsObject(root.get())) {
        describe(why, "the body is not one JSON object");
        return result::bad_document;
    }

    const cJSON *names = nullptr;
    if (single_member(root.get(), "names", names) != result::ok) {
        describe(why, "\"names\" appears twice");
        return result::bad_document;
    }
    if (!cJSON_IsObject(names)) {
        describe(why, names == nullptr ? "\"names\" is missing" : "\"names\" is not an object");
        return result::bad_document;
    }
    // Points into root's tree, so it must not outlive this call; normalise_key copies the digits
    // out.
    const char *value = nullptr;
    if (result r = find_name(names, name, value, why); r != result::ok) return r;
    key_hex found{};
    if (!normalise_key(value, found)) {
        describe(why, "the key listed for \"%.*s\" is not 64 hex digits",
                 static_cast<int>(name.size()), name.data());
        return result::bad_document;
    }

    json_ptr list;
    // The lookup needs the normalised key, so it comes after normalise_key. With null relays no
    // list is built.
    if (relays != nullptr)
        if (result r = collect_relays(root.get(), found, list); r != result::ok) {
            describe(why, "out of memory");
            return r;
        }
    key = found;
    if (relays != nullptr) *relays = std::move(list);
    return result::ok;
}

} // namespace nostr::detail::nip05
