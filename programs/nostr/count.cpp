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

// One relay's COUNT, from first connection to answer or failure.
struct counting {
    explicit counting(nostr::relay_session s) : session(std::move(s)) {}
    nostr::relay_session session;
    bool done = false;
    bool auth_retried = false;
    std::optional<std::uint64_t> count;
    bool approximate = false;
    std::string failure; // why there is no count
};

constexpr std::string_view subscription_id = "n";

// One step of r: sends the COUNT on a new connection, takes its answer.
void step(counting &r, const std::string &request, nostr::relay_session::clock::time_point until,
          relay_reports &reports) {
    using h = nostr::relay_session::happening;
    nostr::relay_session::update u = r.session.poll(until, std::chrono::milliseconds(20));
    if (u.what == h::connected) {
        r.auth_retried = false;
        r.session.send(request);
    } else if (u.what == h::connect_failed) {
        r.failure = "cannot connect";
    } else if (u.what == h::lost) {
        r.failure = "connection lost";
    } else if (u.what == h::auth_refused && r.auth_retried) {
        r.done = true;
        r.failure = "AUTH refused: " + u.text;
    } else if (u.what == h::message && *u.msg) {
        const nostr::message &m = *u.msg;
        if (m.type() == nostr::message_type::notice) {
            reports.add(r.session.url(), "notice: " + std::string(m.text()));
        } else if (m.subscription_id() != subscription_id) {
            return;
        } else if (m.type() == nostr::message_type::count) {
            r.done = true;
            r.count = m.count();
            r.approximate = m.approximate();
        } else if (m.type() == nostr::message_type::closed) {
            if (m.reason() == nostr::reason::auth_required && !r.auth_retried &&
                r.session.send_after_auth(request)) {
                r.auth_retried = true;
                return;
            }
            r.done = true;
            r.failure = "COUNT refused: " + nostr::relay_session::reason_text(m);
        }
    }
}

} // namespace

int run_count(std::span<char *const> args) {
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
    const nostr::json_ptr filters = filters_of(*parsed, error);
    if (!filters) return usage_error(command, error.empty() ? "out of memory" : error);
    int status = exit_ok;
    const auto timeout = timeout_seconds(command, *parsed, status);
    if (!timeout) return status;
    std::optional<nostr::signer> key;
    if (!auth_key(command, *parsed, key)) return exit_error;
    const nostr::json_text request = nostr::to_relay::count(subscription_id, filters.get());
    if (!request) return usage_error(command, "the filters cannot be sent");
    const std::string request_text(request.view());

    nostr::client_options options;
    options.auth = key ? &*key : nullptr;
    std::vector<counting> relays;
    for (const std::string &url : *urls)
        relays.emplace_back(nostr::relay_session(url, options));
    relay_reports reports(command);
    const auto deadline = nostr::relay_session::clock::now() + std::chrono::seconds(*timeout);
    for (bool pending = true; pending && nostr::relay_session::clock::now() < deadline;) {
        pending = false;
        for (counting &r : relays) {
            if (r.done) continue;
            pending = true;
            step(r, request_text, deadline, reports);
        }
    }
    reports.finish();

    const bool json = parsed->has(json_option);
    for (counting &r : relays) {
        if (!r.count) {
            const std::string why = !r.done && r.failure.empty() ? "no answer in time" : r.failure;
            print_error(command, terminal_text(r.session.url()) + ": " + terminal_text(why));
            status = exit_error;
            continue;
        }
        bool wrote = false;
        if (json) {
            json_object line;
            line.string("relay", r.session.url())
                .unsigned_number("count", *r.count)
                .boolean("approximate", r.approximate);
            wrote = write_out(line.line());
        } else {
            wrote = print_out("%s %llu%s\n", terminal_text(r.session.url()).c_str(),
                              static_cast<unsigned long long>(*r.count),
                              r.approximate ? " approximate" : "");
        }
        if (!wrote) return exit_error;
    }
    return status;
}

} // namespace nostr_tool
