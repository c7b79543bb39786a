// NIP-65 relay lists in the C++ layer (nostr/nip065.h). Included by nostr.hpp.
#ifndef NOSTR_NIP065_HPP
#define NOSTR_NIP065_HPP

#include <string>
#include <vector>

#include "nostr/core.hpp"
#include "nostr/event.hpp"

namespace nostr::nip65 {

struct relay {
    std::string url;
    bool read = true;
    bool write = true;
    friend bool operator==(const relay &, const relay &) = default;
};

// The relays of a kind-10002 event, in tag order, each URL once.
inline result<std::vector<relay>> parse(const event &e) {
    std::size_t count = 0;
    int rc = nostr_nip65_parse(e.get(), nullptr, 0, &count);
    if (rc != NOSTR_SUCCESS) return status{rc};
    std::vector<nostr_nip65_relay> found(count);
    rc = nostr_nip65_parse(e.get(), found.data(), found.size(), &count);
    if (rc != NOSTR_SUCCESS) return status{rc};
    std::vector<relay> out;
    for (const nostr_nip65_relay &r : found)
        out.push_back(
            {r.url, (r.usage & NOSTR_NIP65_READ) != 0, (r.usage & NOSTR_NIP65_WRITE) != 0});
    return out;
}

// The tags of a list (nostr_nip65_tags); -1 for a URL that is not ws:// or
// wss://, or a relay neither read nor written.
inline result<json> tags(const std::vector<relay> &relays) {
    std::vector<nostr_nip65_relay> in;
    for (const relay &r : relays) {
        if (detail::has_nul(r.url)) return status{NOSTR_ERROR_INVALID_INPUT};
        in.push_back(
            {r.url.c_str(), (r.read ? NOSTR_NIP65_READ : 0u) | (r.write ? NOSTR_NIP65_WRITE : 0u)});
    }
    cJSON *out = nullptr;
    const int rc = nostr_nip65_tags(in.data(), in.size(), &out);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return json{out};
}

// A signed relay list.
inline result<event> create(const event_signer &signer, const std::vector<relay> &relays,
                            std::time_t created_at = 0) {
    result<json> t = tags(relays);
    if (!t) return t.status();
    return signer.sign_event(NOSTR_NIP65_KIND, "", t->get(), created_at);
}

} // namespace nostr::nip65

#endif // NOSTR_NIP065_HPP
