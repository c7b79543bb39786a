// nostr relay export, import, stats and compact: the operator's work on a
// relay's store, through the library's store functions.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/nostr.h"
#include "output.hpp"
#include "progress.hpp"

namespace nostr_tool {

namespace {

using store_ptr = std::unique_ptr<nostr_relay_store, decltype(&nostr_relay_store_close)>;

// Opens the store of --db, after a line on standard error when it cannot be.
store_ptr open_store(std::string_view command, const parsed_args &args, int &status) {
    // An empty pointer that still carries its deleter, which this type needs as its deleter is a
    // plain function pointer. On each failure the message is already printed and status is set, so
    // callers just return status; on success status is left alone.
    store_ptr none(nullptr, &nostr_relay_store_close);
    const auto db = args.value("db");
    if (!db) {
        status = usage_error(command, "--db DIR is needed");
        return none;
    }
    if (!args.positionals.empty()) {
        status = usage_error(command, "unexpected argument");
        return none;
    }
    const std::string dir(*db);
    nostr_relay_store *s = nullptr;
    if (nostr_relay_store_open(dir.c_str(), 0, &s) != NOSTR_SUCCESS) {
        // The store's own message is preferred; the directory is named only when it gives none.
        const std::string why = nostr_relay_store_error();
        print_error(command, why.empty() ? "cannot open the store in " + dir : why);
        status = exit_error;
        return none;
    }
    return store_ptr(s, &nostr_relay_store_close);
}

// ---- relay export ----

constexpr char export_help[] = R"(Usage: nostr relay export --db DIR [FILTER OPTIONS] > EVENTS

Prints every event stored in DIR that matches the filter, one JSON text a
line, byte for byte as stored, in the order they were stored (oldest first),
so that "nostr relay import" into an empty store gives the same events.
DIR may be a PostgreSQL database's postgresql:// URI instead (as for "nostr
relay serve"): an export of one store imported into the other moves a relay
between LMDB and PostgreSQL.

  --kind K        (repeatable) kinds
  --author PK     (repeatable) authors, hex or npub
  --id ID         (repeatable) event IDs, hex or note
  --tag X=V       (repeatable) events with a tag X (one letter) whose value is V
  --since T, --until T   created_at bounds, seconds since the epoch
)";

constexpr option_def export_options[] = {{"db", true},   {"kind", true}, {"author", true},
                                         {"id", true},   {"tag", true},  {"since", true},
                                         {"until", true}};

int run_export(std::span<char *const> args) {
    const std::string_view command = "relay export";
    std::string error;
    const auto parsed = parse_args(args, export_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(export_help);
        return exit_ok;
    }
    auto filter = filter_of(*parsed, error);
    // An empty filter with no message in error is taken to mean that memory ran out.
    if (!filter) return usage_error(command, error.empty() ? "out of memory" : error);
    int status = exit_ok;
    const store_ptr store = open_store(command, *parsed, status);
    if (!store) return status;
    // The store takes the filter as JSON text, so the tree is printed back. cJSON allocated that
    // text, hence cJSON_free as its deleter.
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(filter.get()),
                                                            &cJSON_free);
    if (!text) return exit_error;
    // The callback captures nothing, so it can be passed as a C function pointer and needs no
    // context. It writes the event and its newline as they come, without gathering them in memory,
    // and returns nonzero when either write fails.
    const int rc = nostr_relay_store_export(
        store.get(), text.get(),
        [](const char *event, size_t length, void *) -> int {
            return write_out(std::string_view(event, length)) && write_out("\n") ? 0 : 1;
        },
        nullptr);
    // Tested before rc, so that an output that was closed or is full is not reported as a store
    // that cannot be read.
    if (output_failed()) return exit_error;
    if (rc != NOSTR_SUCCESS) {
        print_error(command, "cannot read the store");
        return exit_error;
    }
    return exit_ok;
}

// ---- relay import ----

constexpr char import_help[] = R"(Usage: nostr relay import --db DIR [--json] [--search] < EVENTS

Stores each event of standard input (JSON lines, one event a line) in the
store in DIR as the relay would: each is validated (ID, signature, the text
rules), ephemeral and AUTH events and expired ones (NIP-40) are refused, a
replaceable or addressable event replaces older versions of its address,
deletion requests (NIP-09) delete and keep out what they name. Protected
events (NIP-70) are taken. Texts are stored as given. Lines are stored in
groups of up to 1000, each group committed to the disk in one transaction.

The NIP-50 search index a relay run with --search keeps in DIR/search.sqlite
is kept up to date: what is stored joins it, what is replaced or deleted
leaves it. --search makes the index when there is none yet.

At the end a summary line goes to standard error:
  imported N events: S stored, D duplicate, O older, X deleted, I invalid, E expired, U not stored
or with --json to standard output as {"stored":S,...,"invalid":I,...}.
When standard input is a file and standard error a terminal, a progress bar
is shown meanwhile. Each invalid line is named on standard error (line number
and reason). Exit status: 0 when every event was stored or already there
(duplicate or older), 1 when some line was refused, 2 when the store failed.
)";

constexpr option_def import_options[] = {{"db", true}, {"json", false}, {"search", false}};

int run_import(std::span<char *const> args) {
    const std::string_view command = "relay import";
    std::string error;
    const auto parsed = parse_args(args, import_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(import_help);
        return exit_ok;
    }
    int status = exit_ok;
    const store_ptr store = open_store(command, *parsed, status);
    if (!store) return status;
    const std::string search_path = std::string(*parsed->value("db")) + "/search.sqlite";
    struct stat index {};
    // The index is opened when --search asks for it or when its file is already there, so that an
    // existing index does not fall behind the store. Only --search passes 1. With neither, the
    // import runs without an index.
    if ((parsed->has("search") || ::stat(search_path.c_str(), &index) == 0) &&
        nostr_relay_store_index_search(store.get(), parsed->has("search") ? 1 : 0) !=
            NOSTR_SUCCESS) {
        print_error(command, "cannot open the search index " + search_path);
        return exit_error;
    }
    struct stat in {};
    // Only a regular file has a size known in advance; for a pipe or a terminal the total is 0.
    const std::uint64_t total =
        ::fstat(0, &in) == 0 && S_ISREG(in.st_mode) ? static_cast<std::uint64_t>(in.st_size) : 0;
    progress_bar bar(total);
    // The order must follow the NOSTR_RELAY_IMPORT_ values, because an outcome is used as the
    // index into counts and the same index picks the name here. The names are also the keys of the
    // JSON summary.
    static constexpr const char *names[] = {"stored",  "duplicate", "older",     "deleted",
                                            "invalid", "expired",   "not_stored"};
    std::uint64_t counts[7] = {};
    std::uint64_t number = 0, done = 0, events = 0;
    // Lines go to the store in groups, one commit and one sync for each.
    constexpr std::size_t group_lines = 1000, group_bytes = 4 << 20;
    // lines and numbers grow and are cleared together: numbers[i] is the input line that lines[i]
    // came from. bytes is the sum of the lengths in lines.
    std::vector<std::string> lines;
    std::vector<std::uint64_t> numbers;
    std::size_t bytes = 0;
    bool store_failed = false;
    // Sends the gathered lines to the store in one call, then sorts the outcomes into counts,
    // messages and the exit status, and empties the group. It does nothing for an empty group, so
    // the call after the loop is harmless when the last group was just sent.
    auto flush = [&] {
        if (lines.empty()) return;
        // These pointers lead into lines, which must not change until the store call is over.
        std::vector<const char *> texts;
        std::vector<size_t> lengths;
        for (const std::string &l : lines) {
            texts.push_back(l.data());
            lengths.push_back(l.size());
        }
        std::vector<int> outcomes(lines.size()), codes(lines.size());
        const int rc = nostr_relay_store_import_many(store.get(), texts.data(), lengths.data(),
                                                     lines.size(), outcomes.data(), codes.data());
        // An I/O failure goes on to the loop below, where the outcome of each line tells which
        // ones failed. Any other error ends the import here, before outcomes is read.
        if (rc != NOSTR_SUCCESS && rc != NOSTR_ERROR_IO_FAILED) {
            bar.clear();
            print_error(command, "out of memory");
            store_failed = true;
            return;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string at = "line " + std::to_string(numbers[i]) + ": ";
            ++events;
            // Dealt with before the outcome is used as an index, since counts has no place for a
            // failed line. The loop goes on, so the other lines of the group are still counted and
            // reported.
            if (outcomes[i] == NOSTR_RELAY_IMPORT_FAILED) {
                bar.clear();
                print_error(command, at + "the store refused it");
                store_failed = true;
                continue;
            }
            ++counts[outcomes[i]];
            if (outcomes[i] == NOSTR_RELAY_IMPORT_INVALID) {
                // The bar is cleared before each message, so that the two do not share a line on
                // the terminal.
                bar.clear();
                print_error(command, at + nostr_strerror(codes[i]));
            }
            // Duplicate and older events are no failure, as the store already has them or
            // something newer. Any other outcome sets the status, which is never set back, so one
            // refused line is enough.
            if (outcomes[i] != NOSTR_RELAY_IMPORT_STORED &&
                outcomes[i] != NOSTR_RELAY_IMPORT_DUPLICATE &&
                outcomes[i] != NOSTR_RELAY_IMPORT_OLDER)
                status = exit_invalid;
        }
        lines.clear();
        numbers.clear();
        bytes = 0;
        bar.update(done, events);
    };
    std::string line;
    // store_failed is tested first, so no further line is taken from the input once the store has
    // failed.
    while (!store_failed && std::getline(std::cin, line)) {
        ++number;
        // The 1 is for the newline that getline drops. When the last line has none, done ends one
        // byte above the size of the file.
        done += line.size() + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // The length has to be added before the line is moved into the vector, which leaves its
        // contents unspecified.
        bytes += line.size();
        lines.push_back(std::move(line));
        numbers.push_back(number);
        // Tested after the line is added, so a group can pass 4 MiB (4,194,304 bytes) by part of
        // its last line. The byte limit keeps long events from piling up in memory until 1000 are
        // gathered.
        if (lines.size() >= group_lines || bytes >= group_bytes) flush();
    }
    // Sends the rest: of 2500 short lines, two groups of 1000 went in the loop and 500 are left
    // for this call.
    if (!store_failed) flush();
    bar.clear();
    // After a store failure no summary is printed, as the counts would not cover the whole input.
    if (store_failed) return exit_error;
    if (parsed->has(json_option)) {
        json_object out;
        for (int i = 0; i < 7; ++i)
            out.unsigned_number(names[i], counts[i]);
        if (!write_out(out.line())) return exit_error;
    } else {
        std::string summary = "imported " + std::to_string(events) + " events:";
        // Names all seven outcomes, also those at zero: two new events and a known one give
        // "imported 3 events: 2 stored, 1 duplicate, 0 older" and so on.
        for (int i = 0; i < 7; ++i) {
            std::string name = names[i];
            if (name == "not_stored") name = "not stored";
            summary += (i == 0 ? " " : ", ") + std::to_string(counts[i]) + " " + name;
        }
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    return status;
}

// ---- relay stats ----

constexpr char stats_help[] = R"(Usage: nostr relay stats --db DIR [--json]

Prints the figures of the store in DIR: events by kind, the size of its file
on disk and of the pages in use, and for each of its databases (the event
texts, their records, each index) the entries and pages LMDB counts
(mdb_stat). With --json, one JSON object:
  {"events":N,"kinds":{"1":N,...},"file_bytes":N,"used_bytes":N,"page_bytes":N,
   "databases":{"events":{"entries":N,"depth":N,"branch_pages":N,
   "leaf_pages":N,"overflow_pages":N,"bytes":N},...}}
For a PostgreSQL --db (a postgresql:// URI): the events by kind and the bytes
of the relay's tables with their indexes ({"events":N,"kinds":{...},
"database_bytes":N}).
)";

constexpr option_def stats_options[] = {{"db", true}, {"json", false}};

// cJSON keeps numbers as doubles, so the figures are printed with %.0f; they are exact up to 2^53.
// A name that is absent gives NaN, not 0.
double number_of(const cJSON *object, const char *name) {
    return cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(object, name));
}

int run_stats(std::span<char *const> args) {
    const std::string_view command = "relay stats";
    std::string error;
    const auto parsed = parse_args(args, stats_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(stats_help);
        return exit_ok;
    }
    int status = exit_ok;
    const store_ptr store = open_store(command, *parsed, status);
    if (!store) return status;
    char *text = nullptr;
    if (nostr_relay_store_stats(store.get(), &text) != NOSTR_SUCCESS) {
        print_error(command, "cannot read the store");
        return exit_error;
    }
    // The library allocated the text and has its own function to free it. Owned from here on, it
    // is freed on each return below.
    const std::unique_ptr<char, decltype(&nostr_relay_store_free)> owned(text,
                                                                         &nostr_relay_store_free);
    // The JSON is passed on as the library made it, without being parsed, so new fields in it
    // would show up unchanged.
    if (parsed->has(json_option)) return write_out(std::string(text) + "\n") ? exit_ok : exit_error;
    const nostr::json_ptr stats(cJSON_Parse(text));
    if (!stats) return exit_error;
    print_out("events: %.0f\n", number_of(stats.get(), "events"));
    const cJSON *kind = nullptr;
    // kinds is an object, not an array, but the macro walks the members of both; the kind is the
    // member's key and the count its value.
    cJSON_ArrayForEach(kind, cJSON_GetObjectItemCaseSensitive(stats.get(), "kinds"))
        print_out("  kind %s: %.0f\n", kind->string, kind->valuedouble);
    // database_bytes is what tells the PostgreSQL figures from the LMDB ones. They have no file,
    // pages or databases to print, so the command ends here.
    if (const cJSON *bytes = cJSON_GetObjectItemCaseSensitive(stats.get(), "database_bytes")) {
        print_out("database: %.0f bytes in the relay's tables and indexes\n",
                  cJSON_GetNumberValue(bytes));
        return exit_ok;
    }
    print_out("file: %.0f bytes on disk, %.0f bytes in use (pages of %.0f bytes)\n",
              number_of(stats.get(), "file_bytes"), number_of(stats.get(), "used_bytes"),
              number_of(stats.get(), "page_bytes"));
    // The widths match those of the rows printed below, so a change to one needs the same change
    // in the other.
    print_out("%-14s %10s %6s %10s\n", "database", "entries", "depth", "bytes");
    const cJSON *db = nullptr;
    cJSON_ArrayForEach(db, cJSON_GetObjectItemCaseSensitive(stats.get(), "databases"))
        print_out("%-14s %10.0f %6.0f %10.0f\n", db->string, number_of(db, "entries"),
                  number_of(db, "depth"), number_of(db, "bytes"));
    return exit_ok;
}

// ---- relay compact ----

constexpr char compact_help[] = R"(Usage: nostr relay compact --db DIR --out DIR2

Writes a compacted copy of the store in DIR into DIR2 (LMDB's copy that
leaves free pages out, renumbering the rest), which must not exist or be an
empty directory. The relay may keep running on DIR meanwhile; to use the copy,
stop the relay and put DIR2 in DIR's place.
)";

constexpr option_def compact_options[] = {{"db", true}, {"out", true}};

int run_compact(std::span<char *const> args) {
    const std::string_view command = "relay compact";
    std::string error;
    const auto parsed = parse_args(args, compact_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(compact_help);
        return exit_ok;
    }
    const auto out = parsed->value("out");
    if (!out) return usage_error(command, "--out DIR is needed");
    const std::string dir(*out);
    struct stat st {};
    // Refuses only a path that exists and is no directory; one that does not exist passes. Whether
    // a directory is empty comes out later, from the copy itself.
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return usage_error(command, "--out names something that is not a directory");
    int status = exit_ok;
    // Looked at before the store is opened, so no connection is made to a database that cannot be
    // copied this way. A missing --db falls through to open_store, which reports it.
    if (const auto db = parsed->value("db");
        db && (db->starts_with("postgresql://") || db->starts_with("postgres://"))) {
        print_error(command, "a PostgreSQL database compacts itself (VACUUM); nothing to copy");
        return exit_error;
    }
    const store_ptr store = open_store(command, *parsed, status);
    if (!store) return status;
    const int rc = nostr_relay_store_compact(store.get(), dir.c_str());
    // Invalid input is taken to mean that the target directory has something in it, the one cause
    // the user can put right by choosing another.
    if (rc == NOSTR_ERROR_INVALID_INPUT) {
        print_error(command, dir + " is not empty");
        return exit_error;
    }
    if (rc != NOSTR_SUCCESS) {
        print_error(command, "cannot copy the store to " + dir);
        return exit_error;
    }
    return exit_ok;
}

} // namespace

// Returns the exit status of the command, or -1 when the name is none of these four; the caller
// must not use that as an exit status.
int run_relay_store(std::string_view name, std::span<char *const> args) {
    if (name == "export") return run_export(args);
    if (name == "import") return run_import(args);
    if (name == "stats") return run_stats(args);
    if (name == "compact") return run_compact(args);
    return -1;
}

} // namespace nostr_tool
