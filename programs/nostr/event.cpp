// nostr event: creates and signs an event.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "event_template.hpp"
#include "key_args.hpp"
#include "nostr/nip046.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"
#include "pow_progress.hpp"
#include "relay_url.hpp"
#include "secret.hpp"
#include "time_arg.hpp"

namespace nostr_tool {

namespace {

// Builds one Nostr event from command-line options, signs it with a local key or through a remote
// signer, prints it as a line of JSON and, given relay URLs, publishes it. run_event checks the
// options, then settles the kind, time, content and tags, and only after that obtains a key, so
// bad input is refused before any signing. Content comes from the option, a file, standard input
// or a template; tags grow from the --tag values, with template tags and then reply tags put in
// front. The signing paths part near the end: the bunker path goes through sign_with_bunker and
// print_and_publish, while the local path mines or signs directly. Standard input can carry the
// key as well as content, so the checks on '-' have to come before the first read.
constexpr char help[] = R"(Usage: nostr event [--kind N] [--content TEXT | --content-file FILE]
                   [--tag A,B,...]... [--created-at SECONDS] [--sec-file PATH]
                   [--pow BITS [--jobs N]] [URL...]

Creates an event, signs it and prints it as one line of compact JSON. Given
relay URLs (ws:// or wss://), it also publishes the event to each and prints
their answers as 'nostr publish' does, with its exit status.

  --kind N              0 to 65535; default 1
  --content TEXT        default empty; '-' reads it from standard input,
                        less one line end (\n or \r\n) at its very end
  --template FILE       re-signs the event or template in FILE ('-': standard
                        input): its kind, created_at, tags and content are
                        taken (options given win; --tag adds tags), its id,
                        pubkey and sig replaced, so 'jq ... | nostr event
                        --template -' works in pipelines
  --content-file FILE   the content is the whole of FILE, of any size, byte
                        for byte ('-': standard input, kept whole)
  --tag A,B,...         one tag of the comma-separated values; repeat for
                        more tags (p,npub1... and e,note1... are written
                        as hex). '\,' is a comma inside a value, '\\' a
                        backslash.
  --created-at T        seconds since 1970 (from 1), a date (2026-12-31,
                        2026-12-31T08:30, UTC) or an age (2h, 7d); default now
  --reply-to FILE       a reply (NIP-10) to the event in FILE: its root and
                        it as marked e tags, and p tags for its author and
                        its p tags, before the --tag tags
  --sec-file PATH       file holding the secret key (64 hex characters or nsec)
  --bunker URI          sign through the remote signer of a bunker:// text
                        (NIP-46); the key of --sec-file or NOSTR_SECRET_KEY
                        is then the client's key (a fresh one without
                        either); not with --pow
  --pow BITS            mine the event (NIP-13): its ID gets at least BITS
                        leading zero bits, 0 to 256, with the tag
                        ["nonce", "<n>", "<BITS>"] added last; each bit
                        doubles the work (20 bits: about a million hashes);
                        at a terminal a line on standard error shows the
                        hash rate and the average time the work takes
  --jobs N              threads that mine; 0 (the default) means one per
                        processor

The secret key comes from --sec-file, else from the environment variable
NOSTR_SECRET_KEY, else from standard input; never from the command line,
where other users of the machine can read it. With '--content -' the key
must come from --sec-file or the variable.
Exit status: 0 on success, 2 for a usage error or an unusable key.
)";

// The strings must match those passed to value(), values() and has() in run_event. A new option
// needs an entry here, a lookup there and a line in the help text.
constexpr option_def options[] = {
    {"kind", true},       {"content", true},  {"content-file", true}, {"tag", true},
    {"created-at", true}, {"sec-file", true}, {"pow", true},          {"jobs", true},
    {"reply-to", true},   {"bunker", true},   {"template", true},
};

// The whole of a file or of standard input ("-"), as the event's content.
bool read_content(const std::string &path, std::string &content, std::string &error) {
    // Standard input is used through its existing descriptor and left open at the end; a
    // descriptor opened here is closed before returning.
    int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string shown = path == "-" ? "standard input" : path;
    if (fd < 0) {
        error = "cannot open " + shown + ": " + std::strerror(errno);
        return false;
    }
    char chunk[65536];
    // Keeps the errno of a failed read until after close(), which may set errno itself. Zero means
    // the loop ended at the end of the input.
    int read_errno = 0;
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal has delivered nothing and is simply tried again; treating
        // it as a failure would lose the input.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) read_errno = errno;
        if (got <= 0) break;
        // Appends to what the caller passed in, so content has to start out empty to hold just the
        // file.
        content.append(chunk, static_cast<std::size_t>(got));
    }
    if (fd != STDIN_FILENO) ::close(fd);
    if (read_errno != 0) {
        error = "cannot read " + shown + ": " + std::strerror(read_errno);
        return false;
    }
    // The library takes the content as a C string.
    if (content.find('\0') != std::string::npos) {
        error = "the content in " + shown + " holds a NUL byte";
        return false;
    }
    return true;
}

// Every integer up to 2^53 is a double, and so the time the event carries.
constexpr std::int64_t max_created_at = 9'007'199'254'740'992;

// Splits "a,b\,c" into ["a", "b,c"]; nothing when an escape is incomplete.
std::optional<std::vector<std::string>> split_tag(std::string_view text) {
    // Starts with one empty value so that back() is valid from the first character. An empty text
    // therefore gives one empty value, and "a," gives "a" and an empty one.
    std::vector<std::string> values(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ',') {
            values.emplace_back();
        } else if (c == '\\') {
            // The length test comes first, so a backslash at the very end never reads past the
            // text. Any other escape, such as "\n" typed as two characters, is refused too.
            if (i + 1 == text.size() || (text[i + 1] != ',' && text[i + 1] != '\\'))
                return std::nullopt;
            // Steps over the backslash and stores the character after it, so an escaped comma
            // never reaches the test that splits. For a,b\,c the values end as "a" and "b,c".
            values.back().push_back(text[++i]);
        } else {
            values.back().push_back(c);
        }
    }
    return values;
}

using nostr::append_item;

// The key of a p tag and the ID of an e tag are hex in an event; an npub or
// note given there is written as the hex it stands for. An nsec is refused
// in any value, since the event would publish it.
bool normalize_tag(std::vector<std::string> &values, std::string &error) {
    for (const std::string &value : values) {
        if (is_nsec(value)) {
            error = "--tag: a value is an nsec; a secret key never goes into an event";
            return false;
        }
    }
    // Only the second value of a p or e tag is converted. A lone "p" passes as it is, and later
    // values stay as written.
    if (values.size() < 2 || (values[0] != "p" && values[0] != "e")) return true;
    std::string &value = values[1];
    const bool pubkey = values[0] == "p";
    // A lowercased copy serves just for the comparison, because bech32 may also be written all in
    // capitals; the parser gets the value as given. substr(0, 5) is fine for shorter values, which
    // then simply don't match.
    std::string prefix = value.substr(0, 5);
    for (char &c : prefix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A value with another prefix, such as one already in hex, is kept as it is. Once the prefix
    // matches, a value that fails to parse is an error rather than plain text.
    if (prefix != (pubkey ? "npub1" : "note1")) return true;
    const std::optional<bytes32> bytes = pubkey ? parse_public_key(value) : parse_event_id(value);
    if (!bytes) {
        error = pubkey ? "--tag p: the npub is not valid" : "--tag e: the note is not valid";
        return false;
    }
    // 32 bytes become 64 hex digits, plus one place for the closing NUL.
    char hex[65];
    nostr_bytes_to_hex(bytes->data(), bytes->size(), hex);
    value = hex;
    return true;
}

// Returns an empty array, not null, when there are no options. Null with error filled in means a
// bad tag; null with error left empty means the JSON could not be built, and run_event relies on
// that difference to choose its message.
nostr::json_ptr build_tags(const std::vector<std::string_view> &tag_options, std::string &error) {
    nostr::json_ptr tags(cJSON_CreateArray());
    if (!tags) return nullptr;
    for (std::string_view option : tag_options) {
        auto values = split_tag(option);
        if (!values) {
            error = "--tag: a backslash must be followed by ',' or '\\'";
            return nullptr;
        }
        // Runs after the split, so it sees the unescaped values and can rewrite them before they
        // are copied into JSON.
        if (!normalize_tag(*values, error)) return nullptr;
        nostr::json_ptr tag(cJSON_CreateArray());
        if (!tag) return nullptr;
        for (const std::string &value : *values)
            if (!append_item(tag.get(), nostr::json_ptr(cJSON_CreateString(value.c_str()))))
                return nullptr;
        // The finished tag moves into the array, which owns it from here; an early return frees
        // whatever the two pointers still hold.
        if (!append_item(tags.get(), std::move(tag))) return nullptr;
    }
    return tags;
}

// Prints the event and, given relays, publishes it as publish_events does.
int print_and_publish(const cJSON *event, const std::vector<std::string_view> &urls,
                      const nostr::event_signer *auth) {
    nostr::json_text text(cJSON_PrintUnformatted(event));
    if (!text) {
        print_error("event", nostr_strerror(NOSTR_ERROR_MEMORY_FAILED));
        return exit_error;
    }
    // Printed before any relay is contacted, so the caller has the signed event even when
    // publishing fails.
    write_out(text.c_str());
    write_out("\n");
    if (urls.empty()) return exit_ok;
    const std::string line(text.c_str());
    // The callback hands out the line once and then null, which ends the sequence: one event in
    // all. It returns a pointer to line, which therefore has to outlive the publish_events call.
    bool sent = false;
    return publish_events(
        "event", urls,
        [&]() -> const std::string * {
            if (sent) return nullptr;
            sent = true;
            return &line;
        },
        10000, auth);
}

int sign_with_bunker(std::string_view text, std::optional<std::string_view> client_key_file,
                     int kind, const std::string &content, const cJSON *tags,
                     std::time_t created_at, const std::vector<std::string_view> &urls) {
    const auto uri = nostr::nip46::parse_uri(text);
    // Text that parses as another kind of NIP-46 URI is refused as well, not just text that fails
    // to parse.
    if (!uri || uri->type != NOSTR_NIP46_BUNKER)
        return usage_error("event", "--bunker needs a bunker:// text");
    // A fresh client key is the default; it is overwritten below when the user supplies one.
    nostr::result<nostr::key_pair> client = nostr::generate_key();
    if (!client) return exit_error;
    // Asks for a key only if a file or the variable provides one. Without this test
    // load_secret_key would fall back to standard input, though the client key is optional here.
    if (client_key_file || secret_key_in_environment()) {
        secret_key key;
        std::string error;
        if (!load_secret_key(client_key_file, key, error)) {
            print_error("event", error);
            return exit_error;
        }
        std::memcpy(client->private_key.data(), key.bytes.data(), 32);
    }
    nostr::nip46::remote_options options;
    options.on_auth_url = [](std::string_view url) {
        print_error("event", "the remote signer asks you to open " + std::string(url));
    };
    std::string refusal;
    // A reason given while connecting lands in refusal, which the error branch below appends to
    // the message.
    auto remote =
        nostr::nip46::remote_signer::connect(client->private_key, *uri, options, {}, &refusal);
    // A failed connection is turned into a failed event with the same status, so both failures
    // share one error branch.
    auto event = remote ? remote->sign_event(kind, content, tags, created_at)
                        : nostr::result<nostr::event>(remote.status());
    if (!event) {
        std::string why = event.status().message();
        // Once connected, the signer's own last error replaces the text from connecting. With both
        // parts the message reads "did not sign (status: reason)".
        if (remote && !remote->last_error().empty()) refusal = remote->last_error();
        if (!refusal.empty()) why += ": " + refusal;
        print_error("event", "the remote signer did not sign (" + why + ")");
        return exit_error;
    }
    // The remote signer is passed on as the auth signer too, since the author's key is not held
    // here; remote must stay alive until publishing ends.
    return print_and_publish(event->get(), urls, &*remote);
}

} // namespace

int run_event(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error("event", error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    const std::optional<std::vector<std::string>> urls = relay_urls(parsed->positionals, error);
    if (!urls) return usage_error("event", error);
    // These views point into the strings of urls, so urls must stay alive and unchanged as long as
    // they are used.
    const std::vector<std::string_view> url_views(urls->begin(), urls->end());

    std::int64_t kind = 1;
    if (auto text = parsed->value("kind")) {
        auto n = parse_integer(*text, 0, 65535);
        if (!n) return usage_error("event", "--kind needs a number from 0 to 65535");
        kind = *n;
    }
    // Zero is kept free as the mark for "now": the option accepts values from 1 up, so it can't
    // produce the mark by itself.
    std::int64_t created_at = 0; // now
    if (auto text = parsed->value("created-at")) {
        // The current time is passed in because ages such as 2h count back from it. Above 2^53 a
        // double skips integers: 9007199254740993 would become 9007199254740992.
        auto n = parse_time(*text, std::time(nullptr), 1, max_created_at);
        if (!n)
            return usage_error("event", std::string("--created-at needs ") + time_forms +
                                            ", from 1 to 2^53");
        created_at = *n;
    }
    // Optional, so that --pow 0 differs from no --pow: it still takes the mining path and still
    // permits --jobs.
    std::optional<int> pow;
    if (auto text = parsed->value("pow")) {
        auto n = parse_integer(*text, 0, 256);
        if (!n) return usage_error("event", "--pow needs a number of bits from 0 to 256");
        pow = static_cast<int>(*n);
    }
    unsigned jobs = 0;
    if (auto text = parsed->value("jobs")) {
        auto n = parse_integer(*text, 0, 4096);
        if (!n) return usage_error("event", "--jobs needs a number from 0 to 4096");
        if (!pow) return usage_error("event", "--jobs goes with --pow");
        jobs = static_cast<unsigned>(*n);
    }
    std::optional<std::string_view> content_text = parsed->value("content");
    std::optional<std::string_view> content_file = parsed->value("content-file");
    if (content_text && content_file)
        return usage_error("event", "takes --content or --content-file, not both");
    std::optional<event_template> from_template;
    if (const auto template_file = parsed->value("template")) {
        if (content_text || content_file)
            return usage_error("event", "--template gives the content; drop --content");
        // Standard input can be read through only once, so a template there leaves no room for a
        // key. This has to be tested before the read below.
        if (*template_file == "-" && !parsed->has("sec-file") && !secret_key_in_environment())
            return usage_error("event", "with the template on standard input, the key must come "
                                        "from --sec-file or NOSTR_SECRET_KEY");
        std::string text;
        // The template is parsed only if the read succeeded, and either failure leaves its text in
        // error.
        if (!read_content(std::string(*template_file), text, error) ||
            !(from_template = read_event_template(text, error))) {
            print_error("event", error);
            return exit_error;
        }
        // What the command line says wins over the template.
        if (!parsed->has("kind") && from_template->kind) kind = *from_template->kind;
        if (!parsed->has("created-at") && from_template->created_at)
            created_at = *from_template->created_at;
    }
    // Remembers that '-' came from --content before both options are merged into content_file.
    // Only this form drops the line end; --content-file - keeps each byte.
    const bool piped_text = content_text == "-";
    if (piped_text) content_file = "-";
    if (content_file == "-" && !parsed->has("sec-file") && !secret_key_in_environment())
        return usage_error("event", "with the content on standard input, the key must come from "
                                    "--sec-file or NOSTR_SECRET_KEY");
    std::string content;
    if (content_file) {
        if (!read_content(std::string(*content_file), content, error)) {
            print_error("event", error);
            return exit_error;
        }
        // `echo hello | nostr event --content -` means "hello": the line end
        // that echo and editors add is not part of the text.
        if (piped_text && !content.empty() && content.back() == '\n') {
            // Removes one line end at most: "hi\r\n" becomes "hi", while "hi\n\n" becomes "hi\n".
            content.pop_back();
            if (!content.empty() && content.back() == '\r') content.pop_back();
        }
    } else if (from_template) {
        content = from_template->content.value_or("");
    } else {
        content = content_text.value_or("");
    }
    // Built even without --tag, so the steps below always have an array to detach from or pass on.
    nostr::json_ptr tags = build_tags(parsed->values("tag"), error);
    if (!tags) {
        if (error.empty()) error = nostr_strerror(NOSTR_ERROR_MEMORY_FAILED);
        return usage_error("event", error);
    }
    // Detaching from the front keeps the order: template tags [t1, t2] and --tag tags [a, b] give
    // [t1, t2, a, b]. The merged array then replaces tags.
    if (from_template && from_template->tags) {
        // The template's tags first, then those of --tag.
        while (cJSON *tag = cJSON_DetachItemFromArray(tags.get(), 0))
            cJSON_AddItemToArray(from_template->tags.get(), tag);
        tags = std::move(from_template->tags);
    }

    if (const auto parent_file = parsed->value("reply-to")) {
        std::string parent_text;
        if (!read_content(std::string(*parent_file), parent_text, error)) {
            print_error("event", error);
            return exit_error;
        }
        nostr::json_ptr parent(cJSON_Parse(parent_text.c_str()));
        cJSON *reply = nullptr;
        const int rc = nostr_nip10_reply_tags(parent.get(), "", &reply);
        if (rc != NOSTR_SUCCESS) {
            print_error("event", "--reply-to: the file does not hold an event");
            return exit_error;
        }
        // Takes ownership of the new array, to which the tags gathered so far are then added. The
        // final order is reply tags, template tags, --tag tags.
        nostr::json_ptr reply_tags(reply);
        while (cJSON *tag = cJSON_DetachItemFromArray(tags.get(), 0))
            cJSON_AddItemToArray(reply_tags.get(), tag);
        tags = std::move(reply_tags);
    }

    if (const auto bunker = parsed->value("bunker")) {
        // Mining and signing happen in one call that needs the secret key bytes, which a remote
        // signer does not hand over.
        if (pow) return usage_error("event", "--pow cannot go with --bunker");
        return sign_with_bunker(*bunker, parsed->value("sec-file"), static_cast<int>(kind), content,
                                tags.get(), static_cast<std::time_t>(created_at),
                                parsed->positionals);
    }

    secret_key key;
    // With neither --sec-file nor the variable, the key is read from standard input here, which is
    // why the checks above refuse '-' for the template and the content in that case.
    if (!load_secret_key(parsed->value("sec-file"), key, error)) {
        print_error("event", error);
        return exit_error;
    }
    nostr::json_ptr event;
    if (pow) {
        // Lives in this block because the mining call gets its address for the progress reports
        // and must return before it goes away.
        mining_progress progress(*pow);
        event.reset(nostr_pow_create_and_sign_event_progress(
            static_cast<int>(kind), content.c_str(), tags.get(), key.bytes.data(),
            static_cast<time_t>(created_at), *pow, jobs, mining_progress::report, &progress));
    } else {
        event.reset(nostr_create_and_sign_event(static_cast<int>(kind), content.c_str(), tags.get(),
                                                key.bytes.data(), static_cast<time_t>(created_at)));
    }
    // Both ways of creating the event report failure as null, so one check covers them.
    if (!event) {
        print_error("event", "the event could not be created (content and tags must be UTF-8 "
                             "text)");
        return exit_error;
    }
    nostr::json_text text(cJSON_PrintUnformatted(event.get()));
    if (!text) {
        print_error("event", nostr_strerror(NOSTR_ERROR_MEMORY_FAILED));
        return exit_error;
    }
    write_out(text.c_str());
    write_out("\n");
    if (parsed->positionals.empty()) return exit_ok;
    const std::string line(text.c_str());
    // The author's key also answers the relays' AUTH challenges.
    const std::optional<nostr::signer> signer = nostr::signer::from(nostr::span32(key.bytes));
    bool sent = false;
    // Without a usable signer the event is still published, just with no key to answer AUTH.
    return publish_events(
        "event", url_views,
        [&]() -> const std::string * {
            if (sent) return nullptr;
            sent = true;
            return &line;
        },
        10000, signer ? &*signer : nullptr);
}

} // namespace nostr_tool
