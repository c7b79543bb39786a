/*
 * Collects records in arrival order, sorts them once, and keeps running sums of their ids so that
 * fingerprints of long index ranges stay cheap. Records go in through add until seal succeeds;
 * seal sorts items_ and fills block_sums_, which sum_before and the long-range path of fingerprint
 * read. lower_bound relies on the order that seal makes.
 */
#include "nip077/items.hpp"

#include <algorithm>

#include "crypto/sha2_internal.hpp"
#include "nip077/varint.hpp"

namespace nostr::detail::nip077 {

namespace {

// sum += id, both little-endian 256-bit numbers, mod 2^256.
void add_id(std::array<std::uint64_t, 4> &sum, const id_t &id) noexcept {
    unsigned carry = 0;
    for (int w = 0; w < 4; ++w) {
        std::uint64_t word = 0;
        for (int b = 7; b >= 0; --b)
            word = (word << 8) | id[8 * w + b];
        std::uint64_t s = 0;
        // At most one of the two additions can wrap: if the first does, s is at most 2^64 - 2, so
        // adding a carry of 1 fits. The carry out of the last word is dropped, which gives the mod
        // 2^256.
        const bool c1 = __builtin_add_overflow(sum[w], word, &s);
        const bool c2 = __builtin_add_overflow(s, static_cast<std::uint64_t>(carry), &s);
        sum[w] = s;
        carry = (c1 || c2) ? 1 : 0;
    }
}

} // namespace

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
    // Sorting has put equal records side by side, so comparing neighbours finds any duplicate.
    if (std::adjacent_find(items_.begin(), items_.end(), same) != items_.end()) return false;
    // 130 records give three entries, the sums before records 0, 64 and 128.
    block_sums_.assign(items_.size() / block + 1, sum_t{});
    sum_t sum{};
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i % block == 0) block_sums_[i / block] = sum;
        add_id(sum, items_[i].id);
    }
    // With 128 records the loop stops before index 128, so the third entry is filled here;
    // sum_before(size()) reads it.
    if (items_.size() % block == 0) block_sums_.back() = sum;
    sealed_ = true;
    return true;
}

storage::sum_t storage::sum_before(std::size_t i) const noexcept {
    // For i = 130 this starts from the sum before record 128 and adds the ids of 128 and 129.
    sum_t sum = block_sums_[i / block];
    for (std::size_t j = i - i % block; j < i; ++j)
        add_id(sum, items_[j].id);
    return sum;
}

std::size_t storage::lower_bound(std::size_t begin, std::size_t end,
                                 const item &bound) const noexcept {
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = items_.begin() + static_cast<std::ptrdiff_t>(end);
    return static_cast<std::size_t>(std::lower_bound(first, last, bound) - items_.begin());
}

fingerprint_t storage::fingerprint(std::size_t begin, std::size_t end) const noexcept {
    // The ids as little-endian 256-bit numbers, summed mod 2^256.
    sum_t sum{};
    // Before seal there are no block sums, so the ids are added one by one, as they are for ranges
    // of up to 128 records.
    if (sealed_ && end - begin > 2 * block) {
        sum = sum_before(end);
        const sum_t before = sum_before(begin);
        unsigned borrow = 0;
        for (int w = 0; w < 4; ++w) {
            std::uint64_t d = 0;
            const bool b1 = __builtin_sub_overflow(sum[w], before[w], &d);
            const bool b2 = __builtin_sub_overflow(d, static_cast<std::uint64_t>(borrow), &d);
            sum[w] = d;
            borrow = (b1 || b2) ? 1 : 0;
        }
    } else {
        for (std::size_t i = begin; i < end; ++i)
            add_id(sum, items_[i].id);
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
