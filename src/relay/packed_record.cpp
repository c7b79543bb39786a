/*
 * Packs the fields a filter tests into one flat string, and tests a compiled filter against such a
 * string without parsing the event's text. Writer and reader share fixed offsets, so a change to
 * the layout has to be made in both.
 */
#if NOSTR_WITH_RELAY

#include "relay/packed_record.hpp"

#include <algorithm>
#include <cstring>

namespace nostr::detail::relay {

namespace {

// The binary search needs list in ascending order.
bool hash_in(const std::uint8_t *h, const heap_vector<hash32> &list) noexcept {
    hash32 key;
    std::memcpy(key.data(), h, key.size());
    return std::binary_search(list.begin(), list.end(), key);
}

} // namespace

std::string pack_record(const event_record &r) {
    std::string out(packed_head_bytes, '\0');
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    store_be64(p, r.created_at);
    p[8] = static_cast<unsigned char>(r.kind >> 8);
    p[9] = static_cast<unsigned char>(r.kind & 0xff);
    std::memcpy(p + 10, r.id.data(), 32);
    std::memcpy(p + 42, r.pubkey.data(), 32);
    for (const tag_span &t : r.tags) {
        // Other tags leave no trace here, so a filter can be matched only on single-letter tags
        // with a value. A 64-byte value adds 5 + 64 bytes, making a record of 143 with the head.
        if (!t.has_value || t.name.size() != 1 || tag_letter_index(t.name[0]) < 0) continue;
        unsigned char head[5];
        head[0] = static_cast<unsigned char>(t.name[0]);
        store_be32(head + 1, static_cast<std::uint32_t>(t.value.size()));
        out.append(reinterpret_cast<const char *>(head), sizeof head);
        out.append(t.value);
    }
    return out;
}

bool packed_matches(const compiled_filter &f, const packed_record &r) noexcept {
    if (f.filed == filed_under::nothing) return false;
    if (f.ids && !hash_in(r.id(), *f.ids)) return false;
    if (f.authors && !hash_in(r.pubkey(), *f.authors)) return false;
    if (f.kinds && !std::binary_search(f.kinds->begin(), f.kinds->end(), r.kind())) return false;
    const auto created = static_cast<double>(r.created_at());
    if (f.since && !(created >= *f.since)) return false;
    if (f.until && !(created <= *f.until)) return false;
    // Conditions are joined by AND, the values within one by OR: a single tag with the right
    // letter and a listed value is enough.
    for (const tag_condition &t : f.tags) {
        const bool held = r.any_tag([&t](char letter, std::string_view value) {
            return tag_letter_index(letter) == t.letter &&
                   std::binary_search(t.values.begin(), t.values.end(), value);
        });
        if (!held) return false;
    }
    return true;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
