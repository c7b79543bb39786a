// The outbox model over the relay client: find people's relay lists (NIP-65)
// on a few relays, then read an author from their write relays and send an
// event to its author's write relays and to the read relays of everyone it
// tags. Include it beside nostr.hpp.
#ifndef NOSTR_OUTBOX_HPP
#define NOSTR_OUTBOX_HPP

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nostr/core.hpp"
#include "nostr/event.hpp"
#include "nostr/nip065.hpp"
#include "nostr/relay_client.hpp"

namespace nostr::outbox {

struct relay_lists {
    // Each author's newest valid list (lowercase hex key -> relays).
    std::map<std::string, std::vector<nip65::relay>> by_author;
    // Relays that failed to answer, and why.
    std::vector<std::pair<std::string, status>> failed;

    const std::vector<nip65::relay> *of(std::string_view author) const {
        const auto it = by_author.find(std::string(author));
        return it == by_author.end() ? nullptr : &it->second;
    }
};

// Asks relays for the kind-10002 lists of authors (hex keys) and keeps each
// author's newest (on equal created_at, the lowest ID, as for any replaceable
// event). Lists that do not parse are passed over.
inline relay_lists find_relay_lists(const std::vector<std::string> &relays,
                                    const std::vector<std::string> &authors,
                                    std::chrono::milliseconds timeout,
                                    client_options options = {}) {
    relay_lists out;
    if (authors.empty()) return out;
    json filters{cJSON_CreateArray()};
    cJSON *filter = cJSON_CreateObject();
    if (!filters || filter == nullptr || !cJSON_AddItemToArray(filters.get(), filter)) {
        cJSON_Delete(filter);
        return out;
    }
    cJSON *kinds = cJSON_AddArrayToObject(filter, "kinds");
    cJSON_AddItemToArray(kinds, cJSON_CreateNumber(NOSTR_NIP65_KIND));
    cJSON *list = cJSON_AddArrayToObject(filter, "authors");
    for (const std::string &a : authors)
        cJSON_AddItemToArray(list, cJSON_CreateString(a.c_str()));
    query_outcome found = query(relays, filters.get(), timeout, options);
    out.failed = std::move(found.failed);
    std::map<std::string, std::pair<std::int64_t, std::string>> newest; // author -> (at, id)
    for (const event &e : found.events) {
        if (e.kind() != NOSTR_NIP65_KIND) continue;
        const std::string author(e.pubkey());
        const std::int64_t at = e.created_at().value_or(0);
        const auto it = newest.find(author);
        if (it != newest.end() &&
            (it->second.first > at || (it->second.first == at && it->second.second <= e.id())))
            continue;
        result<std::vector<nip65::relay>> relays_of = nip65::parse(e);
        if (!relays_of) continue;
        newest[author] = {at, std::string(e.id())};
        out.by_author[author] = std::move(*relays_of);
    }
    return out;
}

namespace detail {

inline void add_relays(const std::vector<nip65::relay> *list, bool write,
                       std::vector<std::string> &out, std::set<std::string> &seen) {
    if (list == nullptr) return;
    for (const nip65::relay &r : *list)
        if ((write ? r.write : r.read) && seen.insert(r.url).second) out.push_back(r.url);
}

} // namespace detail

// Where to read what author wrote; empty when no list of theirs is known.
inline std::vector<std::string> write_relays(const relay_lists &lists, std::string_view author) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    detail::add_relays(lists.of(author), true, out, seen);
    return out;
}

// Where to send what is meant for person.
inline std::vector<std::string> read_relays(const relay_lists &lists, std::string_view person) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    detail::add_relays(lists.of(person), false, out, seen);
    return out;
}

// The keys of the people an event concerns: its author, then each key of its
// "p" tags, each once.
inline std::vector<std::string> people_of(const event &e) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    if (!e.pubkey().empty()) {
        out.emplace_back(e.pubkey());
        seen.insert(out.back());
    }
    if (const auto tags = e.tags())
        for (const auto &tag : *tags)
            if (tag.size() >= 2 && tag[0] == "p" && tag[1].size() == 64 &&
                seen.insert(std::string(tag[1])).second)
                out.emplace_back(tag[1]);
    return out;
}

// Where an event goes: its author's write relays, then the read relays of
// each person it tags, each URL once.
inline std::vector<std::string> publish_targets(const relay_lists &lists, const event &e) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const std::vector<std::string> people = people_of(e);
    for (std::size_t i = 0; i < people.size(); ++i)
        detail::add_relays(lists.of(people[i]), i == 0, out, seen);
    return out;
}

} // namespace nostr::outbox

#endif // NOSTR_OUTBOX_HPP
