// --outbox for nostr req and nostr publish: the relays of the outbox model
// (NIP-65), found on the relays of the command line.
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "key_args.hpp"
#include "nostr/outbox.hpp"

namespace nostr_tool {

namespace {

// Works out which relays to read from or publish to from people's NIP-65 relay lists, using the
// command line's relays only to find those lists. Both entry points look the lists up, report the
// relays that failed, and then choose from what was found. The relays given are used again as a
// fallback when the lists name none.
std::string hex_of(const bytes32 &b) {
    return nostr::to_hex(b);
}

// A relay that fails here does not stop the command; the choice goes on with the lists that the
// others returned.
void report_failures(std::string_view command, const nostr::outbox::relay_lists &lists) {
    for (const auto &[url, why] : lists.failed)
        print_error(command, url + ": no relay lists from it (" + why.message() + ")");
}

} // namespace

// urls goes in as the relays to ask for lists and comes out as the relays to read from. On false
// it is unchanged and the usage error has been reported.
bool outbox_read_relays(std::string_view command, const parsed_args &args,
                        const nostr::client_options &options, std::chrono::milliseconds timeout,
                        std::vector<std::string> &urls) {
    std::vector<std::string> authors;
    for (const std::string_view v : args.values("author"))
        if (const auto pk = parse_public_key(v)) authors.push_back(hex_of(*pk));
    if (authors.empty()) {
        usage_error(command, "--outbox needs --author");
        return false;
    }
    // A copy, because urls is emptied and rebuilt below while the relays given may still be needed
    // as the fallback.
    const std::vector<std::string> discovery = urls;
    const auto lists = nostr::outbox::find_relay_lists(discovery, authors, timeout, options);
    report_failures(command, lists);
    urls.clear();
    std::set<std::string> seen;
    bool fallback = false;
    for (const std::string &a : authors) {
        const std::vector<std::string> mine = nostr::outbox::write_relays(lists, a);
        if (mine.empty()) {
            print_error(command,
                        "outbox: no write relays known for " + a + "; asking the relays given");
            fallback = true;
        }
        // Keeps the first place of each URL: if one author writes to r1 and r2 and the next to r2
        // and r3, the result is r1, r2, r3. Only identical text counts as a repeat.
        for (const std::string &u : mine)
            if (seen.insert(u).second) urls.push_back(u);
    }
    // Runs after all the authors, so the relays given come last and are added once, however many
    // authors had no list.
    if (fallback)
        for (const std::string &u : discovery)
            if (seen.insert(u).second) urls.push_back(u);
    return true;
}

std::vector<std::string> outbox_publish_relays(std::string_view command, const cJSON *event,
                                               const std::vector<std::string> &discovery,
                                               const nostr::client_options &options,
                                               std::chrono::milliseconds timeout) {
    // The event object owns its JSON, so it gets a deep copy and the caller keeps its own.
    nostr::event e{nostr::json{cJSON_Duplicate(event, 1)}};
    const auto lists =
        nostr::outbox::find_relay_lists(discovery, nostr::outbox::people_of(e), timeout, options);
    report_failures(command, lists);
    std::vector<std::string> targets = nostr::outbox::publish_targets(lists, e);
    if (targets.empty()) {
        print_error(command, "outbox: no relay lists found; sending to the relays given");
        targets = discovery;
    }
    return targets;
}

} // namespace nostr_tool
