// NIP-19 entities over bech32: the prefixes, the payload of a text, and the
// TLV items of nprofile, nevent and naddr.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nip019/bech32.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip19 {

enum class entity_type { npub, nsec, note, nprofile, nevent, naddr };

inline constexpr std::size_t max_text_length = 5000;
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t key_text_length = bech32::text_length(4, key_size);
static_assert(key_text_length == 63);
// The largest payload of any text: that of the shortest prefix.
inline constexpr std::size_t max_payload_size = bech32::max_data_bytes(4, max_text_length);
inline constexpr std::size_t max_item_size = 255;

// TLV types.
inline constexpr std::uint8_t tlv_special = 0;
inline constexpr std::uint8_t tlv_relay = 1;
inline constexpr std::uint8_t tlv_author = 2;
inline constexpr std::uint8_t tlv_kind = 3;

std::optional<entity_type> type_of_prefix(std::string_view prefix) noexcept;
std::string_view prefix_of(entity_type type) noexcept;

constexpr bool is_key_type(entity_type type) noexcept {
    return type == entity_type::npub || type == entity_type::nsec || type == entity_type::note;
}

// The bytes of a text, wiped when they go: they may be a secret key.
struct payload {
    entity_type type = entity_type::npub;
    std::array<std::uint8_t, max_payload_size> bytes;
    std::size_t size = 0;

    payload() noexcept = default;
    payload(const payload &) = delete;
    payload &operator=(const payload &) = delete;
    ~payload() { secure_wipe(bytes.data(), size); }

    std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
};

// A text of a known prefix, at most 5000 characters, whose key types hold
// exactly 32 bytes. The TLV items are not judged here.
bool decode_text(std::string_view text, payload &out) noexcept;

// The text of a payload, NUL-terminated, into out (room for
// text_length(type, size) + 1). False when it would pass 5000 characters.
std::size_t text_length(entity_type type, std::size_t payload_size) noexcept;
bool encode_text(entity_type type, std::span<const std::uint8_t> bytes,
                 std::span<char> out) noexcept;

// The items of a TLV payload, checked for its type.
struct tlv_fields {
    std::span<const std::uint8_t> special; // key or ID (32 bytes), or naddr's identifier
    std::optional<std::span<const std::uint8_t, 32>> author;
    std::optional<std::uint32_t> kind;
};

// False when an item's length passes the end, a required item is missing, an
// item has the wrong size, a single item is repeated, or a relay or
// identifier is not UTF-8 without NUL. Unknown types are skipped.
bool read_tlv(entity_type type, std::span<const std::uint8_t> bytes, tlv_fields &fields) noexcept;

// Calls f(std::span<const std::uint8_t>) for each relay, in order, on a
// payload that read_tlv accepted; stops early when f returns false.
template <class F> bool for_each_relay(std::span<const std::uint8_t> bytes, F &&f) {
    for (std::size_t i = 0; i + 2 <= bytes.size();) {
        const std::size_t length = bytes[i + 1];
        if (bytes[i] == tlv_relay && !f(bytes.subspan(i + 2, length))) return false;
        i += 2 + length;
    }
    return true;
}

// Relays and identifiers: UTF-8 without NUL (a C string cannot carry one).
bool valid_item_text(std::span<const std::uint8_t> text) noexcept;

// Builds a TLV payload in place.
class tlv_writer {
  public:
    explicit tlv_writer(payload &out) noexcept : out_(out) { out_.size = 0; }
    // False when the value is longer than 255 bytes or the payload is full.
    bool add(std::uint8_t type, std::span<const std::uint8_t> value) noexcept;

  private:
    payload &out_;
};

} // namespace nostr::detail::nip19
