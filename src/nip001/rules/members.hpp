// The seven members of an event, found the one way every event function finds
// them, in a tree of cJSON or of the one-pass parser.
#pragma once

#include <string_view>

#include <cjson/cJSON.h>

#include "nip001/canonical/canonical.hpp"
#include "nip001/rules/cjson_access.hpp"

namespace nostr::detail {

// An absent member is a node for which Access::present is false.
template <class Access> struct basic_members {
    using node = typename Access::node;
    node id{}, pubkey{}, created_at{}, kind{}, tags{}, content{}, sig{};
    // One of the seven names occurs more than once.
    bool repeated = false;

    bool all_present() const noexcept {
        return Access::present(id) && Access::present(pubkey) && Access::present(created_at) &&
               Access::present(kind) && Access::present(tags) && Access::present(content) &&
               Access::present(sig);
    }

    bool hashed_present() const noexcept {
        return Access::present(pubkey) && Access::present(created_at) && Access::present(kind) &&
               Access::present(tags) && Access::present(content);
    }

    // The five that enter the canonical text.
    hashed_members<node> hashed() const noexcept {
        return {pubkey, created_at, kind, tags, content};
    }
};

using all_members = basic_members<cjson_access>;

// One walk over the members, in order. Names match exactly, as JSON.parse and
// every peer read them: "Kind" is not "kind". A repeated name is flagged rather
// than resolved, because readers disagree on which copy counts (cJSON's
// look-ups take the first, JavaScript the last), so an event that carries two
// contents could be verified over one and shown with the other.
template <class Access> basic_members<Access> look_up_members(typename Access::node object) {
    using node = typename Access::node;
    basic_members<Access> m;
    Access::for_each_member(object, [&m](std::string_view name, node item) {
        node *slot = nullptr;
        if (name == "id")
            slot = &m.id;
        else if (name == "pubkey")
            slot = &m.pubkey;
        else if (name == "created_at")
            slot = &m.created_at;
        else if (name == "kind")
            slot = &m.kind;
        else if (name == "tags")
            slot = &m.tags;
        else if (name == "content")
            slot = &m.content;
        else if (name == "sig")
            slot = &m.sig;
        if (slot == nullptr) return true;
        if (Access::present(*slot))
            m.repeated = true;
        else
            *slot = item;
        return true;
    });
    return m;
}

inline all_members look_up_all_members(const cJSON *event) noexcept {
    return look_up_members<cjson_access>(event);
}

} // namespace nostr::detail
