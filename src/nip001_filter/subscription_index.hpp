// The subscription index behind nostr_subscriptions: filters filed under the
// values of one of their lists, so that an event is tested only against the
// filters filed under its own id, pubkey, tag values and kind, and the few
// filed for a scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>

#include "nip001_filter/compiled_filter.hpp"
#include "nip001_filter/heap_containers.hpp"

namespace nostr::detail {

struct hash32_hasher {
    std::size_t operator()(const hash32 &h) const noexcept {
        // Keys come from clients, so every byte is mixed in, not just a prefix.
        std::uint64_t acc = 0x9e3779b97f4a7c15u;
        for (std::size_t i = 0; i < h.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, h.data() + i, 8);
            acc = (acc ^ w) * 0xbf58476d1ce4e5b9u;
            acc ^= acc >> 31;
        }
        return static_cast<std::size_t>(acc);
    }
};

struct text_hasher {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

template <class V> using text_map = heap_map<heap_string, V, text_hasher, std::equal_to<>>;

class subscription_index {
  public:
    struct subscription {
        heap_string key;
        void *user = nullptr;
        heap_vector<compiled_filter> filters;
    };

    // Adds or replaces; filters is an array of valid filters. Throws
    // std::bad_alloc, and then leaves the index as it was.
    void add(std::string_view key, const cJSON *filters, void *user);
    // false when no subscription had this key.
    bool remove(std::string_view key) noexcept;
    std::size_t size() const noexcept { return by_key_.size(); }

    // The slots of every subscription the event matches, each once, in
    // ascending order. Throws std::bad_alloc.
    void matching(const cJSON *event, heap_vector<std::uint32_t> &slots) const;
    const subscription &at(std::uint32_t slot) const noexcept { return *slots_[slot]; }

  private:
    struct posting {
        std::uint32_t slot;
        std::uint32_t filter;
    };
    using postings = heap_vector<posting>;

    std::uint32_t take_slot();
    void release_slot(std::uint32_t slot) noexcept;
    void file(std::uint32_t slot);
    void unfile(std::uint32_t slot) noexcept;

    heap_vector<std::optional<subscription>> slots_;
    heap_vector<std::uint32_t> free_slots_; // capacity kept at slots_.size()
    text_map<std::uint32_t> by_key_;
    heap_map<hash32, postings, hash32_hasher> ids_;
    heap_map<hash32, postings, hash32_hasher> authors_;
    std::array<text_map<postings>, tag_letter_count> tags_;
    heap_map<std::uint16_t, postings, std::hash<std::uint16_t>> kinds_;
    postings scan_;
};

} // namespace nostr::detail
