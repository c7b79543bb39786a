// nostr sync: a local store reconciled with relays by NIP-77 (nostr_sync_progress).
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/core.hpp"
#include "nostr/nostr.h"
#include "output.hpp"
#include "progress.hpp"

namespace nostr_tool {

namespace {

constexpr char sync_help[] =
    R"(Usage: nostr sync URL... --db DIR [FILTER OPTIONS] [--down | --up | --both] [--json]

Reconciles the events of the local store DIR (the format of nostr relay serve,
created when missing) that match the filter with each relay's by NIP-77
negentropy, then downloads what the store lacks (REQ by ids; each event
validated before it is stored) and uploads what the relay lacks (EVENT).
Prints one line per relay: what each side lacked, what was downloaded,
uploaded and refused; with --json, one JSON object per relay. At a terminal,
a bar on standard error shows the events moved so far.

  --down          only download; --up only upload; --both (the default) both
  --kind K, --author PK, --id ID, --tag X=V, --since T, --until T
                  the filter, as for nostr req
  --timeout S     seconds to wait for each answer of a relay (default 10)
  --json          the summaries as JSON lines

Exit status: 0 when every relay was synced; 2 when one could not be reached,
does not support NIP-77 (one line says so), or failed on the way.
)";

// The second value says whether the option takes an argument; those with false are only asked
// about with has().
constexpr option_def sync_options[] = {
    {"db", true},    {"kind", true},  {"author", true}, {"id", true},    {"tag", true},
    {"since", true}, {"until", true}, {"limit", true},  {"down", false}, {"up", false},
    {"both", false}, {"json", false}, {"timeout", true}};

// Gives one complete line, newline included. `have` counts events the store has and the relay
// lacks, `need` the reverse: with have 3 and need 5 the text reads "the relay lacked 3, the store
// lacked 5". In JSON only the URL goes through string escaping, as the other values are plain
// numbers.
std::string summary_line(std::string_view url, const nostr_sync_summary &s, bool json) {
    if (json) {
        std::string out = "{\"relay\":";
        append_json_string(out, url);
        out += ",\"have\":" + std::to_string(s.have) + ",\"need\":" + std::to_string(s.need) +
               ",\"downloaded\":" + std::to_string(s.downloaded) +
               ",\"uploaded\":" + std::to_string(s.uploaded) +
               ",\"rejected\":" + std::to_string(s.rejected) +
               ",\"rounds\":" + std::to_string(s.rounds) + "}\n";
        return out;
    }
    return std::string(url) + ": the relay lacked " + std::to_string(s.have) +
           ", the store lacked " + std::to_string(s.need) + "; downloaded " +
           std::to_string(s.downloaded) + ", uploaded " + std::to_string(s.uploaded) +
           ", refused " + std::to_string(s.rejected) + " (" + std::to_string(s.rounds) +
           " rounds)\n";
}

// The bar, once the reconciliation tells how many events are to move.
struct sync_progress {
    unsigned directions;
    // Empty until the reconciliation is reported; calls before that draw nothing.
    std::unique_ptr<progress_bar> bar;

    // Static so that it can be passed as a plain callback; self is the sync_progress that run_sync
    // keeps on its stack for the length of one relay's sync.
    static void report(int phase, const nostr_sync_summary *s, void *self) {
        auto &p = *static_cast<sync_progress *>(self);
        if (phase == NOSTR_SYNC_PHASE_RECONCILED) {
            // Only the chosen directions count towards the total: with need 5 and have 3 it is 8
            // for both, 5 for --down and 3 for --up.
            const std::size_t total = ((p.directions & NOSTR_SYNC_DOWN) != 0 ? s->need : 0) +
                                      ((p.directions & NOSTR_SYNC_UP) != 0 ? s->have : 0);
            p.bar = std::make_unique<progress_bar>(total);
        }
        if (p.bar) {
            // Refused events count as done too, or the bar would stop short: 4 downloaded, 3
            // uploaded and 1 refused make 8.
            const std::uint64_t done = s->downloaded + s->uploaded + s->rejected;
            p.bar->update(done, done);
        }
    }
};

} // namespace

// Checks every option and builds the filter before the first relay is contacted, so a usage error
// never leaves a sync half done. After that each relay is handled in the order given, against the
// same store and filter.
int run_sync(std::span<char *const> args) {
    const std::string_view command = "sync";
    std::string error;
    const auto parsed = parse_args(args, sync_options, error);
    if (!parsed) return usage_error(command, error);
    // Comes before the checks for needed arguments, so help can be asked for without --db or a
    // URL.
    if (parsed->help) {
        write_out(sync_help);
        return exit_ok;
    }
    const auto db = parsed->value("db");
    if (!db) return usage_error(command, "--db DIR is needed");
    if (parsed->positionals.empty()) return usage_error(command, "no relay URL given");
    // Each has() adds 0 or 1. --down with --up gives 2 and is refused rather than read as --both.
    const int ways = parsed->has("down") + parsed->has("up") + parsed->has("both");
    if (ways > 1) return usage_error(command, "give one of --down, --up and --both");
    unsigned directions = NOSTR_SYNC_DOWN | NOSTR_SYNC_UP;
    if (parsed->has("down")) directions = NOSTR_SYNC_DOWN;
    if (parsed->has("up")) directions = NOSTR_SYNC_UP;
    int timeout_s = 10;
    if (const auto v = parsed->value("timeout")) {
        // The upper bound also keeps the later conversion to milliseconds within an int: 86400 *
        // 1000 is 86,400,000.
        const auto n = parse_integer(*v, 1, 86400);
        if (!n) return usage_error(command, "--timeout needs seconds from 1 to 86400");
        timeout_s = static_cast<int>(*n);
    }
    const auto filter = req_filter_of(*parsed, error);
    // An empty error here stands for a failed allocation, so the message is filled in.
    if (!filter) return usage_error(command, error.empty() ? "out of memory" : error);
    // Printed once and shared by all relays; it must outlive the loop, which passes its c_str() to
    // each sync.
    const nostr::json_text filter_text(cJSON_PrintUnformatted(filter.get()));
    if (!filter_text) return usage_error(command, "out of memory");
    const std::string dir(*db);
    const bool json = parsed->has("json");
    int status = exit_ok;
    for (const std::string_view url : parsed->positionals) {
        // A string_view need not end in a NUL, and the library call takes a C string.
        const std::string u(url);
        // The summary and the bar start afresh for each relay, so counts do not carry over.
        nostr_sync_summary s{};
        sync_progress shown{directions, nullptr};
        const int rc = nostr_sync_progress(u.c_str(), dir.c_str(), filter_text.c_str(), directions,
                                           timeout_s * 1000, &sync_progress::report, &shown, &s);
        // The bar goes away before anything is printed about this relay, so that its last state
        // and the result line do not mix.
        shown.bar.reset();
        if (rc == NOSTR_SUCCESS) {
            write_out(summary_line(url, s, json));
            continue;
        }
        // Remembered to the end: a later relay that succeeds does not turn the exit status back to
        // exit_ok.
        status = exit_error;
        // Lack of NIP-77 gets its own wording; for other failures the reason in the summary is
        // preferred, and the general text of the code is used when that is empty.
        if (rc == NOSTR_ERROR_NEGENTROPY_UNSUPPORTED)
            print_error(command, u + " does not support NIP-77 (negentropy)");
        else
            print_error(command, u + ": " + (s.reason[0] != '\0' ? s.reason : nostr_strerror(rc)));
        // Other failures let the loop go on to the next relay; this code ends it, so the remaining
        // URLs are neither tried nor reported.
        if (rc == NOSTR_ERROR_IO_FAILED) break;
    }
    return status;
}

} // namespace nostr_tool
