// NIP-10 thread references: which "e" tag is the root, which the event
// replied to, and which mere mentions.
#include "nostr/nip010.h"

#include <cstring>
#include <string_view>

#include "nostr/nostr_common.h"

namespace nostr::detail::nip10 {

namespace {

// none stands both for a tag without a marker and for one whose marker is not recognised.
enum class role { none, root, reply, mention };

// The i-th value of a tag as a string; nullptr when absent or not a string.
const char *value_at(const cJSON *tag, int i) noexcept {
    // Both cJSON calls accept null and give null back, so a short tag, or one that is not an
    // array, needs no check of its own.
    return cJSON_GetStringValue(cJSON_GetArrayItem(tag, i));
}

const char *value_or_empty(const cJSON *tag, int i) noexcept {
    const char *v = value_at(tag, i);
    return v != nullptr ? v : "";
}

// An "e" tag that points at something.
bool is_e_tag(const cJSON *tag) noexcept {
    const char *name = value_at(tag, 0);
    const char *id = value_at(tag, 1);
    return name != nullptr && std::strcmp(name, "e") == 0 && id != nullptr && id[0] != '\0';
}

// The marker is the fourth element, so a tag with no relay still needs a placeholder: ["e", id,
// "", "reply"] has a marker, ["e", id, "reply"] has none.
role marker_of(const cJSON *tag) noexcept {
    const char *m = value_at(tag, 3);
    if (m == nullptr) return role::none;
    const std::string_view marker(m);
    if (marker == "root") return role::root;
    if (marker == "reply") return role::reply;
    if (marker == "mention") return role::mention;
    return role::none;
}

// The strings are borrowed from the event's cJSON tree, so a reference is good only while the
// event lives unchanged.
nostr_nip10_ref ref_of(const cJSON *tag, std::size_t index, bool marked) noexcept {
    nostr_nip10_ref r{};
    r.id = value_at(tag, 1);
    r.relay = value_or_empty(tag, 2);
    r.pubkey = marked ? value_or_empty(tag, 4) : "";
    r.tag_index = index;
    return r;
}

struct reader {
    nostr_nip10_thread thread{};
    nostr_nip10_ref *mentions;
    std::size_t capacity;

    void mention(const nostr_nip10_ref &r) noexcept {
        // The count goes on past the capacity, so a caller can learn the size it needs: with room
        // for 2 and 5 mentions, two are stored and mention_count is 5. A null array comes only
        // with capacity 0 and is never written.
        if (thread.mention_count < capacity) mentions[thread.mention_count] = r;
        ++thread.mention_count;
    }
};

void read_marked(const cJSON *tags, reader &out) noexcept {
    nostr_nip10_thread &t = out.thread;
    t.marked = 1;
    std::size_t index = 0;
    // index counts all tags, not just "e" tags, so tag_index is a position in the event's own tags
    // array.
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next, ++index) {
        if (!is_e_tag(tag)) continue;
        const role r = marker_of(tag);
        // The first root and the first reply win. A second tag with either marker matches no
        // branch and is dropped, not turned into a mention.
        if (r == role::root && t.has_root == 0) {
            t.root = ref_of(tag, index, true);
            t.has_root = 1;
        } else if (r == role::reply && t.has_reply == 0) {
            t.reply = ref_of(tag, index, true);
            t.has_reply = 1;
        } else if (r == role::mention || r == role::none) {
            out.mention(ref_of(tag, index, true));
        }
    }
    // With only one of the two marked, it serves as both, so has_root and has_reply end up equal.
    // Both stay 0 when only mentions are marked.
    if (t.has_reply == 0 && t.has_root != 0) {
        t.reply = t.root;
        t.has_reply = 1;
    } else if (t.has_root == 0 && t.has_reply != 0) {
        t.root = t.reply;
        t.has_root = 1;
    }
}

// For "e" tags A, B, C, D the root is A, the reply is D, and B and C become mentions.
void read_positional(const cJSON *tags, reader &out) noexcept {
    nostr_nip10_thread &t = out.thread;
    const cJSON *first = nullptr, *last = nullptr;
    std::size_t first_index = 0, last_index = 0, index = 0;
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next, ++index) {
        if (!is_e_tag(tag)) continue;
        if (first == nullptr) {
            first = tag;
            first_index = index;
        } else if (last != nullptr) {
            // The old last becomes a mention only when a further "e" tag displaces it, so the
            // final one is left over as the reply.
            out.mention(ref_of(last, last_index, false)); // a tag between first and last
        }
        if (tag != first) {
            last = tag;
            last_index = index;
        }
    }
    if (first == nullptr) return;
    t.has_root = t.has_reply = 1;
    t.root = ref_of(first, first_index, false);
    // A single "e" tag is both root and reply.
    t.reply = last != nullptr ? ref_of(last, last_index, false) : t.root;
}

} // namespace

} // namespace nostr::detail::nip10

extern "C" int nostr_nip10_parse(const cJSON *event, nostr_nip10_thread *thread,
                                 nostr_nip10_ref *mentions, size_t mentions_capacity) {
    using namespace nostr::detail::nip10;
    if (event == nullptr || thread == nullptr || (mentions == nullptr && mentions_capacity != 0))
        return NOSTR_ERROR_INVALID_INPUT;
    const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event, "tags");
    if (!cJSON_IsArray(tags)) return NOSTR_ERROR_INVALID_INPUT;
    bool marked = false;
    // One recognised marker on any "e" tag switches the whole event to the marked reading, where
    // unmarked "e" tags count as mentions.
    for (const cJSON *tag = tags->child; tag != nullptr && !marked; tag = tag->next)
        marked = is_e_tag(tag) && marker_of(tag) != role::none;
    reader r{{}, mentions, mentions_capacity};
    if (marked)
        read_marked(tags, r);
    else
        read_positional(tags, r);
    *thread = r.thread;
    return NOSTR_SUCCESS;
}
