// nostr bunker: a NIP-46 remote signer that keeps the key here and answers
// clients over relays, signing only what the --allow rules or the operator
// allow.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "key_args.hpp"
#include "nostr/nip046.hpp"
#include "nostr/nostr.hpp"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] =
    R"(Usage: nostr bunker [--sec-file PATH] [--allow CLIENT[:PERMS]]... [--secret S | --no-secret]
                    RELAY...

Runs a remote signer (NIP-46) for the key in --sec-file (or NOSTR_SECRET_KEY):
prints its bunker:// text once it listens on the relays, then answers the
requests of clients (kind-24133 events, NIP-44) until SIGINT or SIGTERM:
connect, ping, get_public_key, sign_event, nip44_encrypt, nip44_decrypt,
nip04_encrypt, nip04_decrypt, switch_relays and logout.

A client may send requests once it is allowed: named by --allow, or after a
connect with the text's secret (random unless --secret; each secret admits
one client). With --no-secret the operator is asked about each connect.
Requests from other clients are answered with the error "not allowed".

  --allow CLIENT[:PERMS]  the client key (hex or npub) may connect; PERMS, as
                          in NIP-46, is a comma list of what it may do without
                          asking: sign_event (any kind), sign_event:KIND,
                          nip44_encrypt, nip44_decrypt, nip04_encrypt,
                          nip04_decrypt
  --secret S              the secret of the bunker:// text

Before signing, encrypting or decrypting what no rule allows, the operator is
asked on standard error and answers y or n on standard input; without an
answer (standard input at its end) the request is refused. Each request is
logged on standard error. Exit status: 0 after a signal, 2 for a usage error,
an unusable key or relays that cannot be reached.
)";

constexpr option_def options[] = {
    {"sec-file", true}, {"allow", true}, {"secret", true}, {"no-secret", false}};

// Written by the handler and polled by both loops of run_bunker. volatile sig_atomic_t is the type
// a signal handler may portably write, and the handler does nothing else because few functions may
// be called from one.
volatile sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) {
    stop_requested = 1;
}

// What one --allow client may do without a question. An empty rule, as CLIENT without PERMS gives,
// still lets the client in; its guarded requests then go to the operator.
struct rule {
    bool any_kind = false;
    std::set<int> kinds;
    std::set<std::string> methods;
};

// "sign_event:1,nip44_encrypt" into r; false for a permission this bunker
// does not know.
bool parse_perms(std::string_view perms, rule &r) {
    // With "sign_event:1,nip44_encrypt" the comma is at 12, so p is "sign_event:1" and perms keeps
    // "nip44_encrypt". The next find gives npos: p takes the whole rest and perms becomes empty,
    // which ends the loop.
    while (!perms.empty()) {
        const std::size_t comma = perms.find(',');
        const std::string_view p = perms.substr(0, comma);
        perms = comma == std::string_view::npos ? std::string_view{} : perms.substr(comma + 1);
        if (p == "sign_event") {
            r.any_kind = true;
        } else if (p.rfind("sign_event:", 0) == 0) {
            // 11 is the length of "sign_event:". Nothing after the colon, or a kind such as 65536,
            // fails the whole list; r may be partly filled by then, and run_bunker drops it with
            // the usage error.
            const auto k = parse_integer(p.substr(11), 0, 65535);
            if (!k) return false;
            r.kinds.insert(static_cast<int>(*k));
        } else if (p == "nip44_encrypt" || p == "nip44_decrypt" || p == "nip04_encrypt" ||
                   p == "nip04_decrypt") {
            r.methods.emplace(p);
        } else if (!p.empty()) {
            // Empty items are skipped, so a trailing comma does no harm; anything else unknown
            // fails.
            return false;
        }
    }
    return true;
}

// Decides which clients are heard and what they may have done with the key. rules_ is fixed at
// construction, while connected_ grows in connect and shrinks on logout; being in either gets a
// client past the first gate of handle. The signer is kept by reference and must outlive this
// object. Nothing is locked: run_bunker calls handle from a single loop.
class bunker {
  public:
    bunker(const nostr::signer &user, nostr::span32 key, std::map<std::string, rule> rules,
           std::optional<std::string> secret)
        : user_(user), key_(key), rules_(std::move(rules)), secret_(std::move(secret)) {}

    // The answer to one request: result and error (empty when none).
    nostr::nip46::answer handle(const nostr::nip46::message &req, const std::string &client) {
        // The method must be present: run_bunker hands over only messages for which is_request()
        // holds. connect is taken before the gate, or a client not yet known could never get in.
        const std::string &method = *req.method;
        if (method == "connect") return connect(req, client);
        if (rules_.count(client) == 0 && connected_.count(client) == 0)
            return refuse("not allowed");
        // Only connected_ forgets the client. One named by --allow still passes the gate
        // afterwards; one admitted by the secret does not, and that secret is spent.
        if (method == "logout") connected_.erase(client);
        // Methods outside these, such as ping and get_public_key, go to perform without a
        // question. Matching by prefix also guards nip44_ and nip04_ names that no rule can list.
        const bool guarded = method == "sign_event" || method.rfind("nip44_", 0) == 0 ||
                             method.rfind("nip04_", 0) == 0;
        // The order counts: the operator is asked only when no rule covers the request.
        if (guarded && !permitted(req, client) && !ask(describe(req, client)))
            return refuse("not allowed");
        return nostr::nip46::perform(user_, req);
    }

    // Shared by the question to the operator and the log in run_bunker, so both name a request
    // alike: the first 16 hex digits of the client key, the method and, where one can be read, the
    // kind, as in "0123456789abcdef: sign_event kind 1".
    static std::string describe(const nostr::nip46::message &req, const std::string &client) {
        std::string d = client.substr(0, 16) + ": " + *req.method;
        if (const auto k = nostr::nip46::requested_kind(req)) d += " kind " + std::to_string(*k);
        return d;
    }

  private:
    static nostr::nip46::answer refuse(std::string why) {
        nostr::nip46::answer a;
        // The code makes run_bunker send the error text instead of the result.
        a.code = nostr::status{NOSTR_ERROR_NIP46_REFUSED};
        a.error = std::move(why);
        return a;
    }

    // A client already known gets its "ack" before the secret is looked at, so connecting again
    // neither spends the secret nor asks anyone. While a secret is set the operator is not asked:
    // a wrong, absent or spent one is refused outright.
    nostr::nip46::answer connect(const nostr::nip46::message &req, const std::string &client) {
        nostr::nip46::answer ack;
        ack.result = "ack";
        if (rules_.count(client) != 0 || connected_.count(client) != 0) return ack;
        // The secret is the second parameter; a shorter list reads as empty, which is refused
        // below.
        const std::string given = req.params.size() > 1 ? req.params[1] : "";
        if (secret_ && !secret_used_ && !given.empty() && given == *secret_) {
            secret_used_ = true;
            connected_.insert(client);
            return ack;
        }
        if (!secret_ && ask(client.substr(0, 16) + ": connect")) {
            connected_.insert(client);
            return ack;
        }
        return refuse("not allowed");
    }

    bool permitted(const nostr::nip46::message &req, const std::string &client) const {
        const auto it = rules_.find(client);
        if (it == rules_.end()) return false;
        const rule &r = it->second;
        if (*req.method != "sign_event") return r.methods.count(*req.method) != 0;
        // A sign_event whose kind cannot be read is not covered, even by any_kind, and so goes to
        // the operator.
        const auto kind = nostr::nip46::requested_kind(req);
        return kind && (r.any_kind || r.kinds.count(*kind) != 0);
    }

    // The operator's answer on standard input; no once it has ended.
    bool ask(const std::string &what) {
        if (no_operator_) return false;
        std::fprintf(stderr, "nostr bunker: allow %s? [y/N] ", what.c_str());
        std::fflush(stderr);
        std::string line;
        if (!std::getline(std::cin, line)) {
            // Remembered, so that later requests are refused at once without a prompt.
            no_operator_ = true;
            std::fputs("(no answer)\n", stderr);
            return false;
        }
        return line == "y" || line == "Y" || line == "yes";
    }

    const nostr::signer &user_;
    nostr::span32 key_;
    std::map<std::string, rule> rules_;
    std::optional<std::string> secret_;
    bool secret_used_ = false;
    std::set<std::string> connected_;
    bool no_operator_ = false;
};

} // namespace

int run_bunker(std::span<char *const> args) {
    const std::string_view command = "bunker";
    std::string error;
    const auto parsed = parse_args(args, options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    if (parsed->positionals.empty()) return usage_error(command, "no relay URL given");
    for (const std::string_view url : parsed->positionals)
        if (url.rfind("ws://", 0) != 0 && url.rfind("wss://", 0) != 0)
            return usage_error(command, "relays need ws:// or wss:// URLs");
    if (parsed->has("secret") && parsed->has("no-secret"))
        return usage_error(command, "takes --secret or --no-secret, not both");
    std::map<std::string, rule> rules;
    for (const std::string_view v : parsed->values("allow")) {
        // The first colon ends the client key; later ones belong to PERMS, as in
        // CLIENT:sign_event:1.
        const std::size_t colon = v.find(':');
        const auto client = parse_public_key(v.substr(0, colon));
        rule r;
        if (!client || (colon != std::string_view::npos && !parse_perms(v.substr(colon + 1), r)))
            return usage_error(command, "--allow needs CLIENT[:PERMS], CLIENT hex or npub");
        // Keyed by hex, the form run_bunker gives the sender, so a client named by npub is found
        // too. A repeated --allow for one client replaces the earlier rule.
        rules[nostr::to_hex(*client)] = r;
    }
    // Standard input carries the operator's answers, never the key.
    if (!parsed->has("sec-file") && !secret_key_in_environment())
        return usage_error(command, "the key comes from --sec-file or NOSTR_SECRET_KEY");
    secret_key key;
    if (!load_secret_key(parsed->value("sec-file"), key, error)) {
        print_error(command, error);
        return exit_error;
    }
    const auto user = nostr::signer::from(nostr::span32(key.bytes));
    if (!user) {
        print_error(command, "the secret key cannot be used");
        return exit_error;
    }
    std::optional<std::string> secret;
    if (const auto s = parsed->value("secret")) {
        secret = std::string(*s);
    } else if (!parsed->has("no-secret")) {
        // The generated key serves only as a source of random bytes: its first 12 become a secret
        // of 24 hex digits.
        const auto r = nostr::generate_key();
        if (!r) return exit_error;
        secret = nostr::to_hex(nostr::byte_span(r->private_key.data(), 12));
    }

    // Zeroed, so SA_RESTART is not set and a blocking system call can return early on a signal.
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const std::vector<std::string> relays(parsed->positionals.begin(), parsed->positionals.end());
    const std::string own = nostr::to_hex(user->public_key());
    nostr::json filters{cJSON_CreateArray()};
    // Builds one filter: requests of the NIP-46 kind whose p tag names this signer. f belongs to
    // filters once added. since reaches back ten seconds, leaving some room for clocks that
    // differ.
    cJSON *f = cJSON_CreateObject();
    cJSON_AddItemToArray(filters.get(), f);
    cJSON_AddItemToArray(cJSON_AddArrayToObject(f, "kinds"), cJSON_CreateNumber(NOSTR_NIP46_KIND));
    cJSON_AddItemToArray(cJSON_AddArrayToObject(f, "#p"), cJSON_CreateString(own.c_str()));
    cJSON_AddNumberToObject(f, "since", static_cast<double>(std::time(nullptr) - 10));
    nostr::client_options relay_options;
    // Points into user, which is declared before sub and pub and so is destroyed after them.
    relay_options.auth = &*user;
    nostr::subscription sub(relays, filters.get(), std::chrono::seconds(10), relay_options);
    nostr::publisher pub(relays, relay_options);
    const auto eose_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Failed relays are reported but do not end the run; one live relay is enough to go on.
    while (sub.waiting() > 0 && !stop_requested)
        if (const auto u = sub.next(eose_deadline);
            u && u->what == nostr::subscription::kind::failed)
            print_error(command, u->url + ": " + u->text);
    if (sub.live() == 0) {
        print_error(command, "no relay could be reached");
        return exit_error;
    }
    nostr::nip46::uri text;
    text.type = NOSTR_NIP46_BUNKER;
    text.pubkey = user->public_key();
    text.relays = relays;
    text.secret = secret;
    const auto printed = nostr::nip46::format_uri(text);
    if (!printed) return exit_error;
    print_out("%s\n", printed->c_str());
    // Standard output may be a pipe, where the text would otherwise sit in the buffer while the
    // loop runs.
    std::fflush(stdout);

    bunker b(*user, nostr::span32(key.bytes), std::move(rules), secret);
    while (!stop_requested) {
        // Waits in slices of 250 ms, so that stop_requested and the loss of the last relay are
        // noticed even when no events come.
        const auto u = sub.next(std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
        if (!u) {
            if (sub.live() == 0) {
                print_error(command, "every relay was lost");
                return exit_error;
            }
            continue;
        }
        if (u->what != nostr::subscription::kind::event) continue;
        const auto req = nostr::nip46::open(nostr::span32(key.bytes), *u->ev);
        // Events that do not open, or that are not requests, get no answer and no log line.
        if (!req || !req->is_request()) continue;
        const std::string client = nostr::to_hex(req->sender);
        const nostr::nip46::answer a = b.handle(*req, client);
        // Exactly one side is filled: an allowed connect sends "ack" and no error, a refused one
        // an empty result and "not allowed".
        const auto answer = nostr::nip46::response(
            nostr::span32(key.bytes), req->sender, req->id, a.code.ok() ? a.result : "",
            a.code.ok() ? std::nullopt : std::optional<std::string_view>(a.error));
        print_error(command, bunker::describe(*req, client) + ": " +
                                 (a.code.ok() ? "answered" : "refused (" + a.error + ")"));
        if (answer) pub.publish(answer->get(), std::chrono::seconds(5));
    }
    return exit_ok;
}

} // namespace nostr_tool
