#include <charconv>
#include <ctime>
#include <string_view>

#include "nostr/nip001.h"

#include "crypto/hex.hpp"
#include "internal/utf8.hpp"
#include "nip001/canonical/canonical.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nip001/events.hpp"

namespace nostr::detail {
namespace {

// The caller's tags are copied whatever their type; no tags means [].
json_ptr copy_of_tags(const cJSON *tags) noexcept {
    return json_ptr(tags != nullptr ? cJSON_Duplicate(tags, 1) : cJSON_CreateArray());
}

// event adopts item under name, or item is released; null when either failed.
const cJSON *add_member(cJSON *event, const char *name, json_ptr item) noexcept {
    const cJSON *added = item.get();
    return add_item(event, name, std::move(item)) ? added : nullptr;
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
    char printed[32];
    const std::size_t length = format_number(number->valuedouble, printed);
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc{} &&
           std::string_view(printed, length) == std::string_view(digits, end - digits);
}

} // namespace

// The event is held by its owner until it is complete, so every failure
// releases whatever was built.
json_ptr create_event(int kind, const char *content, const cJSON *tags, const signing_key &key,
                      std::time_t timestamp) noexcept {
    if (content == nullptr) content = "";
    if (!is_utf8(content) || (tags != nullptr && !strings_are_utf8(tags))) return nullptr;
    const auto pubkey_hex = to_hex(public_key_in(key.public_key()));

    json_ptr event(cJSON_CreateObject());
    if (!event) return nullptr;
    if (timestamp == 0) timestamp = std::time(nullptr);

    cJSON *e = event.get();
    // Braced initializers run in order, so the members go in in this order.
    const event_members members{
        cJSON_AddStringToObject(e, "pubkey", pubkey_hex.data()),
        cJSON_AddNumberToObject(e, "created_at", static_cast<double>(timestamp)),
        cJSON_AddNumberToObject(e, "kind", static_cast<double>(kind)),
        add_member(e, "tags", copy_of_tags(tags)),
        cJSON_AddStringToObject(e, "content", content),
    };
    if (members.pubkey == nullptr || members.created_at == nullptr || members.kind == nullptr ||
        members.tags == nullptr || members.content == nullptr)
        return nullptr;
    if (!prints_as_integer(members.created_at, timestamp)) return nullptr;

    event_digest digest;
    if (compute_event_digest(members, digest) != digest_status::ok) return nullptr;

    byte_array<NOSTR_SIGNATURE_BYTES> sig;
    if (!key.sign(digest.hash, sig)) return nullptr;
    const auto sig_hex = to_hex(signature_in(sig));

    if (cJSON_AddStringToObject(e, "id", digest.id.data()) == nullptr ||
        cJSON_AddStringToObject(e, "sig", sig_hex.data()) == nullptr)
        return nullptr;
    return event;
}

} // namespace nostr::detail

// One key check makes the signing key, whose public key and signature the
// event then carries; the secret stays in the wiped holder.
extern "C" cJSON *nostr_create_and_sign_event(int kind, const char *content, const cJSON *tags,
                                              const unsigned char *private_key32,
                                              time_t timestamp) {
    if (private_key32 == nullptr) return nullptr;
    nostr::detail::signing_key key;
    if (!key.set(nostr::detail::view_of<NOSTR_PRIVATE_KEY_BYTES>(private_key32))) return nullptr;
    return nostr::detail::create_event(kind, content, tags, key, timestamp).release();
}
