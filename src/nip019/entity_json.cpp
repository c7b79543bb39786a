// nostr_nip19_encode and nostr_nip19_decode: entities as cJSON objects.
#include <cmath>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/hex.hpp"
#include "internal/heap.hpp"
#include "nip019/entity.hpp"
#include "nostr/nip019.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail::nip19 {
namespace {

constexpr std::size_t hex_key_length = 2 * key_size;
constexpr double max_kind = 4294967295.0;

// ---- From JSON ----

const cJSON *member(const cJSON *object, const char *name) noexcept {
    // Names match by exact case, so "Pubkey" is not taken for "pubkey".
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

// For optional members: a JSON null counts the same as a member that is not there.
bool is_absent(const cJSON *item) noexcept {
    return item == nullptr || cJSON_IsNull(item);
}

// 64 hex digits of either case into 32 bytes.
bool read_hex_key(const cJSON *item, std::span<std::uint8_t, key_size> out) noexcept {
    const char *hex = cJSON_GetStringValue(item);
    // Counts one character past 64, so that a longer string shows up as 65 instead of being cut to
    // a valid length.
    return hex != nullptr && from_hex({hex, strnlen(hex, 2 * key_size + 1)}, out);
}

bool read_kind(const cJSON *item, std::uint32_t &kind) noexcept {
    if (!cJSON_IsNumber(item)) return false;
    // valuedouble, because cJSON's valueint is an int and cannot hold kinds above 2147483647.
    const double value = item->valuedouble;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // range is checked before the cast, which is undefined for values that do not fit; 1.5 fails
    // the floor test.
    if (!(value >= 0 && value <= max_kind) || std::floor(value) != value) return false;
    kind = static_cast<std::uint32_t>(value);
    return true;
}

std::span<const std::uint8_t> string_bytes(const char *text) noexcept {
    return {reinterpret_cast<const std::uint8_t *>(text), std::strlen(text)};
}

// False for a missing member or one that is not a string, for text that is not UTF-8, and for text
// over 255 bytes, which the writer refuses.
bool add_text_item(tlv_writer &writer, std::uint8_t type, const cJSON *item) noexcept {
    const char *text = cJSON_GetStringValue(item);
    if (text == nullptr) return false;
    const std::span<const std::uint8_t> bytes = string_bytes(text);
    return valid_item_text(bytes) && writer.add(type, bytes);
}

bool add_relays(tlv_writer &writer, const cJSON *relays) noexcept {
    // A missing list means no relays and adds no items. Anything present has to be an array, so a
    // JSON null is refused here.
    if (relays == nullptr) return true;
    if (!cJSON_IsArray(relays)) return false;
    const cJSON *relay = nullptr;
    cJSON_ArrayForEach(relay, relays) {
        if (!add_text_item(writer, tlv_relay, relay)) return false;
    }
    return true;
}

// Big-endian, as read_tlv loads it: kind 30023 (0x7547) becomes the item 03 04 00 00 75 47.
bool add_kind(tlv_writer &writer, std::uint32_t kind) noexcept {
    std::array<std::uint8_t, 4> be{};
    store_be32(be.data(), kind);
    return writer.add(tlv_kind, be);
}

// The TLV payload of an nprofile, nevent or naddr, items in the order other
// libraries write them: kind, author, relays, then the special item.
bool tlv_from_json(entity_type type, const cJSON *data, payload &out) noexcept {
    if (!cJSON_IsObject(data)) return false;
    // Constructing the writer resets out.size to 0, so the items start at the front of the
    // payload.
    tlv_writer writer(out);
    // Scratch space reused for author and ID; writer.add copies the bytes into the payload before
    // the next read overwrites them.
    std::array<std::uint8_t, key_size> key{};
    if (type == entity_type::naddr) {
        std::uint32_t kind = 0;
        const cJSON *identifier = member(data, "identifier");
        // The chain fixes the item order and stops at the first failure. Kind, pubkey and
        // identifier are all required for naddr.
        return read_kind(member(data, "kind"), kind) && add_kind(writer, kind) &&
               read_hex_key(member(data, "pubkey"), key) && writer.add(tlv_author, key) &&
               add_relays(writer, member(data, "relays")) &&
               add_text_item(writer, tlv_special, identifier);
    }
    if (type == entity_type::nevent) {
        const cJSON *kind_item = member(data, "kind");
        std::uint32_t kind = 0;
        // An optional member that is present but malformed refuses the whole entity; it is not
        // silently dropped.
        if (!is_absent(kind_item) && !(read_kind(kind_item, kind) && add_kind(writer, kind)))
            return false;
        const cJSON *author = member(data, "author");
        if (!is_absent(author) && !(read_hex_key(author, key) && writer.add(tlv_author, key)))
            return false;
    }
    // Only nevent and nprofile get here. Both end with a required 32-byte special item, taken from
    // a different member.
    const char *special = type == entity_type::nevent ? "id" : "pubkey";
    return add_relays(writer, member(data, "relays")) && read_hex_key(member(data, special), key) &&
           writer.add(tlv_special, key);
}

bool payload_from_json(const cJSON *entity, payload &out) noexcept {
    if (!cJSON_IsObject(entity)) return false;
    const char *type_name = cJSON_GetStringValue(member(entity, "type"));
    if (type_name == nullptr) return false;
    const std::optional<entity_type> type = type_of_prefix(type_name);
    if (!type) return false;
    out.type = *type;
    const cJSON *data = member(entity, "data");
    // For key types data is the hex string itself; for the others it is an object.
    if (!is_key_type(*type)) return tlv_from_json(*type, data, out);
    // Sized first, so that the bytes are wiped whatever happens next.
    out.size = key_size;
    // Decodes straight into the payload, so no second copy of an nsec's bytes needs wiping.
    return read_hex_key(data, std::span<std::uint8_t, key_size>(out.bytes.data(), key_size));
}

// ---- To JSON ----

json_ptr hex_string(std::span<const std::uint8_t> bytes) noexcept {
    // Room for exactly 32 bytes in hex plus the NUL. Callers pass keys and IDs whose size read_tlv
    // has checked.
    std::array<char, hex_key_length + 1> hex;
    to_hex(bytes, hex.data());
    return json_ptr(cJSON_CreateString(hex.data()));
}

// Relays and identifiers are at most 255 bytes, so a stack copy gives the NUL.
json_ptr text_string(std::span<const std::uint8_t> bytes) noexcept {
    std::array<char, max_item_size + 1> text;
    if (!bytes.empty()) std::memcpy(text.data(), bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    return json_ptr(cJSON_CreateString(text.data()));
}

// Needs fields filled by a successful read_tlv on this same payload: the relay walk and the
// buffers of hex_string and text_string rely on the lengths checked there.
json_ptr tlv_to_json(const payload &in, const tlv_fields &fields) noexcept {
    json_ptr data(cJSON_CreateObject());
    if (!data) return nullptr;
    json_ptr relays(cJSON_CreateArray());
    if (!relays || !for_each_relay(in.view(), [&](std::span<const std::uint8_t> relay) {
            return append_item(relays.get(), text_string(relay));
        }))
        return nullptr;

    // A lambda, so that the optional is dereferenced only where a kind is known to exist.
    const auto kind = [&] { return json_ptr(cJSON_CreateNumber(*fields.kind)); };
    bool ok = true;
    switch (in.type) {
    case entity_type::nprofile:
        ok = add_item(data.get(), "pubkey", hex_string(fields.special)) &&
             add_item(data.get(), "relays", std::move(relays));
        break;
    case entity_type::nevent:
        ok = add_item(data.get(), "id", hex_string(fields.special)) &&
             add_item(data.get(), "relays", std::move(relays)) &&
             (!fields.author || add_item(data.get(), "author", hex_string(*fields.author))) &&
             (!fields.kind || add_item(data.get(), "kind", kind()));
        break;
    default:
        // The default case is naddr, as key types do not come here. read_tlv has already required
        // its author and kind, so both are dereferenced without a test.
        ok = add_item(data.get(), "identifier", text_string(fields.special)) &&
             add_item(data.get(), "pubkey", hex_string(*fields.author)) &&
             add_item(data.get(), "kind", kind()) &&
             add_item(data.get(), "relays", std::move(relays));
        break;
    }
    if (!ok) return nullptr;
    return data;
}

// The whole entity; nullptr when memory runs out. An nsec's tree is wiped if
// it is released here.
cJSON *payload_to_json(const payload &in, const tlv_fields *fields) noexcept {
    secret_json_ptr entity(cJSON_CreateObject());
    if (!entity ||
        !add_item(entity.get(), "type", json_ptr(cJSON_CreateString(prefix_of(in.type).data()))))
        return nullptr;
    if (is_key_type(in.type)) {
        std::array<char, hex_key_length + 1> hex;
        // Placed before the hex is written, so the stack copy is wiped on every way out of this
        // block.
        wipe_range_guard wipe_hex(hex.data(), hex.size());
        to_hex(byte_view(in.bytes.data(), key_size), hex.data());
        if (!add_item(entity.get(), "data", secret_json_ptr(cJSON_CreateString(hex.data()))))
            return nullptr;
    } else if (!add_item(entity.get(), "data", tlv_to_json(in, *fields))) {
        return nullptr;
    }
    // Ownership passes to the caller, and with it the care of a tree that may hold an nsec.
    return entity.release();
}

} // namespace
} // namespace nostr::detail::nip19

extern "C" int nostr_nip19_encode(const cJSON *entity, char **text) {
    using namespace nostr::detail::nip19;
    if (entity == nullptr || text == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    payload bytes;
    if (!payload_from_json(entity, bytes)) return NOSTR_ERROR_INVALID_INPUT;
    if (bytes.size > max_payload_size) return NOSTR_ERROR_INVALID_INPUT;
    const std::size_t length = text_length(bytes.type, bytes.size);
    // A payload that fits its buffer can still be too long as text: 3118 bytes under nprofile
    // would need 5004 characters.
    if (length > max_text_length) return NOSTR_ERROR_INVALID_INPUT;

    // One more than the length for the NUL. The caller owns this buffer after success; *text is
    // not touched on failure.
    auto *out = static_cast<char *>(nostr::detail::heap_alloc(length + 1));
    if (out == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    if (!encode_text(bytes.type, bytes.view(), {out, length + 1})) {
        nostr::detail::secure_wipe(out, length + 1);
        nostr::detail::heap_release(out);
        return NOSTR_ERROR_INVALID_INPUT;
    }
    *text = out;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_nip19_decode(const char *text, cJSON **entity) {
    using namespace nostr::detail::nip19;
    if (text == nullptr || entity == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // Bounded: a longer text is refused without scanning it to its end.
    const std::size_t length = strnlen(text, max_text_length + 1);
    payload bytes;
    if (!decode_text({text, length}, bytes)) return NOSTR_ERROR_INVALID_INPUT;
    // Its spans point into bytes, so they are valid only while that payload lives; the JSON tree
    // gets copies.
    tlv_fields fields;
    // Key types skip read_tlv, which refuses them; decode_text has already checked their size.
    if (!is_key_type(bytes.type) && !read_tlv(bytes.type, bytes.view(), fields))
        return NOSTR_ERROR_INVALID_INPUT;
    cJSON *result = payload_to_json(bytes, is_key_type(bytes.type) ? nullptr : &fields);
    // The input has passed its checks by now, so a null here is reported as lack of memory.
    if (result == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    *entity = result;
    return NOSTR_SUCCESS;
}
