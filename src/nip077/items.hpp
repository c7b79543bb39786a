// The records a negentropy side holds: (created_at, 32-byte id) pairs in the
// protocol's order, with the range operations reconciliation asks of them
// (lower bound of a bound, fingerprint of an index range).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/types.hpp"
#include "nip001_filter/heap_containers.hpp"

namespace nostr::detail::nip077 {

constexpr std::size_t id_bytes = 32;
constexpr std::size_t fingerprint_bytes = 16;
// Reserved as the end of the timestamp space; no record may carry it.
constexpr std::uint64_t infinity = UINT64_MAX;

using id_t = std::array<std::uint8_t, id_bytes>;
using fingerprint_t = std::array<std::uint8_t, fingerprint_bytes>;

struct item {
    std::uint64_t created_at = 0;
    id_t id{};
};

// By created_at, then by id bytes.
inline int compare(const item &a, const item &b) noexcept {
    if (a.created_at != b.created_at) return a.created_at < b.created_at ? -1 : 1;
    return std::memcmp(a.id.data(), b.id.data(), id_bytes);
}
inline bool operator<(const item &a, const item &b) noexcept {
    return compare(a, b) < 0;
}

class storage {
  public:
    // Refuses created_at == infinity and any add after seal; throws
    // std::bad_alloc when memory runs out.
    bool add(std::uint64_t created_at, bytes_in<id_bytes> id);
    void reserve(std::size_t n) { items_.reserve(n); }
    // Sorts the records; false (and still unsealed) when two are equal.
    bool seal();
    bool sealed() const noexcept { return sealed_; }

    std::size_t size() const noexcept { return items_.size(); }
    const item &operator[](std::size_t i) const noexcept { return items_[i]; }
    // The first index in [begin, end) whose record is not below bound.
    std::size_t lower_bound(std::size_t begin, std::size_t end, const item &bound) const noexcept;
    fingerprint_t fingerprint(std::size_t begin, std::size_t end) const noexcept;

  private:
    // The sum of the ids before every block of this many records, made at
    // seal, so that a fingerprint of a long range (the rest of a frame-limited
    // round) adds at most two blocks' ids instead of the whole range.
    static constexpr std::size_t block = 64;
    using sum_t = std::array<std::uint64_t, 4>;
    sum_t sum_before(std::size_t i) const noexcept;

    heap_vector<item> items_;
    heap_vector<sum_t> block_sums_;
    bool sealed_ = false;
};

} // namespace nostr::detail::nip077
