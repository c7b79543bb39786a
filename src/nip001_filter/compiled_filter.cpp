/*
 * Turns a validated cJSON filter into sorted lists once, so that later matches search those lists
 * instead of walking the filter's JSON. compile_filter decodes the members and then has
 * choose_filing pick the list to file the filter under; compiled_matches can later skip the
 * condition through which the filter was found. The decoding makes no checks of its own and relies
 * on validate_filter having accepted the filter.
 */
#include "nip001_filter/compiled_filter.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace nostr::detail {
namespace {

// std::unique drops only equal neighbours, so the sort must come first: 7, 1, 7 becomes 1, 7. The
// binary searches below depend on this order.
template <class V> void sort_unique(V &v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

heap_vector<hash32> hex_list(const cJSON *array) {
    heap_vector<hash32> out;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        out.push_back(*decode_lower_hex64(v->valuestring)); // validated
    sort_unique(out);
    return out;
}

// The narrowing cast relies on validation having held each kind to max_filter_kind.
heap_vector<std::uint16_t> kind_list(const cJSON *array) {
    heap_vector<std::uint16_t> out;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        out.push_back(static_cast<std::uint16_t>(v->valuedouble));
    sort_unique(out);
    return out;
}

heap_vector<heap_string> string_list(const cJSON *array) {
    heap_vector<heap_string> out;
    for (const cJSON *v = array->child; v != nullptr; v = v->next)
        out.emplace_back(v->valuestring);
    sort_unique(out);
    return out;
}

void choose_filing(compiled_filter &f) {
    const bool empty_list = (f.ids && f.ids->empty()) || (f.authors && f.authors->empty()) ||
                            (f.kinds && f.kinds->empty()) ||
                            std::any_of(f.tags.begin(), f.tags.end(),
                                        [](const tag_condition &t) { return t.values.empty(); });
    if (empty_list) {
        f.filed = filed_under::nothing;
        return;
    }
    std::size_t best = SIZE_MAX;
    f.filed = filed_under::scan;
    // The comparisons after this one are strict, so a tie stays with the earlier list. With 3 ids,
    // 1 author and a tag list of 1 value, best goes from 3 to 1 at the authors, and the tag does
    // not displace them.
    if (f.ids) best = f.ids->size(), f.filed = filed_under::ids;
    if (f.authors && f.authors->size() < best)
        best = f.authors->size(), f.filed = filed_under::authors;
    for (std::size_t i = 0; i < f.tags.size(); ++i)
        if (f.tags[i].values.size() < best) {
            best = f.tags[i].values.size();
            f.filed = filed_under::tag;
            f.filed_tag = i;
        }
    // Kinds count only when there is no ids, authors or tag list, however short the kinds list is.
    if (f.filed == filed_under::scan && f.kinds) f.filed = filed_under::kinds;
}

bool hash_in(const hash32 &h, const heap_vector<hash32> &list) noexcept {
    return std::binary_search(list.begin(), list.end(), h);
}

bool tag_holds(const tag_condition &t, const cJSON *tags) noexcept {
    if (tags == nullptr) return false;
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
        const char *value = nullptr;
        // compile_filter stores only letters of 0 or more, so a negative result from indexed_tag
        // cannot match, and value is then not read.
        if (indexed_tag(tag, value) == t.letter &&
            std::binary_search(t.values.begin(), t.values.end(), std::string_view(value)))
            return true;
    }
    return false;
}

} // namespace

compiled_filter compile_filter(const cJSON *valid_filter) {
    compiled_filter f;
    for (const cJSON *item = valid_filter->child; item != nullptr; item = item->next) {
        const char *name = item->string;
        if (const int letter = tag_filter_letter(name); letter >= 0) {
            f.tags.push_back({letter, string_list(item)});
        } else if (std::strcmp(name, "ids") == 0) {
            f.ids = hex_list(item);
        } else if (std::strcmp(name, "authors") == 0) {
            f.authors = hex_list(item);
        } else if (std::strcmp(name, "kinds") == 0) {
            f.kinds = kind_list(item);
        } else if (std::strcmp(name, "since") == 0) {
            f.since = item->valuedouble;
        } else if (std::strcmp(name, "until") == 0) {
            f.until = item->valuedouble;
        }
    }
    // Must come last, since it compares the sizes of the finished lists, after repeats are gone.
    choose_filing(f);
    return f;
}

// found must name the list the filter was really found under, because that condition is not tested
// again; the default, scan, skips none.
bool compiled_matches(const compiled_filter &f, const event_view &e, filed_under found) noexcept {
    if (!e.is_object || f.filed == filed_under::nothing) return false;
    if (f.ids && found != filed_under::ids && !(e.id && hash_in(*e.id, *f.ids))) return false;
    if (f.authors && found != filed_under::authors && !(e.pubkey && hash_in(*e.pubkey, *f.authors)))
        return false;
    if (f.kinds && found != filed_under::kinds) {
        // This test has to precede the cast below, which would cut a kind of 1.5 to 1 and let it
        // match a filter for kind 1.
        if (!e.has_kind || !is_integral_in(e.kind, max_filter_kind)) return false;
        if (!std::binary_search(f.kinds->begin(), f.kinds->end(),
                                static_cast<std::uint16_t>(e.kind)))
            return false;
    }
    if (f.since && !(e.has_created_at && e.created_at >= *f.since)) return false;
    if (f.until && !(e.has_created_at && e.created_at <= *f.until)) return false;
    for (std::size_t i = 0; i < f.tags.size(); ++i) {
        if (found == filed_under::tag && i == f.filed_tag) continue;
        if (!tag_holds(f.tags[i], e.tags)) return false;
    }
    return true;
}

} // namespace nostr::detail
