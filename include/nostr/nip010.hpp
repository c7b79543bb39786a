// NIP-10 threads in the C++ layer (nostr/nip010.h): the thread of an event,
// and the tags of a reply. Included by nostr.hpp.
#ifndef NOSTR_NIP010_HPP
#define NOSTR_NIP010_HPP

#include <optional>
#include <string_view>
#include <vector>

#include "nostr/core.hpp"
#include "nostr/event.hpp"

namespace nostr::nip10 {

// One "e" tag; views into the event, valid while it lives unchanged.
struct reference {
    std::string_view id;
    std::string_view relay;  // "" when none
    std::string_view pubkey; // "" when none
    std::size_t tag_index = 0;
};

struct thread {
    std::optional<reference> root;
    std::optional<reference> reply; // the root itself for a direct reply
    std::vector<reference> mentions;
    bool marked = false; // false: read in the deprecated positional form
};

// nullopt when the event's tags are not an array.
inline std::optional<thread> parse(const event &e) {
    nostr_nip10_thread t{};
    if (nostr_nip10_parse(e.get(), &t, nullptr, 0) != NOSTR_SUCCESS) return std::nullopt;
    std::vector<nostr_nip10_ref> refs(t.mention_count);
    if (nostr_nip10_parse(e.get(), &t, refs.data(), refs.size()) != NOSTR_SUCCESS)
        return std::nullopt;
    auto ref = [](const nostr_nip10_ref &r) {
        return reference{r.id, r.relay, r.pubkey, r.tag_index};
    };
    thread out;
    if (t.has_root != 0) out.root = ref(t.root);
    if (t.has_reply != 0) out.reply = ref(t.reply);
    for (const nostr_nip10_ref &r : refs)
        out.mentions.push_back(ref(r));
    out.marked = t.marked != 0;
    return out;
}

// The tags of a reply to parent (nostr_nip10_reply_tags), to which the
// caller may add its own before signing.
inline result<json> reply_tags(const event &parent, std::string_view relay_hint = {}) {
    if (detail::has_nul(relay_hint)) return status{NOSTR_ERROR_INVALID_INPUT};
    const std::string hint(relay_hint);
    cJSON *tags = nullptr;
    const int rc = nostr_nip10_reply_tags(parent.get(), hint.c_str(), &tags);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return json{tags};
}

} // namespace nostr::nip10

#endif // NOSTR_NIP010_HPP
