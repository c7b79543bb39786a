// nostr fetch: the events that NIP-19 texts point to (note, nevent, naddr,
// nprofile, npub), or that filters match, from the relays given, the texts'
// relay hints and then their authors' write relays (NIP-65).
#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "nostr/outbox.hpp"
#include "nostr/relay_client.hpp"
#include "output.hpp"
#include "relay_args.hpp"
#include "relay_reports.hpp"
#include "relay_url.hpp"
#include "terminal_text.hpp"

namespace nostr_tool {

namespace {

constexpr std::string_view command = "fetch";

constexpr char help[] =
    R"(Usage: nostr fetch [FILTER OPTIONS] [--timeout SECONDS] [--sec-file PATH] TEXT|URL...

Prints the events that each NIP-19 TEXT points to, and those the filter
options match, as JSON lines: each event once, only valid ones that match,
and of a replaceable or addressable event only the newest version found.

  note, nevent    the event of that ID
  naddr           the addressable (or replaceable) event of that address
  nprofile, npub  the profile (kind 0) of that key
(any of them may be a nostr: URI). The relays asked are the URLs given and
the relay hints of the texts; for what they do not have, the write relays
that the author's relay list (NIP-65, kind 10002) names on them, when the
text names an author (nevent with an author, naddr, nprofile, npub).
A relay is asked until it sends EOSE.

The filter options are those of nostr req (--kind, --author, --id, --tag,
--since, --until, --limit, --filter).
  --timeout S     seconds to wait for each round of EOSEs (default 10)
  --sec-file PATH answer relays' AUTH challenges (NIP-42) with this key

Exit status: 0 when every TEXT was found, 1 when one was not (named on
standard error), 2 for a usage error or when no relay answered.
)";

// The flag says that the option takes a value. run_fetch appends these two to the shared filter
// options before parsing.
constexpr option_def own_options[] = {{"timeout", true}, {"sec-file", true}};

// One text of the command line and what finds it.
struct wanted {
    // Kept as it was typed, to name the text in the "not found" message.
    std::string text;
    // Serves three times: a copy goes to the first relays, this one decides in mark_found whether
    // the text was found, and another copy goes to the write relays if it was not.
    nostr::json filter;
    std::optional<std::string> author; // hex, when the text names one
    bool found = false;
};

std::string hex_of(const nostr::bytes<32> &b) {
    return nostr::to_hex(b);
}

void add_strings(cJSON *filter, const char *name, const std::vector<std::string> &values) {
    cJSON *list = cJSON_AddArrayToObject(filter, name);
    for (const std::string &v : values)
        cJSON_AddItemToArray(list, cJSON_CreateString(v.c_str()));
}

void add_kind(cJSON *filter, std::uint32_t kind) {
    cJSON_AddItemToArray(cJSON_AddArrayToObject(filter, "kinds"),
                         cJSON_CreateNumber(static_cast<double>(kind)));
}

// The filter of an entity and its relay hints; false for an nsec.
bool wanted_of(const nostr::nip19::entity &e, wanted &w, std::vector<std::string> &hints) {
    namespace nip19 = nostr::nip19;
    // Starts from an empty object; the branch for the entity's type then adds the members that
    // pick out its event.
    w.filter = nostr::json{cJSON_CreateObject()};
    cJSON *f = w.filter.get();
    if (f == nullptr) throw std::bad_alloc();
    if (const auto *n = std::get_if<nip19::note>(&e)) {
        add_strings(f, "ids", {hex_of(n->event_id)});
    } else if (const auto *v = std::get_if<nip19::nevent>(&e)) {
        add_strings(f, "ids", {hex_of(v->event_id)});
        // The author of an nevent stays out of the filter, as the ID alone names the event. It
        // serves to look up write relays if the first relays lack the event.
        if (v->author) w.author = hex_of(*v->author);
        hints = v->relays;
    } else if (const auto *a = std::get_if<nip19::naddr>(&e)) {
        w.author = hex_of(a->public_key);
        add_kind(f, a->kind);
        add_strings(f, "authors", {*w.author});
        // Only an addressable kind has an identifier in its address. Kind 30023 gets kinds,
        // authors and #d; kind 10002 is replaceable, so kind and author are enough and no #d is
        // asked for.
        if (nostr_kind_class(a->kind) == NOSTR_KIND_ADDRESSABLE)
            add_strings(f, "#d", {a->identifier});
        hints = a->relays;
    } else if (const auto *p = std::get_if<nip19::nprofile>(&e)) {
        w.author = hex_of(p->public_key);
        add_kind(f, 0);
        add_strings(f, "authors", {*w.author});
        hints = p->relays;
    } else if (const auto *k = std::get_if<nip19::npub>(&e)) {
        w.author = hex_of(k->public_key);
        add_kind(f, 0);
        add_strings(f, "authors", {*w.author});
    } else {
        return false;
    }
    return true;
}

// What the relays sent, in order, and whether any sent EOSE.
struct gathered {
    // Both rounds append here, so newest_of can weigh a version from a write relay against one
    // from the first relays.
    std::vector<nostr::event> events;
    // Set by an EOSE in either round and not cleared again. A relay that sent events but no EOSE
    // does not count as having answered.
    bool answered = false;
};

// Runs one subscription over the relays in urls until none is left to wait for or the time is up.
// Events and EOSEs go into out, which is added to and not reset; dropped events, failures and
// notices go to reports under the relay's URL and do not end the loop.
void gather(const std::vector<std::string> &urls, const cJSON *filters,
            std::chrono::seconds timeout, const nostr::client_options &options,
            relay_reports &reports, gathered &out) {
    nostr::subscription sub(urls, filters, timeout, options);
    // One deadline for the whole round, not one for each relay or event, so a relay that keeps
    // sending cannot stretch the wait. The steady clock keeps changes of the system time out of
    // it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    using kind = nostr::subscription::kind;
    while (sub.waiting() > 0) {
        std::optional<nostr::subscription::update> u = sub.next(deadline);
        if (!u) break;
        if (u->what == kind::event) {
            out.events.push_back(std::move(*u->ev));
        } else if (u->what == kind::eose) {
            out.answered = true;
        } else if (u->what == kind::dropped) {
            reports.add(u->url, "dropped an invalid event (" + u->text + ")");
        } else if (u->what == kind::unmatched) {
            reports.add(u->url, "dropped event " + u->text + ", which the filter does not match");
        } else if (u->what == kind::failed) {
            reports.add(u->url, u->text);
        } else if (u->what == kind::notice) {
            reports.add(u->url, "notice: " + u->text);
        }
    }
}

// The events to print: each id once, and of each replaceable slot the one a
// relay would keep, in the order the first of each came.
std::vector<const nostr::event *> newest_of(const std::vector<nostr::event> &events) {
    std::vector<const nostr::event *> out;
    std::set<std::string, std::less<>> ids;
    std::map<std::string, std::size_t> slot_at; // address -> index in out
    for (const nostr::event &e : events) {
        // Several relays may send the same event. A repeated ID is dropped before the slots are
        // looked at.
        if (!ids.insert(std::string(e.id())).second) continue;
        char *address = nostr_event_address(e.get());
        // No address means no slot to compete for, so the event is printed as it is.
        if (address == nullptr) {
            out.push_back(&e);
            continue;
        }
        const std::string slot(address);
        cJSON_free(address);
        const auto it = slot_at.find(slot);
        if (it == slot_at.end()) {
            // Remembers the index that the event is about to get, which is why this comes before
            // the push_back.
            slot_at.emplace(slot, out.size());
            out.push_back(&e);
        } else if (nostr_replaceable_keep(out[it->second]->get(), e.get()) == 1) {
            out[it->second] = &e;
        }
    }
    return out;
}

// The relays get all filters in one list, and an event does not say which of them it answers, so
// each text's own filter is tried again here. Texts already found are skipped, so a second call
// after the second round is harmless. One event may settle several texts.
void mark_found(std::vector<wanted> &texts, const std::vector<nostr::event> &events) {
    for (wanted &w : texts)
        for (const nostr::event &e : events)
            if (!w.found && nostr_filter_matches(w.filter.get(), e.get()) == 1) w.found = true;
}

} // namespace

int run_fetch(std::span<char *const> args) {
    std::vector<option_def> defs(std::begin(filter_option_defs), std::end(filter_option_defs));
    defs.insert(defs.end(), std::begin(own_options), std::end(own_options));
    std::string error;
    const auto parsed = parse_args(args, defs, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    std::vector<wanted> texts;
    std::vector<std::string> urls;
    std::set<std::string> asked;
    // The set drops repeated URLs while the vector keeps the order of first mention. The set is
    // used again in the second round, so that no relay is asked twice for events.
    auto add_url = [&](const std::string &url) {
        if (asked.insert(url).second) urls.push_back(url);
    };
    for (const std::string_view p : parsed->positionals) {
        // The nostr: form is tried first, then the bare text. An argument that is neither is taken
        // for a relay URL further down.
        std::optional<nostr::nip19::entity> e = nostr::nip19::decode_uri(p);
        if (!e) e = nostr::nip19::decode(p);
        if (e) {
            wanted w;
            std::vector<std::string> hints;
            if (!wanted_of(*e, w, hints))
                return usage_error(command, "an nsec is a secret key, not something to fetch");
            w.text = std::string(p);
            texts.push_back(std::move(w));
            for (const std::string &hint : hints) {
                std::string ignored;
                // A hint that is no relay URL is only a hint: passed over.
                if (const auto url = relay_url(hint, ignored)) add_url(*url);
            }
            continue;
        }
        // Tested before relay_url, whose error text becomes part of the message; this message does
        // not repeat the argument.
        if (looks_like_secret_key(p))
            return usage_error(command, "a secret key is not something to fetch");
        const std::optional<std::string> url = relay_url(p, error);
        if (!url) return usage_error(command, "neither a NIP-19 text nor a relay URL: " + error);
        add_url(*url);
    }
    if (texts.empty() && !has_filter_options(*parsed))
        return usage_error(command, "nothing to fetch: give a NIP-19 text or filter options");
    // Relay lists are looked up on these URLs too, so there must be one to start from: an npub
    // alone carries no hint and needs a URL beside it.
    if (urls.empty())
        return usage_error(command, "no relay: give a URL, or texts with relay hints");

    nostr::json filters{cJSON_CreateArray()};
    if (!filters) return exit_error;
    if (has_filter_options(*parsed)) {
        nostr::json_ptr given = filters_of(*parsed, error);
        if (!given) return usage_error(command, error.empty() ? "out of memory" : error);
        // Moves the filters from one array to the other. Taking item 0 shifts the rest down, so
        // index 0 is right each time until the array is empty.
        while (cJSON *f = cJSON_DetachItemFromArray(given.get(), 0))
            cJSON_AddItemToArray(filters.get(), f);
    }
    // Copies, because the array owns its items and each text still needs its own filter for
    // mark_found and for the second round.
    for (const wanted &w : texts)
        cJSON_AddItemToArray(filters.get(), cJSON_Duplicate(w.filter.get(), 1));
    int status = exit_ok;
    // When there is no value, status holds the exit code that timeout_seconds chose.
    const auto timeout = timeout_seconds(command, *parsed, status);
    if (!timeout) return status;
    std::optional<nostr::signer> key;
    if (!auth_key(command, *parsed, key)) return exit_error;
    nostr::client_options options;
    // Points into key, which therefore has to live as long as options are in use, through both
    // rounds.
    options.auth = key ? &*key : nullptr;
    const std::chrono::seconds wait(*timeout);

    relay_reports reports(command);
    gathered got;
    gather(urls, filters.get(), wait, options, reports, got);
    mark_found(texts, got.events);

    // What the first relays lack, from the write relays of its authors.
    std::vector<std::string> authors;
    // Collects each author once, however many of their events are missing. A missing text without
    // an author, such as a note, gets no second round.
    for (const wanted &w : texts)
        if (!w.found && w.author &&
            std::find(authors.begin(), authors.end(), *w.author) == authors.end())
            authors.push_back(*w.author);
    if (!authors.empty()) {
        const nostr::outbox::relay_lists lists =
            nostr::outbox::find_relay_lists(urls, authors, wait, options);
        std::vector<std::string> more;
        nostr::json missing{cJSON_CreateArray()};
        if (!missing) return exit_error;
        for (const wanted &w : texts) {
            if (w.found || !w.author) continue;
            cJSON_AddItemToArray(missing.get(), cJSON_Duplicate(w.filter.get(), 1));
            // Relays asked in the first round are left out, and so is one that an earlier author
            // already brought in. For two missing texts of one author, the second adds a filter
            // but no relay. Each relay in more is then asked for all the missing filters, not just
            // those of its own author.
            for (const std::string &u : nostr::outbox::write_relays(lists, *w.author))
                if (asked.insert(u).second) more.push_back(u);
        }
        if (!more.empty()) {
            gather(more, missing.get(), wait, options, reports, got);
            mark_found(texts, got.events);
        }
    }
    reports.finish();

    // Printing comes before the check for answers, so events from relays that never sent EOSE are
    // still output, even though the exit status is then an error.
    for (const nostr::event *e : newest_of(got.events)) {
        const nostr::json_text line = e->print_unformatted();
        if (!line || !print_out("%s\n", line.c_str())) return exit_error;
    }
    if (!got.answered) {
        print_error(command, "no relay answered");
        return exit_error;
    }
    // Only the texts count towards the status. Filter options that match nothing leave it at
    // success.
    for (const wanted &w : texts)
        if (!w.found) {
            print_error(command, "not found: " + terminal_text(w.text));
            status = exit_invalid;
        }
    return status;
}

} // namespace nostr_tool
