// The protocol's varints: base-128 digits, most significant first, the high
// bit set on every byte but the last.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/types.hpp"
#include "nip001_filter/heap_containers.hpp"

namespace nostr::detail::nip077 {

using message_bytes = heap_vector<std::uint8_t>;

constexpr std::size_t max_varint_bytes = 10;

// Writes the varint of n to out; returns its length.
inline std::size_t encode_varint(std::uint64_t n, std::uint8_t (&out)[max_varint_bytes]) noexcept {
    std::size_t len = 1;
    for (std::uint64_t rest = n >> 7; rest != 0; rest >>= 7)
        ++len;
    for (std::size_t i = len; i-- > 0; n >>= 7)
        out[i] = static_cast<std::uint8_t>((n & 0x7f) | (i + 1 < len ? 0x80 : 0));
    return len;
}

inline void put_varint(message_bytes &out, std::uint64_t n) {
    std::uint8_t digits[max_varint_bytes];
    const std::size_t len = encode_varint(n, digits);
    out.insert(out.end(), digits, digits + len);
}

// A cursor over a received message; every read checks what is left.
class reader {
  public:
    explicit reader(byte_view message) noexcept : p_(message.data()), end_(p_ + message.size()) {}

    bool empty() const noexcept { return p_ == end_; }
    std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - p_); }

    // Refuses a varint that ends early or does not fit in 64 bits.
    bool varint(std::uint64_t &n) noexcept {
        n = 0;
        while (p_ != end_) {
            const std::uint8_t b = *p_++;
            if ((n >> 57) != 0) return false;
            n = (n << 7) | (b & 0x7f);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    // A view of the next n bytes, consumed.
    bool take(std::size_t n, const std::uint8_t *&bytes) noexcept {
        if (left() < n) return false;
        bytes = p_;
        p_ += n;
        return true;
    }

  private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};

} // namespace nostr::detail::nip077
