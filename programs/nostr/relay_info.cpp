// nostr relay info: a relay's information document (NIP-11), fetched over
// HTTP(S) with libcurl.
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/core.hpp"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"
#include "relay_url.hpp"
#include "terminal_text.hpp"

#if NOSTR_TOOL_WITH_CURL
#include <curl/curl.h>
#endif

namespace nostr_tool {

namespace {

// Passed to print_error and usage_error throughout, so that messages name the subcommand.
constexpr std::string_view command = "relay info";

// The two defaults quoted in this text are set separately in run_relay_info, as 10'000
// milliseconds and 1 << 20 bytes, and have to be changed together with them.
constexpr char help[] =
    R"(Usage: nostr relay info [--json] [--timeout SECONDS] [--max-size BYTES] URL

Fetches the information document of a relay (NIP-11: a GET of the relay's
URL with "Accept: application/nostr+json"; ws:// is asked over http://,
wss:// over https://, and a bare host name is https://HOST) and prints its
members, one a line:
  name: ...
  supported_nips: 1, 11, 42
  limitation: max_message_length=131072, auth_required=false
  --json          the document itself, as one line of JSON
  --timeout S     seconds allowed for the whole request (default 10)
  --max-size N    largest document accepted, in bytes (default 1048576)

Certificates are checked against the system's authorities, or those of the
file or directory that SSL_CERT_FILE or SSL_CERT_DIR name, as for wss://.
Redirects are not followed: the address they point to is named instead.
Exit status: 0 on success, 2 for a usage error, a failed request, an HTTP
status other than 200 or a body that is not one JSON object.
)";

constexpr option_def options[] = {{json_option, false}, {"timeout", true}, {"max-size", true}};

// Folds only ASCII letters of text, independent of the locale. The prefix is compared as it
// stands, so it has to be lower case already.
bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower_prefix[i])
            return false;
    }
    return true;
}

// The http(s) address of a relay URL; nothing (error set) for what is none.
std::optional<std::string> http_url(std::string_view text, std::string &error) {
    for (const auto &[from, to] :
         {std::pair<std::string_view, std::string_view>{"ws://", "http://"},
          {"wss://", "https://"},
          {"http://", "http://"},
          {"https://", "https://"}})
        if (starts_with_folded(text, from)) {
            // A scheme with nothing after it is not turned into an address but left to relay_url
            // below.
            if (text.size() == from.size()) break;
            return std::string(to) + std::string(text.substr(from.size()));
        }
    const std::optional<std::string> ws = relay_url(text, error);
    if (!ws) return std::nullopt;
    // What relay_url returned goes through the same table, which swaps its scheme for the HTTP
    // one.
    return http_url(*ws, error);
}

// A member's value on one line: strings as they are, arrays joined by ", ",
// objects as name=value pairs.
std::string shown(const cJSON *value) {
    // Strings are shown without quotes or JSON escapes; the other scalars go through cJSON's
    // printer at the end.
    if (cJSON_IsString(value)) return terminal_text(value->valuestring);
    if (cJSON_IsArray(value) || cJSON_IsObject(value)) {
        std::string out;
        // cJSON keeps the items of arrays and objects alike as a linked list under child, so one
        // loop serves both. Only an object's items have a name to print.
        for (const cJSON *item = value->child; item != nullptr; item = item->next) {
            if (!out.empty()) out += ", ";
            if (cJSON_IsObject(value) && item->string != nullptr) {
                out += terminal_text(item->string);
                out += '=';
            }
            // Brackets go around inner arrays and objects only, which keeps their commas apart
            // from the outer ones: [{"kinds":[0,1],"time":3600}] is shown as [kinds=[0, 1],
            // time=3600].
            const bool nested = cJSON_IsArray(item) || cJSON_IsObject(item);
            if (nested) out += '[';
            out += shown(item);
            if (nested) out += ']';
        }
        return out;
    }
    // Numbers, booleans and null are printed as JSON. The printer returns an allocated string, or
    // null on failure, which shows as empty text.
    const nostr::json_text text(cJSON_PrintUnformatted(value));
    return text ? terminal_text(text.c_str()) : std::string();
}

#if NOSTR_TOOL_WITH_CURL

// What write_body gathers between calls. The text never grows past limit, and over_limit records
// that a refusal was due to size.
struct body {
    std::string text;
    std::size_t limit = 0;
    bool over_limit = false;
};

// libcurl calls this for each piece of the body and aborts the transfer when the return value
// differs from the piece's length.
size_t write_body(char *data, size_t size, size_t count, void *user) noexcept {
    auto &b = *static_cast<body *>(user);
    const size_t len = size * count;
    // The subtraction cannot wrap, since the text is never longer than the limit. With a limit of
    // 10 and 8 bytes held, a piece of 2 is taken and one of 3 refused whole.
    if (len > b.limit - b.text.size()) {
        b.over_limit = true;
        return 0;
    }
    try {
        // An allocation failure must not travel as an exception through libcurl's C code, so it
        // ends the transfer through a short count instead.
        b.text.append(data, len);
    } catch (...) {
        return 0;
    }
    return len;
}

// curl_easy_setopt is variadic and reads numeric settings as long, so T has to be exactly that
// type: callers write 0L, not 0.
template <class T> bool set(CURL *h, CURLoption option, T value) {
    return curl_easy_setopt(h, option, value) == CURLE_OK;
}

struct easy_deleter {
    void operator()(CURL *h) const noexcept { curl_easy_cleanup(h); }
};
struct list_deleter {
    void operator()(curl_slist *l) const noexcept { curl_slist_free_all(l); }
};

// The document's text; nothing after a line on standard error.
std::optional<std::string> fetch(const std::string &url, long timeout_ms, std::size_t max_size) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        print_error(command, "libcurl cannot start");
        return std::nullopt;
    }
    std::unique_ptr<CURL, easy_deleter> easy(curl_easy_init());
    std::unique_ptr<curl_slist, list_deleter> headers(
        curl_slist_append(nullptr, "Accept: application/nostr+json"));
    if (!easy || !headers) {
        print_error(command, "out of memory");
        return std::nullopt;
    }
    CURL *h = easy.get();
    body b;
    b.limit = max_size;
    // Starts empty because libcurl may fail without writing a detailed message; the general text
    // for the error code is used then.
    char why[CURL_ERROR_SIZE] = "";
    // libcurl reads neither variable itself; wss:// connections trust them.
    const char *cert_file = std::getenv("SSL_CERT_FILE");
    const char *cert_dir = std::getenv("SSL_CERT_DIR");
    // The chain stops at the first refused setting, and no request is sent unless each one was
    // accepted. An empty certificate variable counts as unset. NOSIGNAL keeps libcurl from using
    // signals for its timeouts.
    const bool configured =
        set(h, CURLOPT_URL, url.c_str()) && set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
        set(h, CURLOPT_FOLLOWLOCATION, 0L) && set(h, CURLOPT_SSL_VERIFYPEER, 1L) &&
        set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
        (cert_file == nullptr || *cert_file == '\0' || set(h, CURLOPT_CAINFO, cert_file)) &&
        (cert_dir == nullptr || *cert_dir == '\0' || set(h, CURLOPT_CAPATH, cert_dir)) &&
        set(h, CURLOPT_TIMEOUT_MS, timeout_ms) && set(h, CURLOPT_NOSIGNAL, 1L) &&
        set(h, CURLOPT_HTTPHEADER, headers.get()) && set(h, CURLOPT_ERRORBUFFER, why) &&
        set(h, CURLOPT_USERAGENT, "nostr/" NOSTR_TOOL_VERSION) &&
        set(h, CURLOPT_WRITEFUNCTION, write_body) &&
        set(h, CURLOPT_WRITEDATA, static_cast<void *>(&b));
    if (!configured) {
        print_error(command, "libcurl refuses a setting");
        return std::nullopt;
    }
    const CURLcode rc = curl_easy_perform(h);
    // Checked before rc, because a refused piece also makes the transfer fail, and the general
    // write error would hide the real cause.
    if (b.over_limit) {
        print_error(command, "the document is larger than " + std::to_string(max_size) + " bytes");
        return std::nullopt;
    }
    if (rc != CURLE_OK) {
        print_error(command, terminal_text(url) + ": " +
                                 terminal_text(*why != '\0' ? why : curl_easy_strerror(rc)));
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        std::string message = terminal_text(url) + ": HTTP status " + std::to_string(status);
        const char *location = nullptr;
        // With following turned off, libcurl still works out where a redirect would lead. The
        // string belongs to the handle, so it is copied into the message while the handle exists.
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr)
            message += ", redirected to " + terminal_text(location) + " (not followed)";
        print_error(command, message);
        return std::nullopt;
    }
    // A member of a local is not moved implicitly on return; without the move the whole document
    // would be copied.
    return std::move(b.text);
}

#else

// Same signature as the libcurl variant, so run_relay_info needs no conditional code: usage errors
// and --help work as usual, and only the request itself fails.
std::optional<std::string> fetch(const std::string &, long, std::size_t) {
    print_error(command, "this build of the tool has no HTTP client (libcurl)");
    return std::nullopt;
}

#endif

} // namespace

// Arguments are checked in full before the network is touched, so a bad URL or number is reported
// without a request.
int run_relay_info(std::span<char *const> args) {
    std::string error;
    const auto parsed = parse_args(args, options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    if (parsed->positionals.size() != 1) return usage_error(command, "needs one relay URL");
    const std::optional<std::string> url = http_url(parsed->positionals[0], error);
    if (!url) return usage_error(command, error);
    long timeout_ms = 10'000;
    if (const auto v = parsed->value("timeout")) {
        const auto n = parse_integer(*v, 1, 3600);
        if (!n) return usage_error(command, "--timeout needs seconds from 1 to 3600");
        // At most 3600 * 1000 = 3,600,000, which fits even a 32-bit long.
        timeout_ms = static_cast<long>(*n) * 1000;
    }
    std::size_t max_size = 1 << 20;
    if (const auto v = parsed->value("max-size")) {
        const auto n = parse_integer(*v, 1, 1LL << 30);
        if (!n) return usage_error(command, "--max-size needs a number of bytes from 1 to 2^30");
        max_size = static_cast<std::size_t>(*n);
    }
    const std::optional<std::string> text = fetch(*url, timeout_ms, max_size);
    if (!text) return exit_error;
    const nostr::json_ptr document = nostr::parse_json_value(*text);
    // Also catches text that did not parse, since cJSON_IsObject is false for a null pointer.
    // Arrays and bare scalars are refused too, so the loop below always has an object.
    if (!cJSON_IsObject(document.get())) {
        print_error(command, terminal_text(*url) + ": the answer is not a JSON object");
        return exit_error;
    }
    if (parsed->has(json_option)) {
        // Printed from the parsed tree rather than from the received text, so line breaks and
        // indentation in the relay's answer are gone and the result is one line.
        const nostr::json_text line(cJSON_PrintUnformatted(document.get()));
        if (!line) throw std::bad_alloc();
        return write_out(line.c_str()) && write_out("\n") ? exit_ok : exit_error;
    }
    // Goes through the top-level members in the order the relay sent them, whether or not they are
    // known names. A failed write ends the command at once with an error status.
    for (const cJSON *member = document->child; member != nullptr; member = member->next) {
        if (member->string == nullptr) continue;
        if (!print_out("%s: %s\n", terminal_text(member->string).c_str(), shown(member).c_str()))
            return exit_error;
    }
    return exit_ok;
}

} // namespace nostr_tool
