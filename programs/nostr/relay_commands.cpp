// nostr relay serve, nostr req, nostr publish: a local relay, and reading from
// and writing to relays over WebSocket.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "key_args.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "nostr/relay_client.hpp"
#include "output.hpp"
#include "relay_args.hpp"
#include "relay_config.hpp"
#include "relay_reports.hpp"
#include "relay_serve_options.hpp"
#include "relay_url.hpp"
#include "secret.hpp"
#include "terminal_text.hpp"
#include "time_arg.hpp"

namespace nostr_tool {

namespace {

// Two lowercase digits a byte, high half first: 0xaf gives 10 and 15, so "af". The loop variable
// is unsigned because a negative char would index before the table.
std::string hex_of(const bytes32 &b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// ---- relay serve ----

constexpr char relay_help[] = R"(Usage: nostr relay serve --db DIR [--listen HOST:PORT] [LIMITS]
       nostr relay serve --config FILE [OPTIONS] [--print-config]

Runs a relay that keeps its events in DIR (an LMDB store, created when
missing), listening on HOST:PORT (default 127.0.0.1:7447; port 0 picks a free
one). Prints "listening on ws://HOST:PORT" once it accepts connections and
runs until SIGINT or SIGTERM. SIGHUP reads the arguments and --config FILE
again and applies the limits, lists, texts and admin keys (the rest needs a
restart; docs/relay-operators.md lists which).

--db may instead name a PostgreSQL database by its libpq URI
(postgresql://USER@HOST:PORT/DB, or postgresql:///DB?host=/socket/dir), whose
tables are made on first use. Several relays may run on one database: each
one's live subscriptions get the events stored through any of them. The
password comes from a passfile (PGPASSFILE, or passfile= in the URI), never
from the command line.

  --db-read URI            with a PostgreSQL --db: a standby that REQ, COUNT
                           and NEG-OPEN read from (writes and live events
                           stay on --db)

  --max-message BYTES      larger messages are refused (131072)
  --max-subscriptions N    open subscriptions per connection (20)
  --max-filters N          filters per REQ (10)
  --max-limit N            events a filter of a REQ returns at most (500)
  --rate N                 EVENTs per second per connection (1000)
  --request-rate N         REQs, COUNTs and AUTHs per second per connection (50)
  --max-connections N      connections at one time (1024)
  --max-connections-per-ip N  connections at one time from one address (128)
  --map-size MIB           the store's LMDB map to start with (1024)
  --max-map-size MIB       the map doubles when full, up to this; past it
                           EVENTs are refused as "the store is full" (the
                           larger of 65536 and --map-size)
  --ping SECONDS           ping a connection after this long without a pong,
                           close it when none comes for as long again (30)
  --handshake-timeout SECONDS  to send the WebSocket upgrade once connected (10)
  --message-timeout SECONDS    to finish a message once begun (30)
  --idle-timeout SECONDS   close a connection with no subscription open that
                           sends nothing for this long (300)
  --neg-max-records N      records one NIP-77 NEG-OPEN may reconcile (1000000)
  --neg-idle SECONDS       a NEG session idle this long is closed (60)
  --auth-required          REQ, COUNT and EVENT need NIP-42 AUTH first
  --url URL                the URL clients know the relay by, which their AUTH
                           events must name (default ws://HOST:PORT)
  --plugin PROGRAM         a write policy: each valid event goes to PROGRAM's
                           standard input as a JSON line, and is stored or
                           refused as its answer line says (run by /bin/sh -c)
  --plugin-timeout MS      for the plugin's answer to an event (2000)
  --plugin-accepts-unanswered  accept what the plugin leaves unanswered (by
                           default such an event is refused with "error:")
  --max-tags N             tags per event (no limit)
  --max-future SECONDS     how far ahead of the clock created_at may be (no limit)
  --max-past SECONDS       how far behind it (no limit)
  --rate-per-ip N          EVENTs per second from one address (no limit)
  --rate-per-pubkey N      EVENTs per second by one author (no limit)
  --allow-pubkey PK        (repeatable) only these authors, hex or npub
  --deny-pubkey PK         (repeatable) never these authors
  --allow-kind N           (repeatable) only these kinds
  --deny-kind N            (repeatable) never these kinds
  --search                 index contents for NIP-50 search filters (in
                           DIR/search.sqlite); without it they are refused
  --name TEXT, --description TEXT, --icon URL
                           the NIP-11 document's (the management API's
                           changes take their place)
  --admin-pubkey PK        (repeatable) a key whose NIP-98 authorizations the
                           NIP-86 management API (HTTP POST to the relay's URL)
                           takes; without one the API answers 401
  --stream-from URL        (repeatable) keep a live subscription to this relay
                           and take what it sends as an EVENT from a client
  --sync-from URL          (repeatable) reconcile with this relay by NIP-77 at
                           the start, every --sync-every and after each
                           reconnection of a stream to it, fetching what this
                           relay lacks
  --sync-every SECONDS     between reconciliations (3600)
  --peer-filter JSON       a NIP-01 filter (without limit) of what is taken from
                           --stream-from and --sync-from relays (all events)

  --config FILE            options from a TOML file, one key per option named
                           as it without "--" (max-filters = 10, search = true,
                           allow-kind = [1, 7]); those given here replace its
  --print-config           print the options in effect as TOML, and exit

Every connection gets an AUTH challenge when it opens. Lost connections to
other relays are made again after waits from 1 s doubling up to 30 s; an event
that came from a relay is not sent back to it when it names itself (--url) as
this relay names it.
)";

// The flag says whether an option takes a value. Parsing the arguments, merging the configuration
// file and printing it as TOML all work from this one table, so an option missing here is unknown
// to all three.
constexpr option_def relay_options[] = {{"config", true},
                                        {"print-config", false},
                                        {"db", true},
                                        {"db-read", true},
                                        {"listen", true},
                                        {"max-message", true},
                                        {"max-subscriptions", true},
                                        {"max-filters", true},
                                        {"max-limit", true},
                                        {"rate", true},
                                        {"request-rate", true},
                                        {"max-connections", true},
                                        {"max-connections-per-ip", true},
                                        {"map-size", true},
                                        {"max-map-size", true},
                                        {"ping", true},
                                        {"handshake-timeout", true},
                                        {"message-timeout", true},
                                        {"idle-timeout", true},
                                        {"neg-max-records", true},
                                        {"neg-idle", true},
                                        {"auth-required", false},
                                        {"url", true},
                                        {"plugin", true},
                                        {"plugin-timeout", true},
                                        {"plugin-accepts-unanswered", false},
                                        {"search", false},
                                        {"max-tags", true},
                                        {"max-future", true},
                                        {"max-past", true},
                                        {"rate-per-ip", true},
                                        {"rate-per-pubkey", true},
                                        {"allow-pubkey", true},
                                        {"deny-pubkey", true},
                                        {"allow-kind", true},
                                        {"deny-kind", true},
                                        {"name", true},
                                        {"description", true},
                                        {"icon", true},
                                        {"admin-pubkey", true},
                                        {"stream-from", true},
                                        {"sync-from", true},
                                        {"sync-every", true},
                                        {"peer-filter", true}};

// SIGHUP: the arguments and the configuration file read again, and what can
// change live applied; on a fault the relay goes on as it was.
void reload_relay(std::string_view command, std::span<char *const> args, nostr_relay *relay) {
    // Starts from the same arguments as run_relay_serve and builds a complete new set of options
    // before the running relay is touched. Each fault returns before nostr_relay_reload, which is
    // what leaves the old settings in force.
    std::string error;
    auto parsed = parse_args(args, relay_options, error);
    config_options file;
    // A status of 0 or more means the command should end, which at start-up becomes the exit
    // status. Here it only cancels the reload.
    if (parsed && apply_relay_config(command, *parsed, relay_options, file) >= 0) {
        print_error(command, "not reloaded");
        return;
    }
    std::unique_ptr<relay_serve_options> settings;
    if (parsed) settings = relay_serve_options_of(*parsed, error);
    // Reached both when the arguments did not parse and when the options were refused, as settings
    // is null in either case and error holds the reason.
    if (!settings) {
        print_error(command, "not reloaded: " + terminal_text(error));
        return;
    }
    if (nostr_relay_reload(relay, &settings->options) != NOSTR_SUCCESS)
        print_error(command, "not reloaded: out of memory");
}

// Works in stages whose order matters: arguments, configuration file, checked options, then the
// process's limits and signal mask, and only then the relay. After the start this thread does
// nothing but wait for signals, until one other than SIGHUP ends the loop and the relay is
// stopped.
int run_relay_serve(std::span<char *const> args) {
    const std::string_view command = "relay serve";
    std::string error;
    auto parsed = parse_args(args, relay_options, error);
    if (!parsed) return usage_error(command, error);
    // Answered before the configuration file is read, so help is shown even when that file is
    // faulty.
    if (parsed->help) {
        write_out(relay_help);
        return exit_ok;
    }
    config_options file;
    // A negative status means go on; anything else is the exit status of a command that is already
    // finished.
    if (const int status = apply_relay_config(command, *parsed, relay_options, file); status >= 0)
        return status;
    if (!parsed->positionals.empty()) return usage_error(command, "unexpected argument");
    const std::unique_ptr<relay_serve_options> settings = relay_serve_options_of(*parsed, error);
    if (!settings) return usage_error(command, error);
    // These are references into settings, which therefore has to live until the relay is stopped.
    const nostr_relay_options &options = settings->options;
    const std::string &dir = settings->dir, &host = settings->host;
    const long port = settings->port;

    // Comes after the options were checked, so a configuration that would be refused at start-up
    // is refused here too, and before anything is opened or listened on.
    if (parsed->has("print-config"))
        return write_out(relay_config_toml(*parsed, relay_options)) ? exit_ok : exit_error;

    // A connection is a descriptor: take as many as the system allows.
    rlimit files{};
    // Raises the soft limit to the hard one, which needs no privilege: with 1024 and 4096, up to
    // 4096 descriptors become available. A failure is ignored, and the relay then runs under the
    // limit it was given.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // The relay's thread inherits the mask, so the signals come only to sigwait.
    sigset_t signals;
    // SIGHUP has to be blocked too, since its default action ends the process. A signal that
    // arrives while the relay is still starting stays pending and is taken by the first sigwait.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    nostr_relay *relay = nullptr;
    const int rc = nostr_relay_start(&options, &relay);
    if (rc != NOSTR_SUCCESS) {
        // Only NOSTR_ERROR_IO_FAILED is put down to the store, with the store's own reason when
        // there is one. Every other code is reported as a failure to listen on the host and port
        // asked for.
        const std::string why = nostr_relay_store_error();
        print_error(command, rc != NOSTR_ERROR_IO_FAILED ? std::string("cannot listen on ") + host +
                                                               ":" + std::to_string(port)
                             : why.empty() ? "cannot open the store in " + dir
                                           : why);
        return exit_error;
    }
    // The port is asked of the relay and not taken from the options, because with --listen HOST:0
    // the system chooses it and this line is how the user learns it.
    print_out("listening on ws://%s:%d\n", host.c_str(), nostr_relay_port(relay));
    // Standard output to a pipe or file is fully buffered, so without the flush a script waiting
    // for this line would not see it while the relay runs.
    std::fflush(stdout);
    int received = 0;
    // Reloads run here one after another, never two at once. A SIGHUP that comes during a reload
    // stays pending and causes one more. SIGINT, SIGTERM or a failing sigwait ends the loop.
    while (sigwait(&signals, &received) == 0 && received == SIGHUP)
        reload_relay(command, args, relay);
    nostr_relay_stop(relay);
    return exit_ok;
}

// ---- req ----

constexpr char req_help[] =
    R"(Usage: nostr req [FILTER OPTIONS] [--stream] [--timeout SECONDS] [--sec-file PATH] URL...

Asks each relay for the events of the filters and prints them as JSON lines,
each event once however many relays send it, and only events that are valid
(ID and signature) and match the filter (others are named on standard error). Ends once every relay has sent EOSE, unless --stream,
which goes on printing new events until interrupted. A connection that fails
is made again, with waits from 250 ms doubling up to 4 s, and the filter sent
again (during --stream with since set to the newest event seen).

  --kind K        (repeatable) kinds
  --author PK     (repeatable) authors, hex or npub
  --id ID         (repeatable) event IDs, hex or note
  --tag X=V       (repeatable) events with a tag X (one letter) whose value is V
  --since T, --until T   created_at bounds: seconds since the epoch, a date
                  (2026-12-31, 2026-12-31T08:30, UTC), now, or an age (2h, 7d)
  --limit N       at most N events from each relay before EOSE
  --filter JSON   (repeatable) a raw NIP-01 filter, or an array of filters,
                  all sent in the one REQ ('-' reads it from standard input);
                  the options above make one more filter when given
  --timeout S     seconds to wait for EOSE (default 10)
  --sec-file PATH answer relays' AUTH challenges (NIP-42) with this key
  --outbox        the URLs are where to find the --author keys' relay lists
                  (NIP-65, kind 10002); the filter goes to their write relays

The key for AUTH comes from --sec-file or the environment variable
NOSTR_SECRET_KEY; with neither, challenges go unanswered. A relay that refuses
the REQ with "auth-required:" is asked once more after AUTH.
A relay's notices and reasons go to standard error with control characters
escaped; a line the same as the one before from that relay is counted, not
repeated, and past 20 lines a relay's further lines are only counted.
Exit status: 0 when every relay answered, 2 when one could not be reached,
closed the subscription, or did not send EOSE in time.
)";

// The names must match those looked up by filter_of, filters_of, auth_key and timeout_seconds,
// which read the parsed arguments by name. Only stream and outbox are plain flags.
constexpr option_def req_options[] = {{"kind", true},     {"author", true},  {"id", true},
                                      {"tag", true},      {"since", true},   {"until", true},
                                      {"limit", true},    {"stream", false}, {"timeout", true},
                                      {"sec-file", true}, {"outbox", false}, {"filter", true}};

} // namespace

// Turns the filter options into one filter object; --filter is handled by filters_of. Values of a
// repeated option share an array, so --kind 1 --kind 7 gives {"kinds":[1,7]}. Null with error
// still empty means that memory ran out, which run_req relies on for its message. With no options
// the object stays empty. A partly built filter is freed on every early return.
nostr::json_ptr filter_of(const parsed_args &args, std::string &error) {
    nostr::json_ptr filter(cJSON_CreateObject());
    if (!filter) return nullptr;
    auto list = [&](const char *name) {
        // Finds the array or makes it on first use, so a key appears in the filter only when an
        // option gave it a value. The lookup minds case because tag names do: "#e" and "#E" are
        // different conditions and must not share an array.
        cJSON *l = cJSON_GetObjectItemCaseSensitive(filter.get(), name);
        if (l == nullptr) l = cJSON_AddArrayToObject(filter.get(), name);
        return l;
    };
    for (const std::string_view v : args.values("kind")) {
        // Checked before the array is asked for, so a refused value adds nothing. Numbers this
        // small are exact in the double that cJSON stores.
        const auto k = parse_integer(v, 0, 65535);
        if (!k) {
            error = "--kind needs a number from 0 to 65535";
            return nullptr;
        }
        cJSON_AddItemToArray(list("kinds"), cJSON_CreateNumber(static_cast<double>(*k)));
    }
    for (const std::string_view v : args.values("author")) {
        // Both accepted forms end as the same bytes, which hex_of writes back as hex; an npub
        // never gets into the filter as such.
        const auto pk = parse_public_key(v);
        if (!pk) {
            error = "--author needs 64 hex digits or an npub";
            return nullptr;
        }
        cJSON_AddItemToArray(list("authors"), cJSON_CreateString(hex_of(*pk).c_str()));
    }
    for (const std::string_view v : args.values("id")) {
        // As with authors, a note is decoded first and the filter gets plain hex.
        const auto id = parse_event_id(v);
        if (!id) {
            error = "--id needs 64 hex digits or a note";
            return nullptr;
        }
        cJSON_AddItemToArray(list("ids"), cJSON_CreateString(hex_of(*id).c_str()));
    }
    for (const std::string_view v : args.values("tag")) {
        // Only the first '=' divides: "t=a=b" is tag t with the value "a=b", and "t=" has an empty
        // value.
        const std::size_t eq = v.find('=');
        // eq == 1 is tested first, which guarantees that v[0] exists. An empty argument, "=x" (eq
        // 0) and "ab=x" (eq 2) all fail there.
        const bool letter =
            eq == 1 && ((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z'));
        if (!letter) {
            error = "--tag needs X=VALUE with X one letter";
            return nullptr;
        }
        // The filter key is '#' and the letter, so t=nostr goes to "#t". The array is local, which
        // is enough because cJSON copies the key of an item it adds.
        const char name[] = {'#', v[0], '\0'};
        cJSON_AddItemToArray(list(name), cJSON_CreateString(std::string(v.substr(2)).c_str()));
    }
    for (const char *name : {"since", "until", "limit"}) {
        if (const auto v = args.value(name)) {
            // since and until go through parse_time, with the current time passed so that ages
            // such as 2h can be resolved. limit is a plain count, so 2h is refused there. Its
            // upper bound is far below 2^53, so the conversion to double loses nothing.
            const bool is_time = std::string_view(name) != "limit";
            const auto n = is_time ? parse_time(*v, std::time(nullptr), 0, max_time_argument)
                                   : parse_integer(*v, 0, 1'000'000'000'000LL);
            if (!n) {
                error = std::string("--") + name +
                        (is_time ? std::string(" needs ") + time_forms
                                 : " needs a non-negative number");
                return nullptr;
            }
            cJSON_AddNumberToObject(filter.get(), name, static_cast<double>(*n));
        }
    }
    // The values were checked one by one above; this judges the finished object by the library's
    // own rules before anyone sends it.
    if (nostr_filter_validate(filter.get()) != NOSTR_SUCCESS) {
        error = "the filter is not valid";
        return nullptr;
    }
    return filter;
}

namespace {

// Checks everything that can be wrong with the arguments before it connects anywhere, then prints
// updates from one subscription over all the relays until nothing more is due. A relay that fails
// does not stop the others; it only changes the exit status.
int run_req(std::span<char *const> args) {
    const std::string_view command = "req";
    std::string error;
    const auto parsed = parse_args(args, req_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(req_help);
        return exit_ok;
    }
    if (parsed->positionals.empty()) return usage_error(command, "no relay URL given");
    // The URLs are checked before the filters because --filter - reads standard input to its end:
    // a mistyped URL is then reported without waiting for that input.
    std::optional<std::vector<std::string>> typed_urls = relay_urls(parsed->positionals, error);
    if (!typed_urls) return usage_error(command, error);
    nostr::json_ptr filters = filters_of(*parsed, error);
    // filters_of leaves error empty when it ran out of memory, and that case gets its text here.
    if (!filters) return usage_error(command, error.empty() ? "out of memory" : error);
    int status = exit_ok;
    const auto timeout = timeout_seconds(command, *parsed, status);
    // timeout_seconds has already printed the usage error and set status.
    if (!timeout) return status;
    const auto timeout_s = static_cast<long>(*timeout);
    const bool stream = parsed->has("stream");

    std::optional<nostr::signer> key;
    if (!auth_key(command, *parsed, key)) return exit_error;
    nostr::client_options options;
    // A pointer into key, so key must outlive everything that uses options. It is declared before
    // sub and is therefore destroyed after it.
    options.auth = key ? &*key : nullptr;
    // From here on urls is the list that counts: the typed relays, or with --outbox whatever
    // outbox_read_relays makes of them. typed_urls is moved from and must not be read again.
    std::vector<std::string> urls = std::move(*typed_urls);
    if (parsed->has("outbox") &&
        !outbox_read_relays(command, *parsed, options, std::chrono::seconds(timeout_s), urls))
        return exit_error;
    nostr::subscription sub(urls, filters.get(), std::chrono::seconds(timeout_s), options);
    // One deadline for the whole run, fixed here and not renewed by arriving events. With a
    // time-out of 10, a relay that is still sending after 10 seconds counts as late.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool all = true;
    relay_reports reports(command);
    for (;;) {
        // Without --stream, what is left to report once every relay is done.
        const auto until = stream              ? std::chrono::steady_clock::time_point::max()
                           : sub.waiting() > 0 ? deadline
                                               : std::chrono::steady_clock::now();
        // The wait depends on the state. With --stream it has no end. While some relay still owes
        // its EOSE it lasts until the deadline. After that it is the present moment, so updates
        // already queued are still taken and the first empty answer ends the loop.
        std::optional<nostr::subscription::update> u = sub.next(until);
        if (!u) break;
        using kind = nostr::subscription::kind;
        if (u->what == kind::event) {
            // print_out remembers a failed write, so stopping here is enough when the reader has
            // gone. The flush is for --stream only, where the next event may be long in coming;
            // otherwise the buffer may fill.
            const nostr::json_text line = u->ev->print_unformatted();
            if (!line || !print_out("%s\n", line.c_str())) return exit_error;
            if (stream) std::fflush(stdout);
        } else if (u->what == kind::dropped) {
            // Dropped and unmatched events are reported but leave all alone, so a relay that sends
            // some bad events still counts as having answered.
            reports.add(u->url, "dropped an invalid event (" + u->text + ")");
        } else if (u->what == kind::unmatched) {
            reports.add(u->url, "dropped event " + u->text + ", which the filter does not match");
        } else if (u->what == kind::failed) {
            // Goes straight to print_error and not through reports, so the relay's text is escaped
            // here before it can reach the terminal. This is the one update that spoils the exit
            // status.
            print_error(command, terminal_text(u->url) + ": " + terminal_text(u->text));
            all = false;
        } else if (u->what == kind::notice) {
            reports.add(u->url, "notice: " + u->text);
        }
    }
    reports.finish();
    // Relays that stayed silent until the deadline sent no failed update, so they have to be
    // counted separately.
    if (sub.waiting() > 0) all = false;
    return all ? exit_ok : exit_error;
}

// ---- publish ----

constexpr char publish_help[] =
    R"(Usage: nostr publish [--timeout SECONDS] [--sec-file PATH] URL... < EVENTS

Sends each event of standard input (JSON lines, one event a line) to every
relay and prints each relay's answer as a JSON line:
  {"relay":URL,"id":ID,"accepted":true|false,"message":TEXT}
  --timeout S     seconds to wait for each answer (default 10)
  --sec-file PATH answer relays' AUTH challenges (NIP-42) with this key
  --outbox        the URLs are where to find relay lists (NIP-65): each event
                  goes to its author's write relays and to the read relays of
                  every key in its p tags

The key for AUTH comes from --sec-file or NOSTR_SECRET_KEY (never standard
input, which carries the events). An event refused with "auth-required:" is
sent once more after AUTH, and one whose connection failed before the answer
is sent again on a new connection (waits from 250 ms doubling up to 4 s),
within the time-out; a relay that gave no answer in time gets no more events.
Exit status: 0 when every relay accepted every event, 1 when some event was
refused, 2 for input that is not an event or a relay that cannot be reached
or does not answer.
)";

constexpr option_def publish_options[] = {{"timeout", true}, {"sec-file", true}, {"outbox", false}};

// publish --outbox: each event to the relays of its own people.
int publish_outbox(std::string_view command, const std::vector<std::string_view> &discovery,
                   int timeout_ms, const nostr::event_signer *auth) {
    // Each event has its own set of target relays, so publish_events is called once for each line,
    // with a list made for that event. This differs from plain publish, where one call takes the
    // whole input and keeps its connections from event to event.
    nostr::client_options options;
    options.auth = auth;
    const std::vector<std::string> relays(discovery.begin(), discovery.end());
    int status = exit_ok;
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines are skipped before any relay is looked up or connected to.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // The typed relays are the fallback for a line that is not a JSON object. Such a line is
        // still passed on, because publish_events is what reports it and gives the status for it.
        std::vector<std::string> targets = relays;
        nostr::json_ptr event(cJSON_ParseWithLength(line.data(), line.size()));
        if (cJSON_IsObject(event.get()))
            targets = outbox_publish_relays(command, event.get(), relays, options,
                                            std::chrono::milliseconds(timeout_ms));
        // The views point into targets, which therefore has to stay unchanged until publish_events
        // returns.
        const std::vector<std::string_view> urls(targets.begin(), targets.end());
        bool sent = false;
        // The callback hands out the line once and then null, which publish_events takes as the
        // end of input. sent is declared inside the loop so that each line starts afresh.
        const int rc = publish_events(
            command, urls,
            [&]() -> const std::string * {
                if (sent) return nullptr;
                sent = true;
                return &line;
            },
            timeout_ms, auth);
        // Keeps the worst result, which relies on the statuses growing with severity: results of
        // 1, 2 and 0 give 2. An event that fails does not keep the following ones from being sent.
        if (rc > status) status = rc;
    }
    return status;
}

// Settles URLs, time-out and key before the first line of standard input is read, so a wrong
// argument never consumes events.
int run_publish(std::span<char *const> args) {
    const std::string_view command = "publish";
    std::string error;
    const auto parsed = parse_args(args, publish_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(publish_help);
        return exit_ok;
    }
    if (parsed->positionals.empty()) return usage_error(command, "no relay URL given");
    const std::optional<std::vector<std::string>> urls = relay_urls(parsed->positionals, error);
    if (!urls) return usage_error(command, error);
    // Views into the strings of urls, which is const and lives to the end of the function.
    const std::vector<std::string_view> url_views(urls->begin(), urls->end());
    int status = exit_ok;
    const auto timeout = timeout_seconds(command, *parsed, status);
    if (!timeout) return status;
    // Cannot overflow: the largest time-out, 86400 seconds, is 86400000 milliseconds, well within
    // a 32-bit int.
    const int timeout_ms = static_cast<int>(*timeout * 1000);
    std::optional<nostr::signer> key;
    if (!auth_key(command, *parsed, key)) return exit_error;
    if (parsed->has("outbox"))
        return publish_outbox(command, url_views, timeout_ms, key ? &*key : nullptr);
    // Lives outside the callback because publish_events uses the pointer it gets until it asks for
    // the next line. Lines are read one at a time, so an event is sent as soon as it is typed or
    // piped in, not at the end of input.
    std::string line;
    return publish_events(
        command, url_views,
        [&line]() -> const std::string * { return std::getline(std::cin, line) ? &line : nullptr; },
        timeout_ms, key ? &*key : nullptr);
}

} // namespace

// Pulls lines from next_line until it returns null and sends each event to every URL through one
// publisher, so its connections serve the whole run. Answers go to standard output and failures to
// standard error. The string that next_line returns must stay valid until the next call, and auth,
// which may be null, until this returns.
int publish_events(std::string_view command, const std::vector<std::string_view> &urls,
                   const std::function<const std::string *()> &next_line, int timeout_ms,
                   const nostr::event_signer *auth) {
    nostr::client_options options;
    options.auth = auth;
    nostr::publisher relays(std::vector<std::string>(urls.begin(), urls.end()), options);
    int status = exit_ok;
    std::uint64_t number = 0;
    while (const std::string *next = next_line()) {
        const std::string &line = *next;
        // Counted before blank lines are skipped, so that the number in a message is that of the
        // input line.
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        nostr::json_ptr event(cJSON_ParseWithLength(line.data(), line.size()));
        // cJSON's getters give null for a null or unsuitable item, so text that is not JSON, a
        // missing id and an id that is not a string all reach the one check below. id points into
        // event and is valid only as long as event is.
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event.get(), "id"));
        if (!cJSON_IsObject(event.get()) || id == nullptr) {
            print_error(command, "line " + std::to_string(number) + ": not an event");
            // A bad line is passed over and the rest is still sent, but the exit status remembers
            // it.
            status = exit_error;
            continue;
        }
        for (const nostr::publish_answer &a :
             relays.publish(event.get(), std::chrono::milliseconds(timeout_ms))) {
            // An error here means the relay gave no verdict on the event, and it produces no JSON
            // line. A refusal is an answer like any other and is printed with accepted false.
            if (!a.error.ok()) {
                print_error(command, terminal_text(a.url) + ": " + terminal_text(a.text));
                status = exit_error;
                continue;
            }
            nostr::json_ptr out(cJSON_CreateObject());
            cJSON_AddStringToObject(out.get(), "relay", a.url.c_str());
            cJSON_AddStringToObject(out.get(), "id", id);
            cJSON_AddBoolToObject(out.get(), "accepted", a.accepted);
            cJSON_AddStringToObject(out.get(), "message", a.text.c_str());
            char *printed = cJSON_PrintUnformatted(out.get());
            // A line that could not be built counts as one that could not be written. The text
            // belongs to cJSON and is freed before either outcome is acted on.
            const bool wrote = printed != nullptr && print_out("%s\n", printed);
            cJSON_free(printed);
            // Each answer is out as soon as it came, for whoever watches.
            std::fflush(stdout);
            if (!wrote) return exit_error;
            // A refusal sets the status only while nothing worse has happened: if one relay could
            // not be reached and the next one refuses, the result stays exit_error.
            if (!a.accepted && status == exit_ok) status = exit_invalid;
        }
        // With no relay left to send to, reading further input would be useless, so the remaining
        // lines are not asked for.
        if (relays.live() == 0) return exit_error;
    }
    return status;
}

int run_relay(std::span<char *const> args) {
    // The subcommand is removed from the arguments, so each handler sees only its own options.
    if (!args.empty() && std::string_view(args[0]) == "serve")
        return run_relay_serve(args.subspan(1));
    if (!args.empty() && std::string_view(args[0]) == "info")
        return run_relay_info(args.subspan(1));
    // run_relay_store is offered every other first word and returns a negative status for one that
    // is not its own. That includes --help and -h, which are looked at only after it has declined
    // them.
    if (!args.empty())
        if (const int status = run_relay_store(args[0], args.subspan(1)); status >= 0)
            return status;
    if (!args.empty() &&
        (std::string_view(args[0]) == "--help" || std::string_view(args[0]) == "-h")) {
        write_out(relay_help);
        return exit_ok;
    }
    // Reached with no arguments as well as with an unknown subcommand.
    return usage_error("relay", "the subcommand is serve, info, export, import, stats or compact");
}

// Only the options are read here; --filter is ignored, as in filter_of.
nostr::json_ptr req_filter_of(const parsed_args &args, std::string &error) {
    return filter_of(args, error);
}

// run_req and run_publish are local to this file, so these two wrappers are what other code can
// link against.
int run_req_command(std::span<char *const> args) {
    return run_req(args);
}
int run_publish_command(std::span<char *const> args) {
    return run_publish(args);
}

} // namespace nostr_tool
