// nostr dm send, nostr dm read: private direct messages (NIP-17), gift-wrapped
// (NIP-59) for each recipient and the sender, over relays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "key_args.hpp"
#include "nostr/nostr.hpp"
#include "nostr/relay_client.hpp"
#include "output.hpp"
#include "secret.hpp"
#include "time_arg.hpp"

namespace nostr_tool {

namespace {

// Sends, reads and announces relays for private direct messages; run_dm picks run_send, run_read
// or run_relays by the first argument. Sending builds one message, wraps it for each holder and
// publishes the wraps one at a time, either to the relays given or to those in the holders' own
// lists. Reading subscribes to the wraps tagged with the user's key, opens them, drops repeats and
// prints them sorted or as they arrive. Both use dm_relay_lists when no relay is given, and both
// answer AUTH challenges with the user's key. run_relays only signs and prints a list.
constexpr char help[] =
    R"(Usage: nostr dm send --to PUBKEY... [--content TEXT] [--subject TEXT] [--reply ID]
                    [--lookup URL...] [--sec-file PATH] [--timeout SECONDS] [RELAY...]
       nostr dm send --to PUBKEY... --file URL --file-type MIME --decryption-key KEY
                    --decryption-nonce NONCE --sha256 HEX [FILE OPTIONS] [RELAY...]
       nostr dm read [--stream] [--since T] [--json] [--lookup URL...]
                    [--sec-file PATH] [--timeout SECONDS] [RELAY...]
       nostr dm relays [--sec-file PATH] URL...

send   writes a chat message (kind 14; the content from --content or else
       standard input) to each --to key (hex or npub), gift-wrapped for each
       recipient and for the sender. With RELAY URLs every wrap goes to them;
       without, each recipient's wrap goes to the relays of their DM relay list
       (kind 10050), looked up on the --lookup relays, and the sender's copy to
       the sender's own list (skipped, with a warning, when there is none). A
       recipient without a list gets nothing: the command stops before sending.
       Each relay's answer is printed as publish prints it.
       --file URL makes it a file message (kind 15) instead: the URL of a file
       encrypted (AES-GCM) for the recipients, described by its tags:
         --file-type MIME            the file's type before encryption
         --decryption-key KEY        what opens it, and
         --decryption-nonce NONCE    its nonce
         --sha256 HEX                SHA-256 of the encrypted file (x)
         --original-sha256 HEX       SHA-256 of the file before (ox)
         --encryption-algorithm A    (default aes-gcm)
         --size BYTES, --dim WxH     the encrypted file's size, the image's
       and no --content.
read   asks the RELAY URLs (or the relays of one's own kind-10050 list, found
       on the --lookup relays) for the gift wraps tagged with one's key,
       authenticating (NIP-42) as oneself, and prints each message that opens:
         TIME SENDER-NPUB: CONTENT
       (a file message with: file URL (MIME) as its content), oldest first,
       or as they come with --stream. --json prints
         {"id":ID,"from":HEX,"npub":NPUB,"created_at":T,"kind":K,"content":C,
          "tags":[...],"wrap":WRAP-ID}
       --since T leaves out messages written before T (seconds since the epoch).
relays prints one's DM relay list (kind 10050) of the ws:// or wss:// URLs,
       signed, as one JSON line for nostr publish.

The secret key comes from --sec-file (which may hold an ncryptsec) or
NOSTR_SECRET_KEY, else standard input (for read, and for send with --content).
Exit status: 0 on success, 1 when a relay refused a wrap, 2 for a usage
error, an unusable key, a relay that could not be reached, or a recipient
without a DM relay list.
)";

constexpr option_def send_options[] = {
    {"to", true},
    {"content", true},
    {"subject", true},
    {"reply", true},
    {"lookup", true},
    {"sec-file", true},
    {"timeout", true},
    {"file", true},
    {"file-type", true},
    {"decryption-key", true},
    {"decryption-nonce", true},
    {"sha256", true},
    {"original-sha256", true},
    {"encryption-algorithm", true},
    {"size", true},
    {"dim", true},
};

// The options that describe a file, each a tag of the file message.
constexpr std::pair<std::string_view, std::string_view> file_tags[] = {
    {"file-type", "file-type"},
    {"encryption-algorithm", "encryption-algorithm"},
    {"decryption-key", "decryption-key"},
    {"decryption-nonce", "decryption-nonce"},
    {"sha256", "x"},
    {"original-sha256", "ox"},
    {"size", "size"},
    {"dim", "dim"},
};

// Capitals are refused as well as wrong lengths, because the text goes into a tag exactly as
// typed.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The tags of a file message from the options; false after a usage line.
bool add_file_tags(std::string_view command, const parsed_args &args, nostr::tag_builder &tags,
                   int &status) {
    // These four have no default. status is set along with each false, and run_send returns it as
    // its own.
    for (const char *needed : {"file-type", "decryption-key", "decryption-nonce", "sha256"})
        if (!args.has(needed)) {
            status = usage_error(command, std::string("--file needs --") + needed);
            return false;
        }
    // The original hash is optional and is checked only if given; a missing sha256 was already
    // caught above.
    for (const char *hash : {"sha256", "original-sha256"})
        if (const auto v = args.value(hash); v && !is_sha256_hex(*v)) {
            status =
                usage_error(command, std::string("--") + hash + " needs 64 lowercase hex digits");
            return false;
        }
    // Zero is allowed, and the upper bound is 2^53 = 9007199254740992. The number is only checked
    // here; the tag carries the text as given.
    if (const auto v = args.value("size"); v && !parse_integer(*v, 0, 1LL << 53)) {
        status = usage_error(command, "--size needs a number of bytes");
        return false;
    }
    if (const auto v = args.value("dim")) {
        // Splits at the first x: "800x600" gives "800" and "600". In "800x600x2" the second part
        // is "600x2", which parse_integer refuses because it wants the whole text to be a number.
        const std::size_t x = v->find('x');
        if (x == std::string_view::npos || !parse_integer(v->substr(0, x), 1, 1 << 30) ||
            !parse_integer(v->substr(x + 1), 1, 1 << 30)) {
            status = usage_error(command, "--dim needs WIDTHxHEIGHT in pixels");
            return false;
        }
    }
    // The tags follow the order of file_tags, not that of the command line. An absent option
    // leaves no tag, except for the algorithm, which falls back to aes-gcm.
    for (const auto &[option, tag] : file_tags) {
        if (const auto v = args.value(option))
            tags.add({tag, *v});
        else if (option == "encryption-algorithm")
            tags.add({tag, "aes-gcm"});
    }
    return true;
}
constexpr option_def read_options[] = {
    {"stream", false},    {"since", true},    {"lookup", true},
    {json_option, false}, {"sec-file", true}, {"timeout", true},
};

// This form is also the key under which lists are looked up, so it must match the pubkey text of
// events, which dm_relay_lists uses as its map key.
std::string hex_of(const nostr::bytes<32> &b) {
    return nostr::to_hex(b);
}

// Falls back to hex if the encoding fails, so a message still shows who sent it.
std::string npub_of(const nostr::bytes<32> &b) {
    char text[NOSTR_NIP19_KEY_TEXT_SIZE];
    if (nostr_nip19_encode_key("npub", b.data(), text, sizeof text) != 0) return hex_of(b);
    return text;
}

// Ten seconds when the option is absent. On nullopt the usage line is already printed, and callers
// just return exit_error.
std::optional<int> timeout_of(std::string_view command, const parsed_args &args) {
    const auto v = args.value("timeout");
    if (!v) return 10;
    // The upper bound of one day also keeps run_send's conversion to milliseconds within an int:
    // 86400 * 1000 is 86400000.
    const auto n = parse_integer(*v, 1, 86400);
    if (!n) {
        usage_error(command, "--timeout needs seconds from 1 to 86400");
        return std::nullopt;
    }
    return static_cast<int>(*n);
}

// The newest kind-10050 list of each author found on the lookup relays.
std::map<std::string, std::vector<std::string>>
dm_relay_lists(const std::vector<std::string> &lookup, const std::vector<std::string> &authors,
               const nostr::client_options &options, std::chrono::milliseconds timeout) {
    // Stays without an entry for any author whose list was not found, which is how callers notice
    // it.
    std::map<std::string, std::vector<std::string>> lists;
    // Builds an array with one filter, {"kinds":[10050],"authors":[...]}, covering all authors in
    // a single query. Once added, the filter belongs to the array and is freed with it.
    nostr::json_ptr filters(cJSON_CreateArray());
    cJSON *filter = cJSON_CreateObject();
    cJSON_AddItemToArray(filters.get(), filter);
    cJSON *kinds = cJSON_AddArrayToObject(filter, "kinds");
    cJSON_AddItemToArray(kinds, cJSON_CreateNumber(NOSTR_NIP17_RELAY_LIST_KIND));
    cJSON *who = cJSON_AddArrayToObject(filter, "authors");
    for (const std::string &a : authors)
        cJSON_AddItemToArray(who, cJSON_CreateString(a.c_str()));
    const nostr::query_outcome found = nostr::query(lookup, filters.get(), timeout, options);
    std::map<std::string, std::int64_t> newest;
    // Several relays may return different versions of a list, in any order. An event replaces the
    // one held only if it is strictly newer, so the first seen wins a tie.
    for (const nostr::event &e : found.events) {
        const std::string author(e.pubkey());
        const std::int64_t at = e.created_at().value_or(0);
        if (newest.count(author) != 0 && newest[author] >= at) continue;
        // Checked before newest is updated, so a list without usable URLs does not displace one
        // that has them. With a good list at time 100, an empty one at 200 is skipped, and a good
        // one at 150 arriving later still takes over.
        const auto urls = nostr::nip17::relay_list_urls(e.get());
        if (!urls || urls->empty()) continue;
        newest[author] = at;
        lists[author] = *urls;
    }
    return lists;
}

// stdin_free tells whether the key may come from standard input. It is false when run_send will
// read the message there, as one stream cannot carry both.
bool load_key(std::string_view command, const parsed_args &args, bool stdin_free, secret_key &key) {
    std::string error;
    const auto file = args.value("sec-file");
    if (!file && !secret_key_in_environment() && !stdin_free) {
        print_error(command, "the message is on standard input: give the key with --sec-file or "
                             "NOSTR_SECRET_KEY");
        return false;
    }
    // Without a file this falls to the environment variable, or to standard input, which the test
    // above has shown to be available if it comes to that.
    if (!load_secret_key(file, key, error)) {
        print_error(command, error);
        return false;
    }
    return true;
}

// Checks all arguments first, then loads the key, reads the content, makes and wraps the message,
// and finds the relays. Publishing comes last, so a failure in any of those steps leaves nothing
// half sent.
int run_send(std::span<char *const> args) {
    const std::string_view command = "dm send";
    std::string error;
    const auto parsed = parse_args(args, send_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    std::vector<nostr::bytes<32>> recipients;
    for (const std::string_view v : parsed->values("to")) {
        const auto key = parse_public_key(v);
        if (!key) return usage_error(command, "--to needs 64 hex characters or an npub");
        // Repeated keys are dropped, whichever form they were typed in: A, A, B becomes A, B. The
        // wraps are matched to their holders by position further down, so the list must not hold
        // duplicates.
        if (std::find(recipients.begin(), recipients.end(), *key) == recipients.end())
            recipients.push_back(*key);
    }
    if (recipients.empty()) return usage_error(command, "--to PUBKEY is needed");
    if (recipients.size() > NOSTR_NIP17_MAX_RECIPIENTS)
        return usage_error(command, "too many recipients");
    const std::vector<std::string> relays(parsed->positionals.begin(), parsed->positionals.end());
    const auto lookup_values = parsed->values("lookup");
    const std::vector<std::string> lookup(lookup_values.begin(), lookup_values.end());
    if (relays.empty() && lookup.empty())
        return usage_error(command,
                           "give RELAY URLs, or --lookup URLs to find the DM relay lists on");
    const auto timeout = timeout_of(command, *parsed);
    if (!timeout) return exit_error;
    // Serves only to show that --reply was given. The tag is made from reply_id, so a note ends up
    // as hex.
    std::optional<std::string_view> reply;
    nostr::bytes<32> reply_id{};
    if (const auto r = parsed->value("reply")) {
        const auto id = parse_event_id(*r);
        if (!id) return usage_error(command, "--reply needs 64 hex characters or a note");
        reply_id = *id;
        reply = *r;
    }

    const auto file = parsed->value("file");
    if (file && parsed->has("content"))
        return usage_error(command, "a file message has the file's URL as its content: give "
                                    "--file or --content, not both");
    // Without --file these options would have no effect, so they are refused instead of being
    // dropped silently.
    if (!file)
        for (const auto &[option, tag] : file_tags)
            if (parsed->has(option))
                return usage_error(command, "--" + std::string(option) + " goes with --file");
    // Collects the tags beyond those for the recipients: the file's first, then the subject and
    // the reply.
    nostr::tag_builder extra;
    int status = exit_ok;
    if (file && !add_file_tags(command, *parsed, extra, status)) return status;
    // From here on a file's URL is treated as the content. If neither option is given, the content
    // is read from standard input.
    const auto content_option = file ? file : parsed->value("content");
    secret_key key;
    // The key is read from standard input only if the content does not come from there, so the two
    // reads cannot compete.
    if (!load_key(command, *parsed, content_option.has_value(), key)) return exit_error;
    std::string content;
    if (content_option) {
        content = std::string(*content_option);
    } else {
        content.assign(std::istreambuf_iterator<char>(std::cin), {});
        // Drops the line ends an editor or echo leaves: "hi\r\n\n" becomes "hi". Content given as
        // an option keeps its own.
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
            content.pop_back();
    }
    // Also catches an option with an empty value and input made up of line ends alone.
    if (content.empty()) return usage_error(command, "the message is empty");

    const auto signer = nostr::signer::from(nostr::span32(key.bytes));
    if (!signer) {
        print_error(command, "the secret key cannot be used");
        return exit_error;
    }
    if (const auto subject = parsed->value("subject")) extra.add({"subject", *subject});
    const std::string reply_hex = hex_of(reply_id);
    if (reply) extra.add({"e", reply_hex});
    const auto message =
        nostr::nip17::message(file ? NOSTR_NIP17_FILE_KIND : NOSTR_NIP17_CHAT_KIND,
                              nostr::span32(key.bytes), recipients, content, extra.get());
    if (!message) {
        print_error(command,
                    std::string("the message cannot be made: ") + message.status().message());
        return exit_error;
    }
    // Gives an array with one wrap for each holder, and the loop below relies on its order being
    // that of holders.
    const auto wraps = nostr::nip17::wrap_message(*message, nostr::span32(key.bytes));
    if (!wraps) {
        print_error(command,
                    std::string("the message cannot be wrapped: ") + wraps.status().message());
        return exit_error;
    }

    // Who holds each wrap: the recipients in order, then the sender (unless
    // the sender is a recipient).
    std::vector<nostr::bytes<32>> holders = recipients;
    const nostr::bytes<32> me = signer->public_key();
    // A sender who is also a recipient already has a wrap, so adding the key again would shift the
    // count of holders past that of the wraps.
    if (std::find(holders.begin(), holders.end(), me) == holders.end()) holders.push_back(me);
    nostr::client_options options;
    // Points at signer, which lives until the function returns and so covers the lookup and all
    // the publishing.
    options.auth = &*signer;
    std::map<std::string, std::vector<std::string>> lists;
    // Looks up all holders at once and checks every recipient before the first wrap goes out, so
    // one missing list stops the whole message instead of leaving some recipients with it and
    // others without.
    if (relays.empty()) {
        std::vector<std::string> authors;
        for (const auto &h : holders)
            authors.push_back(hex_of(h));
        lists = dm_relay_lists(lookup, authors, options, std::chrono::seconds(*timeout));
        for (const auto &r : recipients) {
            if (lists.count(hex_of(r)) == 0) {
                print_error(command, npub_of(r) +
                                         " has no DM relay list (kind 10050) on the --lookup "
                                         "relays; nothing was sent");
                return exit_error;
            }
        }
    }
    for (std::size_t i = 0; i < holders.size(); ++i) {
        const std::string holder = hex_of(holders[i]);
        std::vector<std::string> targets = relays;
        if (relays.empty()) {
            // Only the sender can be missing here, as the recipients were checked above. The wrap
            // is skipped with a warning, and the exit status is not changed.
            if (lists.count(holder) == 0) {
                print_error(command, "you have no DM relay list (kind 10050): your own copy is "
                                     "not kept");
                continue;
            }
            targets = lists[holder];
        }
        // Prints the wrap without detaching it, so the array keeps ownership of it.
        const nostr::json_text text(
            cJSON_PrintUnformatted(cJSON_GetArrayItem(wraps->get(), static_cast<int>(i))));
        if (!text) return exit_error;
        const std::string line = text.c_str();
        // publish_events asks for lines until it gets null. The flag makes the callback hand out
        // this one wrap and then end.
        bool sent = false;
        // Views into targets, which therefore has to stay unchanged until publish_events has
        // returned.
        const std::vector<std::string_view> urls(targets.begin(), targets.end());
        const int rc = publish_events(
            command, urls,
            [&]() -> const std::string * {
                if (sent) return nullptr;
                sent = true;
                return &line;
            },
            *timeout * 1000, &*signer);
        // Keeps the worst result: after a refusal (1), a later success (0) leaves 1, and an
        // unreachable relay (2) raises it to 2. The remaining wraps are sent in either case.
        if (rc > status) status = rc;
    }
    return status;
}

// A finished line waiting to be printed, with the time it is sorted by; used when not streaming.
struct shown_message {
    std::int64_t created_at = 0;
    std::string line;
};

// Formats one opened message as JSON or as text. Time, kind and content come from the inner event,
// the sender from the unwrapping, and wrap_id names the outer event that the relay delivered.
std::string message_line(const nostr::nip59::opened &m, const std::string &wrap_id, bool json) {
    const nostr::event &r = m.rumor;
    const std::int64_t at = r.created_at().value_or(0);
    if (json) {
        json_object object;
        object.string("id", r.id());
        object.string("from", hex_of(m.sender));
        object.string("npub", npub_of(m.sender));
        object.number("created_at", at);
        object.number("kind", r.kind().value_or(0));
        object.string("content", r.content());
        const nostr::json_text tags(
            cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(r.get(), "tags")));
        // The tags are JSON already and go in unquoted. If they are missing or cannot be printed,
        // an empty array keeps the line valid JSON.
        object.raw("tags", tags ? tags.c_str() : "[]");
        object.string("wrap", wrap_id);
        return std::string(object.line());
    }
    // Keeps "?" if the time cannot be broken down into a date. Otherwise it is UTC, so a time of 0
    // gives 1970-01-01T00:00:00Z, 20 characters.
    char when[32] = "?";
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm utc{};
    if (gmtime_r(&t, &utc) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string text(r.content());
    if (r.kind() == NOSTR_NIP17_FILE_KIND) {
        // Stays "?" if the message has no file-type tag; of several, the last one counts. The line
        // then reads "file URL (MIME)" in place of the bare content.
        std::string type = "?";
        if (const auto tags = r.tags())
            for (const auto &t : *tags)
                if (t.size() >= 2 && t[0] == "file-type") type = std::string(t[1]);
        text = "file " + text + " (" + type + ")";
    }
    return std::string(when) + " " + npub_of(m.sender) + ": " + text + "\n";
}

// Runs in two phases: a loop that takes updates until the subscription gives no more, and then the
// sorted output with a summary of what went wrong. With --stream the lines are printed inside the
// loop and nothing is held back for the second phase.
int run_read(std::span<char *const> args) {
    const std::string_view command = "dm read";
    std::string error;
    const auto parsed = parse_args(args, read_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    // Not const, unlike in run_send: without URLs it is replaced by the user's own list.
    std::vector<std::string> relays(parsed->positionals.begin(), parsed->positionals.end());
    const auto lookup_values = parsed->values("lookup");
    const std::vector<std::string> lookup(lookup_values.begin(), lookup_values.end());
    if (relays.empty() && lookup.empty())
        return usage_error(command,
                           "give RELAY URLs, or --lookup URLs to find your DM relay list on");
    const auto timeout = timeout_of(command, *parsed);
    if (!timeout) return exit_error;
    // Zero stands for no lower bound, and the filter then has no since.
    std::int64_t since = 0;
    if (const auto v = parsed->value("since")) {
        const auto n = parse_time(*v, std::time(nullptr), 0, max_time_argument);
        if (!n) return usage_error(command, std::string("--since needs ") + time_forms);
        since = *n;
    }
    const bool stream = parsed->has("stream");
    const bool json = parsed->has(json_option);

    secret_key key;
    // Reading needs no other input, so the key may always come from standard input.
    if (!load_key(command, *parsed, true, key)) return exit_error;
    const auto signer = nostr::signer::from(nostr::span32(key.bytes));
    if (!signer) {
        print_error(command, "the secret key cannot be used");
        return exit_error;
    }
    nostr::client_options options;
    options.auth = &*signer;
    const std::string me = hex_of(signer->public_key());
    if (relays.empty()) {
        auto lists = dm_relay_lists(lookup, {me}, options, std::chrono::seconds(*timeout));
        if (lists.count(me) == 0) {
            print_error(command, "you have no DM relay list (kind 10050) on the --lookup relays");
            return exit_error;
        }
        relays = lists[me];
    }

    // Asks for the gift wraps whose p tag is the user's key. The sender cannot be asked for here,
    // as it is known only after a wrap is opened.
    nostr::json_ptr filters(cJSON_CreateArray());
    cJSON *filter = cJSON_CreateObject();
    cJSON_AddItemToArray(filters.get(), filter);
    cJSON_AddItemToArray(cJSON_AddArrayToObject(filter, "kinds"),
                         cJSON_CreateNumber(NOSTR_NIP59_WRAP_KIND));
    cJSON_AddItemToArray(cJSON_AddArrayToObject(filter, "#p"), cJSON_CreateString(me.c_str()));
    // A wrap is dated up to two days before the message it holds.
    if (since > 0)
        cJSON_AddNumberToObject(
            filter, "since",
            static_cast<double>(std::max<std::int64_t>(0, since - NOSTR_NIP59_TIME_SPREAD)));

    nostr::subscription sub(relays, filters.get(), std::chrono::seconds(*timeout), options);
    // One deadline for the whole run, fixed before the loop, so a steady flow of events does not
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*timeout);
    std::vector<shown_message> held;
    std::vector<std::string> seen_rumors;
    // Turns false when a relay fails or has not finished by the deadline, which makes the exit
    // status 2 even if messages were printed.
    bool all = true;
    std::size_t unopened = 0;
    for (;;) {
        // Streaming waits without limit. Otherwise it waits for the deadline while relays are
        // still outstanding, and after that the limit is the present moment, so the loop ends
        // without idling out the time-out.
        const auto until = stream              ? std::chrono::steady_clock::time_point::max()
                           : sub.waiting() > 0 ? deadline
                                               : std::chrono::steady_clock::now();
        std::optional<nostr::subscription::update> u = sub.next(until);
        if (!u) break;
        using kind = nostr::subscription::kind;
        // One relay failing is reported and remembered, while the loop goes on with the others.
        if (u->what == kind::failed) {
            print_error(command, u->url + ": " + u->text);
            all = false;
            continue;
        }
        // A notice is printed and then skipped by the next test, since it carries no event.
        if (u->what == kind::notice) print_error(command, u->url + ": notice: " + u->text);
        if (u->what != kind::event) continue;
        const auto opened = nostr::nip59::unwrap(u->ev->get(), nostr::span32(key.bytes));
        // Anyone can tag a wrap with this key, so one that does not open is counted and passed
        // over. The total is printed once at the end.
        if (!opened) {
            ++unopened;
            continue;
        }
        const auto rumor_kind = opened->rumor.kind();
        // A rumor without a kind compares unequal to both constants and is left out too.
        if (rumor_kind != NOSTR_NIP17_CHAT_KIND && rumor_kind != NOSTR_NIP17_FILE_KIND) continue;
        const std::int64_t at = opened->rumor.created_at().value_or(0);
        // The relays were asked for wraps from before since, because a wrap may be dated earlier
        // than its message. The exact limit is therefore applied here, to the message's own time:
        // one written at since - 1 is dropped, one at since is kept.
        if (at < since) continue;
        const std::string rumor_id(opened->rumor.id());
        // The same message can arrive from several relays or in more than one wrap. The comparison
        // is on the inner id, which stays the same when the wrap's id differs.
        if (std::find(seen_rumors.begin(), seen_rumors.end(), rumor_id) != seen_rumors.end())
            continue;
        seen_rumors.push_back(rumor_id);
        std::string line = message_line(*opened, std::string(u->ev->id()), json);
        if (stream) {
            if (!write_out(line)) return exit_error;
            // Output to a pipe is held back by stdio until its buffer fills, so without the flush
            // a reader would see messages late.
            std::fflush(stdout);
        } else {
            held.push_back({at, std::move(line)});
        }
    }
    // Stable, so messages with the same time stay in order of arrival. When streaming, held is
    // empty and nothing happens here.
    std::stable_sort(held.begin(), held.end(), [](const shown_message &a, const shown_message &b) {
        return a.created_at < b.created_at;
    });
    for (const shown_message &m : held)
        if (!write_out(m.line)) return exit_error;
    // A report only: wraps that did not open do not change the exit status.
    if (unopened > 0)
        print_error(command,
                    std::to_string(unopened) + " gift wrap(s) did not open and were left out");
    // Relays still outstanding at the deadline may have had more messages, so the result is not
    // reported as complete.
    if (sub.waiting() > 0) all = false;
    return all ? exit_ok : exit_error;
}

constexpr option_def relays_options[] = {{"sec-file", true}};

// Signs the list and prints it without contacting a relay. The output is one event line that nostr
// publish can take.
int run_relays(std::span<char *const> args) {
    const std::string_view command = "dm relays";
    std::string error;
    const auto parsed = parse_args(args, relays_options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    if (parsed->positionals.empty()) return usage_error(command, "no relay URL given");
    const std::vector<std::string> urls(parsed->positionals.begin(), parsed->positionals.end());
    secret_key key;
    if (!load_key(command, *parsed, true, key)) return exit_error;
    const auto list = nostr::nip17::relay_list(nostr::span32(key.bytes), urls);
    if (!list) {
        // Invalid input is put down to the URLs, and any other code keeps the library's own
        // message.
        print_error(command, list.code() == NOSTR_ERROR_INVALID_INPUT
                                 ? "every URL must be ws:// or wss://"
                                 : list.status().message());
        return exit_error;
    }
    const nostr::json_text text = list->print_unformatted();
    // Covers both failures at once: a null text when printing the event failed, and a write that
    // did not succeed.
    return text && print_out("%s\n", text.c_str()) ? exit_ok : exit_error;
}

} // namespace

int run_dm(std::span<char *const> args) {
    // Must come before args[0], which does not exist in an empty span.
    if (args.empty()) return usage_error("dm", "needs a subcommand: send, read or relays");
    const std::string_view name = args[0];
    // Handled here because no subcommand has been chosen yet. After a subcommand name, its own
    // parser deals with --help and prints the same text.
    if (name == "-h" || name == "--help") {
        write_out(help);
        return exit_ok;
    }
    // subspan(1) removes the subcommand's name, which would otherwise be parsed as a positional
    // and taken for a relay URL.
    if (name == "send") return run_send(args.subspan(1));
    if (name == "read") return run_read(args.subspan(1));
    if (name == "relays") return run_relays(args.subspan(1));
    return usage_error("dm", "unknown subcommand; use send, read or relays");
}

} // namespace nostr_tool
