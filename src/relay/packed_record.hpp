// The record the store keeps beside each event's text, so that a query
// matches its candidates without reading their texts. Its bytes: created_at
// (8, big-endian), kind (2), id (32), pubkey (32), then each tag whose name
// is one letter and that has a value: the letter (1), the value's length
// (4, big-endian) and the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/byte_order.hpp"
#include "nip001/event_record.hpp"
#include "nip001_filter/compiled_filter.hpp"

namespace nostr::detail::relay {

inline constexpr std::size_t packed_head_bytes = 74;

// Throws std::bad_alloc.
std::string pack_record(const event_record &r);

// A view of a record's bytes, which must be at least packed_head_bytes long.
class packed_record {
  public:
    explicit packed_record(std::string_view bytes) noexcept : b_(bytes) {}
    static bool fits(std::string_view bytes) noexcept { return bytes.size() >= packed_head_bytes; }

    std::uint64_t created_at() const noexcept { return load_be64(u() + 0); }
    std::uint16_t kind() const noexcept { return static_cast<std::uint16_t>(u()[8] << 8 | u()[9]); }
    const std::uint8_t *id() const noexcept { return u() + 10; }
    const std::uint8_t *pubkey() const noexcept { return u() + 42; }

    // Calls f(letter, value) for each tag until it returns true; whether one did.
    template <class F> bool any_tag(F &&f) const noexcept {
        std::size_t at = packed_head_bytes;
        while (at + 5 <= b_.size()) {
            const char letter = b_[at];
            const std::size_t n = load_be32(u() + at + 1);
            if (n > b_.size() - at - 5) return false;
            if (f(letter, b_.substr(at + 5, n))) return true;
            at += 5 + n;
        }
        return false;
    }

  private:
    const unsigned char *u() const noexcept {
        return reinterpret_cast<const unsigned char *>(b_.data());
    }
    std::string_view b_;
};

// Whether the event of the record matches a compiled filter.
bool packed_matches(const compiled_filter &f, const packed_record &r) noexcept;

} // namespace nostr::detail::relay
