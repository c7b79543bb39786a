#include <charconv>
#include <ctime>
#include <string_view>

#include "nostr/nip001.h"
#include "nostr/nostr_utils.h"

#include "internal/json.hpp"
#include "internal/utf8.hpp"
#include "nip001/canonical.hpp"

namespace {

using nostr::detail::is_utf8;
using nostr::detail::json_ptr;
using nostr::detail::json_text;

constexpr std::size_t pubkey_size = 32;
constexpr std::size_t signature_size = 64;

// The caller's tags are copied whatever their type; no tags means [].
json_ptr copy_of_tags(const cJSON *tags) noexcept {
    return json_ptr(tags != nullptr ? cJSON_Duplicate(tags, 1) : cJSON_CreateArray());
}

// event adopts item under name, or item is released; null when either failed.
const cJSON *add_item(cJSON *event, const char *name, json_ptr item) noexcept {
    if (!item || !cJSON_AddItemToObject(event, name, item.get())) return nullptr;
    return item.release(); // cJSON adopts the item only if the add succeeds
}

// Every string in the tree is UTF-8, and so is every member name below its
// root (the root's own name is not copied into the event).
bool strings_are_utf8(const cJSON *item) noexcept {
    if (cJSON_IsString(item) && item->valuestring != nullptr && !is_utf8(item->valuestring))
        return false;
    for (const cJSON *child = item->child; child != nullptr; child = child->next)
        if ((child->string != nullptr && !is_utf8(child->string)) || !strings_are_utf8(child))
            return false;
    return true;
}

// The canonical text carries the number as cJSON prints it; an event whose
// text says 1e+15, or a neighbouring integer, is one no peer accepts.
bool prints_as_integer(const cJSON *number, std::time_t value) noexcept {
    json_text printed(cJSON_PrintUnformatted(number));
    if (!printed) return false;
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc{} &&
           std::string_view(printed.get()) == std::string_view(digits, end - digits);
}

} // namespace

// The key is only read, by the key helpers; nothing secret lands here. The
// event is held by its owner until it is complete, so every failure releases
// whatever was built.
extern "C" cJSON *nostr_create_and_sign_event(int kind, const char *content, const cJSON *tags,
                                              const unsigned char *private_key32,
                                              time_t timestamp) {
    if (private_key32 == nullptr) return nullptr;
    if (content == nullptr) content = "";
    if (!is_utf8(content) || (tags != nullptr && !strings_are_utf8(tags))) return nullptr;

    unsigned char pubkey[pubkey_size];
    if (nostr_ec_public_key_from_private_key(private_key32, pubkey) != 0) return nullptr;
    char pubkey_hex[2 * pubkey_size + 1];
    nostr_bytes_to_hex(pubkey, pubkey_size, pubkey_hex);

    json_ptr event(cJSON_CreateObject());
    if (!event) return nullptr;
    if (timestamp == 0) timestamp = std::time(nullptr);

    cJSON *e = event.get();
    // Braced initializers run in order, so the members go in in this order.
    const nostr::detail::event_members members{
        cJSON_AddStringToObject(e, "pubkey", pubkey_hex),
        cJSON_AddNumberToObject(e, "created_at", static_cast<double>(timestamp)),
        cJSON_AddNumberToObject(e, "kind", static_cast<double>(kind)),
        add_item(e, "tags", copy_of_tags(tags)),
        cJSON_AddStringToObject(e, "content", content),
    };
    if (members.pubkey == nullptr || members.created_at == nullptr || members.kind == nullptr ||
        members.tags == nullptr || members.content == nullptr)
        return nullptr;
    if (!prints_as_integer(members.created_at, timestamp)) return nullptr;

    nostr::detail::event_digest digest;
    if (nostr::detail::compute_event_digest(members, digest) != nostr::detail::digest_status::ok)
        return nullptr;

    unsigned char sig[signature_size];
    if (nostr_ec_sign(private_key32, digest.hash.data(), sig) != 0) return nullptr;
    char sig_hex[2 * signature_size + 1];
    nostr_bytes_to_hex(sig, signature_size, sig_hex);

    if (cJSON_AddStringToObject(e, "id", digest.id.data()) == nullptr ||
        cJSON_AddStringToObject(e, "sig", sig_hex) == nullptr)
        return nullptr;
    return event.release();
}
