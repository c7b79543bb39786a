// nostr count: how many events match filters, as each relay counts them
// (NIP-45).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/relay_client.hpp"
#include "output.hpp"
#include "relay_args.hpp"
#include "relay_reports.hpp"
#include "relay_url.hpp"
#include "terminal_text.hpp"

namespace nostr_tool {

namespace {

// Sends one COUNT request to a set of relays and prints what each answered. Options, URLs,
// filters, time-out and key are all settled before count_events is called, so a usage error costs
// no connection. Relay notices go out first through relay_reports, then the answers in a loop
// where a refusal turns the exit status to 2 without stopping the lines after it.
constexpr std::string_view command = "count";

constexpr char help[] =
    R"(Usage: nostr count [FILTER OPTIONS] [--timeout SECONDS] [--sec-file PATH] [--json] URL...

Asks each relay how many events match the filters (a NIP-45 COUNT) and prints
one line for each relay, in the order given:
  URL COUNT               (and " approximate" when the relay says so)
  --json                  {"relay":URL,"count":N,"approximate":true|false}

The filter options are those of nostr req (--kind, --author, --id, --tag,
--since, --until, --limit, --filter); several filters are counted together,
an event matching two of them once.
  --timeout S     seconds to wait for the answers (default 10)
  --sec-file PATH answer relays' AUTH challenges (NIP-42) with this key

The key for AUTH comes from --sec-file or NOSTR_SECRET_KEY; a relay that
refuses the COUNT with "auth-required:" is asked once more after AUTH. A
connection that fails before the answer is made again (waits from 250 ms
doubling up to 4 s) within the time-out.
Exit status: 0 when every relay answered, 2 for a usage error or when a relay
could not be reached, refused the COUNT (a relay without NIP-45 refuses it or
never answers) or did not answer in time.
)";

constexpr option_def own_options[] = {{"timeout", true}, {"sec-file", true}, {json_option, false}};

constexpr std::string_view subscription_id = "n";

} // namespace

int run_count(std::span<char *const> args) {
    // parse_args takes a single list, so the shared filter options and this command's own are
    // joined into one vector.
    std::vector<option_def> defs(std::begin(filter_option_defs), std::end(filter_option_defs));
    defs.insert(defs.end(), std::begin(own_options), std::end(own_options));
    std::string error;
    const auto parsed = parse_args(args, defs, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    if (parsed->positionals.empty()) return usage_error(command, "no relay URL given");
    const std::optional<std::vector<std::string>> urls = relay_urls(parsed->positionals, error);
    if (!urls) return usage_error(command, error);
    // Null with an empty error means that memory ran out, so the message is supplied here.
    const nostr::json_ptr filters = filters_of(*parsed, error);
    if (!filters) return usage_error(command, error.empty() ? "out of memory" : error);
    int status = exit_ok;
    const auto timeout = timeout_seconds(command, *parsed, status);
    if (!timeout) return status;
    // options.auth points into this optional, so it has to outlive the count_events call. It stays
    // empty when no key was given, and auth is then null.
    std::optional<nostr::signer> key;
    if (!auth_key(command, *parsed, key)) return exit_error;
    // A trial run: the text is tested for null and then left alone, while count_events below gets
    // the filters themselves.
    const nostr::json_text request = nostr::to_relay::count(subscription_id, filters.get());
    if (!request) return usage_error(command, "the filters cannot be sent");

    nostr::client_options options;
    options.auth = key ? &*key : nullptr;
    const nostr::count_outcome counted =
        nostr::count_events(*urls, filters.get(), std::chrono::seconds(*timeout), options);
    relay_reports reports(command);
    for (const auto &[url, notice] : counted.notices)
        reports.add(url, "notice: " + notice);
    reports.finish();

    const bool json = parsed->has(json_option);
    for (const nostr::count_answer &r : counted.answers) {
        // An answer without a count carries the reason in text. The failure is remembered in
        // status and the loop goes on, so one refusing relay does not hide the others' counts.
        if (!r.count) {
            print_error(command, terminal_text(r.url) + ": " + terminal_text(r.text));
            status = exit_error;
            continue;
        }
        bool wrote = false;
        if (json) {
            json_object line;
            line.string("relay", r.url)
                .unsigned_number("count", *r.count)
                .boolean("approximate", r.approximate);
            wrote = write_out(line.line());
        } else {
            // A count of 42 prints as "URL 42", or "URL 42 approximate". The cast makes the
            // argument match %llu whatever integer type the count has.
            wrote = print_out("%s %llu%s\n", terminal_text(r.url).c_str(),
                              static_cast<unsigned long long>(*r.count),
                              r.approximate ? " approximate" : "");
        }
        // Once standard output has failed, further lines would be lost too.
        if (!wrote) return exit_error;
    }
    return status;
}

} // namespace nostr_tool
