/*
 * Keeps a set of subscriptions and finds those an event matches by testing only the filters that
 * the event's own values lead to, plus a scan list. Each subscription sits in a numbered slot, and
 * its filters leave postings (slot and filter number) in the map that their compiled form names.
 * Matching looks up the event's id, pubkey, tags and kind in those maps and collects slot numbers.
 * Slots, postings and the key map must agree, so adding and removing follow a fixed order and undo
 * partial work. The C functions at the end check arguments and turn exceptions into return codes.
 */
#include "nip001_filter/subscription_index.hpp"

#include <algorithm>
#include <new>

#include "nostr/nip001_subscriptions.h"
#include "nostr/nostr_common.h"

namespace nostr::detail {
namespace {

// Removes every posting of the slot under this key and keeps those of other slots. A missing key
// is accepted, because unfile also runs after a half-finished file, and a value listed twice is
// dropped twice.
template <class Map, class Key> void drop_posting(Map &map, const Key &key, std::uint32_t slot) {
    auto it = map.find(key);
    if (it == map.end()) return;
    auto &list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [slot](auto p) { return p.slot == slot; }),
               list.end());
    // Also clears the empty list that operator[] leaves in file when the push_back after it runs
    // out of memory.
    if (list.empty()) map.erase(it);
}

} // namespace

// Takes the slot freed last before growing: after releasing 0 and then 2, the next two calls
// return 2 and then 0.
std::uint32_t subscription_index::take_slot() {
    if (!free_slots_.empty()) {
        const std::uint32_t slot = free_slots_.back();
        free_slots_.pop_back();
        return slot;
    }
    // Reserved first, so that release_slot never allocates.
    free_slots_.reserve(slots_.size() + 1);
    slots_.emplace_back();
    return static_cast<std::uint32_t>(slots_.size() - 1);
}

// The push_back has room because take_slot reserved a place for every slot. The slot's postings
// must be gone by now, since matching dereferences the slot of each posting it meets.
void subscription_index::release_slot(std::uint32_t slot) noexcept {
    slots_[slot].reset();
    free_slots_.push_back(slot);
}

// Every posting of the slot goes in, or, when memory runs out, none stays.
void subscription_index::file(std::uint32_t slot) {
    const subscription &s = *slots_[slot];
    try {
        for (std::uint32_t i = 0; i < s.filters.size(); ++i) {
            const compiled_filter &f = s.filters[i];
            // With the filter number in the posting, matching tests just the filter it found, not
            // the whole subscription.
            const posting p{slot, i};
            switch (f.filed) {
            case filed_under::ids:
                for (const hash32 &id : *f.ids)
                    ids_[id].push_back(p);
                break;
            case filed_under::authors:
                for (const hash32 &a : *f.authors)
                    authors_[a].push_back(p);
                break;
            case filed_under::tag: {
                const tag_condition &t = f.tags[f.filed_tag];
                for (const heap_string &v : t.values)
                    tags_[t.letter][v].push_back(p);
                break;
            }
            case filed_under::kinds:
                for (std::uint16_t k : *f.kinds)
                    kinds_[k].push_back(p);
                break;
            case filed_under::scan:
                scan_.push_back(p);
                break;
            // Without a posting, matching never reaches this filter.
            case filed_under::nothing:
                break;
            }
        }
    } catch (...) {
        // The slot itself stays filled; the caller releases it.
        unfile(slot);
        throw;
    }
}

// Walks the same lists as file, so the slot must still be filled and its filters unchanged since
// filing.
void subscription_index::unfile(std::uint32_t slot) noexcept {
    const subscription &s = *slots_[slot];
    for (const compiled_filter &f : s.filters) {
        switch (f.filed) {
        case filed_under::ids:
            for (const hash32 &id : *f.ids)
                drop_posting(ids_, id, slot);
            break;
        case filed_under::authors:
            for (const hash32 &a : *f.authors)
                drop_posting(authors_, a, slot);
            break;
        case filed_under::tag: {
            const tag_condition &t = f.tags[f.filed_tag];
            // Looking up by string_view builds no heap_string, so nothing is allocated here.
            for (const heap_string &v : t.values)
                drop_posting(tags_[t.letter], std::string_view(v), slot);
            break;
        }
        case filed_under::kinds:
            for (std::uint16_t k : *f.kinds)
                drop_posting(kinds_, k, slot);
            break;
        case filed_under::scan:
            scan_.erase(std::remove_if(scan_.begin(), scan_.end(),
                                       [slot](posting p) { return p.slot == slot; }),
                        scan_.end());
            break;
        case filed_under::nothing:
            break;
        }
    }
}

void subscription_index::add(std::string_view key, const cJSON *filters, void *user) {
    // Copying and compiling happen in a local, so a failure up to this point has changed no
    // member.
    subscription s{heap_string(key), user, {}};
    for (const cJSON *f = filters->child; f != nullptr; f = f->next)
        s.filters.push_back(compile_filter(f));

    const std::uint32_t slot = take_slot();
    slots_[slot].emplace(std::move(s));
    try {
        file(slot);
    } catch (...) {
        release_slot(slot);
        throw;
    }
    // The new subscription is complete before the old one goes.
    if (auto it = by_key_.find(key); it != by_key_.end()) {
        // Both subscriptions are filed now, perhaps under the same values, but postings are
        // dropped by slot number, so only the old ones go.
        const std::uint32_t old = it->second;
        it->second = slot;
        unfile(old);
        release_slot(old);
        return;
    }
    try {
        // The last step that can fail for a new key; undoing it needs unfile first, which still
        // reads the slot.
        by_key_.emplace(heap_string(key), slot);
    } catch (...) {
        unfile(slot);
        release_slot(slot);
        throw;
    }
}

bool subscription_index::remove(std::string_view key) noexcept {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return false;
    const std::uint32_t slot = it->second;
    // The map holds its own copy of the key, so the subscription is still whole in its slot for
    // unfile.
    by_key_.erase(it);
    unfile(slot);
    release_slot(slot);
    return true;
}

void subscription_index::matching(const cJSON *event, heap_vector<std::uint32_t> &out) const {
    out.clear();
    const event_view e = view_event(event);
    if (!e.is_object) return;
    auto test = [&](const postings &list, filed_under found) {
        for (posting p : list)
            if (compiled_matches(slots_[p.slot]->filters[p.filter], e, found))
                out.push_back(p.slot);
    };
    if (e.id)
        if (auto it = ids_.find(*e.id); it != ids_.end()) test(it->second, filed_under::ids);
    if (e.pubkey)
        if (auto it = authors_.find(*e.pubkey); it != authors_.end())
            test(it->second, filed_under::authors);
    if (e.tags != nullptr)
        for (const cJSON *tag = e.tags->child; tag != nullptr; tag = tag->next) {
            const char *value = nullptr;
            const int letter = indexed_tag(tag, value);
            // The sign is tested first, because -1 must not index tags_.
            if (letter < 0 || tags_[letter].empty()) continue;
            if (auto it = tags_[letter].find(std::string_view(value)); it != tags_[letter].end())
                test(it->second, filed_under::tag);
        }
    // Without the integral test a kind of 1.5 would be cut to 1 and find the filters of that kind.
    if (e.has_kind && is_integral_in(e.kind, max_filter_kind))
        if (auto it = kinds_.find(static_cast<std::uint16_t>(e.kind)); it != kinds_.end())
            test(it->second, filed_under::kinds);
    test(scan_, filed_under::scan);
    // A subscription can be found through several filters or tags. Slots 4, 1, 4 are sorted to 1,
    // 4, 4, and unique then leaves 1, 4.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

} // namespace nostr::detail

struct nostr_subscriptions {
    nostr::detail::subscription_index index;
};

namespace {

// An empty array passes: its subscription is stored and counted, but has no postings and matches
// no event.
bool valid_filter_array(const cJSON *filters) noexcept {
    if (filters == nullptr || !cJSON_IsArray(filters)) return false;
    for (const cJSON *f = filters->child; f != nullptr; f = f->next)
        if (nostr::detail::validate_filter(f) != NOSTR_SUCCESS) return false;
    return true;
}

} // namespace

extern "C" nostr_subscriptions *nostr_subscriptions_create(void) {
    void *p = nostr::detail::heap_alloc(sizeof(nostr_subscriptions));
    if (p == nullptr) return nullptr;
    try {
        return new (p) nostr_subscriptions; // empty hash maps may allocate
    } catch (...) {
        // Placement new allocated nothing itself, so the block is released by hand when the
        // constructor throws.
        nostr::detail::heap_release(p);
        return nullptr;
    }
}

extern "C" void nostr_subscriptions_destroy(nostr_subscriptions *index) {
    if (index == nullptr) return;
    // The block came from heap_alloc, so the destructor is run explicitly before the memory goes
    // back.
    index->~nostr_subscriptions();
    nostr::detail::heap_release(index);
}

extern "C" int nostr_subscriptions_add(nostr_subscriptions *index, const char *key,
                                       const cJSON *filters, void *user) {
    if (index == nullptr || key == nullptr || !valid_filter_array(filters))
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        index->index.add(key, filters, user);
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    return NOSTR_SUCCESS;
}

extern "C" int nostr_subscriptions_remove(nostr_subscriptions *index, const char *key) {
    if (index == nullptr || key == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return index->index.remove(key) ? 1 : 0;
}

extern "C" size_t nostr_subscriptions_count(const nostr_subscriptions *index) {
    return index == nullptr ? 0 : index->index.size();
}

extern "C" int nostr_subscriptions_match(const nostr_subscriptions *index, const cJSON *event,
                                         nostr_subscription_callback callback, void *context) {
    if (index == nullptr || event == nullptr || callback == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    nostr::detail::heap_vector<std::uint32_t> slots;
    try {
        index->index.matching(event, slots);
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    int calls = 0;
    for (std::uint32_t slot : slots) {
        const auto &s = index->index.at(slot);
        ++calls;
        // The call that stops the loop is counted too: if the second of five returns nonzero, the
        // result is 2.
        if (callback(context, s.key.c_str(), s.user) != 0) break;
    }
    return calls;
}
