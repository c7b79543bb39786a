#include "nip077/items.hpp"

#include <algorithm>

#include "crypto/sha2_internal.hpp"
#include "nip077/varint.hpp"

namespace nostr::detail::nip077 {

bool storage::add(std::uint64_t created_at, bytes_in<id_bytes> id) {
    if (sealed_ || created_at == infinity) return false;
    item it;
    it.created_at = created_at;
    std::memcpy(it.id.data(), id.data(), id_bytes);
    items_.push_back(it);
    return true;
}

bool storage::seal() {
    if (sealed_) return false;
    std::sort(items_.begin(), items_.end());
    const auto same = [](const item &a, const item &b) { return compare(a, b) == 0; };
    if (std::adjacent_find(items_.begin(), items_.end(), same) != items_.end()) return false;
    sealed_ = true;
    return true;
}

std::size_t storage::lower_bound(std::size_t begin, std::size_t end,
                                 const item &bound) const noexcept {
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
    return static_cast<std::size_t>(std::lower_bound(first, last, bound) - items_.begin());
}

fingerprint_t storage::fingerprint(std::size_t begin, std::size_t end) const noexcept {
    // The ids as little-endian 256-bit numbers, summed mod 2^256.
    std::uint64_t sum[4] = {0, 0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t *id = items_[i].id.data();
        unsigned carry = 0;
        for (int w = 0; w < 4; ++w) {
            std::uint64_t word = 0;
            for (int b = 7; b >= 0; --b)
                word = (word << 8) | id[8 * w + b];
            std::uint64_t s = 0;
            const bool c1 = __builtin_add_overflow(sum[w], word, &s);
            const bool c2 = __builtin_add_overflow(s, static_cast<std::uint64_t>(carry), &s);
            sum[w] = s;
            carry = (c1 || c2) ? 1 : 0;
        }
    }
    std::uint8_t input[id_bytes + max_varint_bytes];
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 8; ++b)
            input[8 * w + b] = static_cast<std::uint8_t>(sum[w] >> (8 * b));
    std::uint8_t digits[max_varint_bytes];
    const std::size_t count_len = encode_varint(end - begin, digits);
    std::memcpy(input + id_bytes, digits, count_len);
    const std::size_t len = id_bytes + count_len;
    byte_array<32> hash;
    sha256(byte_view(input, len), sha256_out(hash));
    fingerprint_t fp;
    std::memcpy(fp.data(), hash.data(), fingerprint_bytes);
    return fp;
}

} // namespace nostr::detail::nip077
