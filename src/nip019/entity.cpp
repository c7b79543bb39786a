/*
 * Converts between bech32 texts and typed payloads, and reads and writes the type-length-value
 * items inside nprofile, nevent and naddr payloads. Reading goes from decode_text, which picks the
 * type from the prefix, to read_tlv, which checks the items and hands back views into the caller's
 * bytes. Writing goes from tlv_writer, which appends items to a payload, to encode_text. One
 * prefix table serves both directions: searched by string when reading, indexed by enum value when
 * writing.
 */
#include "nip019/entity.hpp"

#include <cstring>
#include <iterator>

#include "crypto/byte_order.hpp"
#include "internal/utf8.hpp"

namespace nostr::detail::nip19 {
namespace {

struct prefix_entry {
    entity_type type;
    std::string_view prefix;
};

constexpr prefix_entry prefixes[] = {
    {entity_type::npub, "npub"},     {entity_type::nsec, "nsec"},
    {entity_type::note, "note"},     {entity_type::nprofile, "nprofile"},
    {entity_type::nevent, "nevent"}, {entity_type::naddr, "naddr"},
};
static_assert(std::size(prefixes) == 6);
static_assert(prefixes[5].type == entity_type::naddr);

// prefix_of uses the enum value as an index, so a reordered table would give wrong prefixes;
// checked at compile time.
constexpr bool prefixes_in_enum_order() {
    for (std::size_t i = 0; i < std::size(prefixes); ++i)
        if (static_cast<std::size_t>(prefixes[i].type) != i) return false;
    return true;
}
static_assert(prefixes_in_enum_order());

} // namespace

std::optional<entity_type> type_of_prefix(std::string_view prefix) noexcept {
    for (const prefix_entry &entry : prefixes)
        if (entry.prefix == prefix) return entry.type;
    return std::nullopt;
}

std::string_view prefix_of(entity_type type) noexcept {
    return prefixes[static_cast<std::size_t>(type)].prefix;
}

bool decode_text(std::string_view text, payload &out) noexcept {
    bech32::hrp_text hrp;
    std::size_t size = 0;
    if (!bech32::decode(text, max_text_length, hrp, out.bytes, size)) {
        // A refused text may have left bytes behind.
        secure_wipe(out.bytes.data(), out.bytes.size());
        out.size = 0;
        return false;
    }
    // Set before the checks below, because payload's destructor wipes only size bytes and a text
    // refused here may already have decoded to a secret.
    out.size = size;
    const std::optional<entity_type> type = type_of_prefix(hrp.view());
    if (!type || (is_key_type(*type) && size != key_size)) return false;
    out.type = *type;
    return true;
}

std::size_t text_length(entity_type type, std::size_t payload_size) noexcept {
    return bech32::text_length(prefix_of(type).size(), payload_size);
}

bool encode_text(entity_type type, std::span<const std::uint8_t> bytes,
                 std::span<char> out) noexcept {
    if (is_key_type(type) && bytes.size() != key_size) return false;
    // The prefix length counts too: 3118 bytes give a text of 5000 characters under a 4-character
    // prefix, but 5001 under naddr.
    if (bytes.size() > max_payload_size || text_length(type, bytes.size()) > max_text_length)
        return false;
    return bech32::encode(prefix_of(type), bytes, out);
}

bool valid_item_text(std::span<const std::uint8_t> text) noexcept {
    return std::memchr(text.data(), 0, text.size()) == nullptr && is_utf8(text);
}

bool read_tlv(entity_type type, std::span<const std::uint8_t> bytes, tlv_fields &fields) noexcept {
    if (is_key_type(type)) return false;
    const bool has_author_and_kind = type != entity_type::nprofile;
    // A separate flag, since an empty fields.special could not tell a missing item from an
    // identifier of length zero.
    bool have_special = false;
    fields = {};
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes.size() - i < 2) return false;
        const std::uint8_t item = bytes[i];
        const std::size_t length = bytes[i + 1];
        // Cannot wrap, as at least 2 bytes remain. For 34 bytes starting 00 20, 32 follow the
        // header, so the item passes and i becomes 34, ending the loop.
        if (bytes.size() - i - 2 < length) return false;
        const std::span<const std::uint8_t> value = bytes.subspan(i + 2, length);
        i += 2 + length;

        if (item == tlv_special) {
            if (have_special) return false;
            have_special = true;
            if (type == entity_type::naddr ? !valid_item_text(value) : length != key_size)
                return false;
            fields.special = value;
        } else if (item == tlv_relay) {
            // Checked but not stored, as relays may repeat; for_each_relay walks the bytes again
            // to deliver them.
            if (!valid_item_text(value)) return false;
        } else if (item == tlv_author && has_author_and_kind) {
            if (fields.author || length != key_size) return false;
            fields.author.emplace(value.first<key_size>());
        } else if (item == tlv_kind && has_author_and_kind) {
            if (fields.kind || length != 4) return false;
            fields.kind = load_be32(value.data());
        }
        // Other types are skipped.
    }
    if (!have_special) return false;
    if (type == entity_type::naddr && (!fields.author || !fields.kind)) return false;
    return true;
}

bool tlv_writer::add(std::uint8_t type, std::span<const std::uint8_t> value) noexcept {
    // The length has to fit in one byte, and the header adds 2 bytes to each value. A refused item
    // leaves the payload unchanged.
    if (value.size() > max_item_size || out_.bytes.size() - out_.size < 2 + value.size())
        return false;
    out_.bytes[out_.size] = type;
    out_.bytes[out_.size + 1] = static_cast<std::uint8_t>(value.size());
    if (!value.empty()) std::memcpy(out_.bytes.data() + out_.size + 2, value.data(), value.size());
    out_.size += 2 + value.size();
    return true;
}

} // namespace nostr::detail::nip19
