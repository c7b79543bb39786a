// Lookup and verification: the identifier, one fetch into a bounded body, the
// document, the key comparison; and the C entry points.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "internal/heap.hpp"
#include "nip005/nip005.hpp"
#include "nostr/nostr_common.h"

// A response body growing up to a limit, in the library's own heap blocks.
struct nostr_nip05_body {
    explicit nostr_nip05_body(std::size_t limit) noexcept : limit(limit) {}
    // The body owns data, so a copy would release the same block twice.
    nostr_nip05_body(const nostr_nip05_body &) = delete;
    nostr_nip05_body &operator=(const nostr_nip05_body &) = delete;
    ~nostr_nip05_body() { nostr::detail::heap_release(data); }

    std::string_view view() const noexcept { return {data, size}; }

    char *data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    // size never exceeds this, though capacity can: the first block is 4096 bytes even under a
    // smaller limit.
    std::size_t limit;
    // Neither flag is ever cleared. After the first failure append refuses everything, and check
    // sees the failure even if the fetch ignored the result of its append.
    bool over_limit = false;
    bool out_of_memory = false;
    // The library's own fetch says here why it failed.
    nostr::detail::nip05::failure why;
};

namespace nostr::detail::nip05 {
namespace {

constexpr std::size_t first_capacity = 4096;

result append(nostr_nip05_body &body, const void *data, std::size_t len) noexcept {
    if (body.over_limit) return result::http_failed;
    if (body.out_of_memory) return result::memory_failed;
    // Comparing with the room left, instead of adding, keeps a huge len from wrapping. A chunk
    // that does not fit is dropped whole, not cut.
    if (len > body.limit - body.size) {
        body.over_limit = true;
        return result::http_failed;
    }
    // Returns before the memcpy, since data may be null for an empty chunk.
    if (len == 0) return result::ok;
    const std::size_t needed = body.size + len;
    if (needed > body.capacity) {
        std::size_t capacity = body.capacity == 0 ? first_capacity : body.capacity;
        // Doubles, but goes straight to the limit once doubling would pass it. With a limit of
        // 10000 and 9000 bytes needed, 4096 becomes 8192 and then 10000. The loop ends because
        // needed is within the limit.
        while (capacity < needed)
            capacity = capacity > body.limit / 2 ? body.limit : capacity * 2;
        auto *grown = static_cast<char *>(heap_alloc(capacity));
        if (grown == nullptr) {
            body.out_of_memory = true;
            return result::memory_failed;
        }
        // On the first growth data is still null and there is nothing to copy.
        if (body.size != 0) std::memcpy(grown, body.data, body.size);
        heap_release(body.data);
        body.data = grown;
        body.capacity = capacity;
    }
    std::memcpy(body.data + body.size, data, len);
    body.size = needed;
    return result::ok;
}

} // namespace

// A null f means that the caller wants no text. vsnprintf cuts a long message to the buffer and
// terminates it.
void describe(failure *f, const char *format, ...) noexcept {
    if (f == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(f->text, sizeof f->text, format, args);
    va_end(args);
}

void describe_fetch(nostr_nip05_body *body, const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    std::vsnprintf(body->why.text, sizeof body->why.text, format, args);
    va_end(args);
}

void report(const nostr_nip05_options *options, const failure &f, result r) noexcept {
    // A refused argument (a negative time-out) writes nothing, as for any refusal.
    if (options == nullptr || options->detail == nullptr || options->detail_size == 0 ||
        r == result::invalid_argument)
        return;
    // Success writes an empty text, which clears what an earlier call left in the buffer.
    const char *text = r == result::ok ? "" : f.text;
    // One byte is kept for the terminator. If "aé" (three bytes) meets a detail_size of 3, n
    // starts at 2, finds a continuation byte at text[2] and drops to 1, leaving "a".
    std::size_t n = std::min(std::strlen(text), options->detail_size - 1);
    // Not in the middle of a UTF-8 sequence: back over its continuation bytes.
    if (n < std::strlen(text))
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
            --n;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Control characters, line breaks included, become '?'. Bytes from 0x80 up pass, so UTF-8
        // text survives.
        options->detail[i] = c < 0x20 || c == 0x7f ? '?' : text[i];
    }
    options->detail[n] = '\0';
}

int to_code(result r) noexcept {
    switch (r) {
    case result::ok:
        return NOSTR_SUCCESS;
    case result::invalid_argument:
        return NOSTR_ERROR_INVALID_INPUT;
    case result::invalid_identifier:
        return NOSTR_ERROR_NIP05_INVALID_IDENTIFIER;
    case result::http_failed:
        return NOSTR_ERROR_NIP05_HTTP_FAILED;
    case result::bad_document:
        return NOSTR_ERROR_NIP05_JSON_PARSE_FAILED;
    case result::name_not_found:
        return NOSTR_ERROR_NIP05_NAME_NOT_FOUND;
    case result::key_mismatch:
        return NOSTR_ERROR_NIP05_PUBKEY_MISMATCH;
    case result::memory_failed:
        return NOSTR_ERROR_MEMORY_FAILED;
    case result::no_network:
        return NOSTR_ERROR_NETWORK_FAILED;
    }
    // Reached only by a value outside the cases. Having no default lets compilers warn when a new
    // result is missing from the switch.
    return NOSTR_ERROR_INVALID_INPUT;
}

// Null options and zero fields stand for the defaults, while a negative time-out is refused with
// resolved left unwritten. The work is done on a copy, so the caller's struct does not change.
bool resolve_options(const nostr_nip05_options *given, nostr_nip05_options &resolved) noexcept {
    nostr_nip05_options options{};
    if (given != nullptr) options = *given;
    if (options.connect_timeout_ms < 0 || options.timeout_ms < 0) return false;
    if (options.connect_timeout_ms == 0)
        options.connect_timeout_ms = NOSTR_NIP05_DEFAULT_CONNECT_TIMEOUT_MS;
    if (options.timeout_ms == 0) options.timeout_ms = NOSTR_NIP05_DEFAULT_TIMEOUT_MS;
    if (options.max_response_bytes == 0)
        options.max_response_bytes = NOSTR_NIP05_DEFAULT_MAX_RESPONSE_BYTES;
    resolved = options;
    return true;
}

// Serves both lookup (expected is null) and verification. key and *relays are written only for
// result::ok, while why may be filled on failure.
result check(std::string_view text, const nostr_nip05_options *options, nostr_nip05_fetch_fn fetch,
             void *user, const key_hex *expected, key_hex &key, json_ptr *relays,
             failure *why) noexcept {
    nostr_nip05_options resolved;
    if (!resolve_options(options, resolved)) return result::invalid_argument;
    // The caller's fetch has no use for the caller's detail buffer.
    resolved.detail = nullptr;
    resolved.detail_size = 0;
    nostr_nip05_identifier identifier;
    if (!parse_identifier(text, identifier)) {
        describe(why, "not NAME@DOMAIN (a name of a-z, 0-9, '-', '_' and '.', then a host name)");
        return result::invalid_identifier;
    }
    // Tested after the identifier, so a malformed one is reported as such even without an HTTP
    // client.
    if (fetch == nullptr) {
        describe(why, "this build of the library has no HTTP client (libcurl)");
        return result::no_network;
    }

    // Lives in this call only, so a fetch must not keep the pointer after it returns.
    nostr_nip05_body body(resolved.max_response_bytes);
    constexpr int http_ok = 200;
    const int status = fetch(user, identifier.url, &resolved, &body);
    // A body cut at the limit is refused whatever the fetch made of it.
    if (body.over_limit) {
        describe(why, "the response is larger than %zu bytes", resolved.max_response_bytes);
        return result::http_failed;
    }
    // Like the limit, this is looked at before the status, because a fetch may return 200 although
    // an append failed.
    if (body.out_of_memory) {
        describe(why, "out of memory");
        return result::memory_failed;
    }
    if (status != http_ok) {
        // A reason left by describe_fetch is preferred to the bare status. The null test is needed
        // for the assignment; describe makes its own.
        if (why != nullptr && body.why.text[0] != '\0')
            *why = body.why;
        else if (status < 0)
            describe(why, "the fetch failed (%d)", status);
        else if (status >= 300 && status < 400)
            describe(why, "HTTP status %d, a redirect (redirects are not followed)", status);
        else
            describe(why, "HTTP status %d", status);
        return result::http_failed;
    }

    key_hex found{};
    json_ptr list;
    if (result r =
            parse_response(identifier.name, body.view(), found, relays ? &list : nullptr, why);
        r != result::ok)
        return r;
    // Compared byte for byte, so both keys need the same spelling; verify passes the caller's key
    // through normalise_key first.
    if (expected != nullptr && std::memcmp(expected->data(), found.data(), found.size()) != 0) {
        describe(why, "\"%s\" lists another key, %s", identifier.name, found.data());
        return result::key_mismatch;
    }
    // Nothing can fail from here on, so the outputs are set together.
    key = found;
    if (relays != nullptr) *relays = std::move(list);
    return result::ok;
}

} // namespace nostr::detail::nip05

namespace nip05 = nostr::detail::nip05;

extern "C" int nostr_nip05_body_append(nostr_nip05_body *body, const void *data, size_t len) {
    // A null data is accepted with a length of 0, for a fetch that delivers an empty chunk.
    if (body == nullptr || (data == nullptr && len != 0)) return NOSTR_ERROR_INVALID_INPUT;
    return nip05::to_code(nip05::append(*body, data, len));
}

extern "C" int nostr_nip05_parse_response(const char *name, const char *body, size_t body_len,
                                          char *pubkey_hex65, cJSON **relays) {
    if (name == nullptr || pubkey_hex65 == nullptr || (body == nullptr && body_len != 0))
        return NOSTR_ERROR_INVALID_INPUT;
    char lowered[NOSTR_NIP05_NAME_SIZE];
    // parse_response gets the form that parse_name wrote, not the caller's spelling.
    if (!nip05::parse_name(name, lowered)) return NOSTR_ERROR_NIP05_INVALID_IDENTIFIER;
    nip05::key_hex key{};
    nostr::detail::json_ptr list;
    const nip05::result r =
        nip05::parse_response(lowered, {body, body_len}, key, relays != nullptr ? &list : nullptr);
    // Both outputs stay unwritten on failure, and list frees itself.
    if (r != nip05::result::ok) return nip05::to_code(r);
    std::memcpy(pubkey_hex65, key.data(), key.size());
    if (relays != nullptr) *relays = list.release();
    return NOSTR_SUCCESS;
}

namespace {

// fetch is null only for the library's own fetch in a build without libcurl;
// the _with_fetch forms refuse a null one first.
int lookup(const char *identifier, const nostr_nip05_options *options, nostr_nip05_fetch_fn fetch,
           void *user, char *pubkey_hex65, cJSON **relays) noexcept {
    if (identifier == nullptr || pubkey_hex65 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    nip05::key_hex key{};
    nostr::detail::json_ptr list;
    nip05::failure why;
    const nip05::result r = nip05::check(identifier, options, fetch, user, nullptr, key,
                                         relays != nullptr ? &list : nullptr, &why);
    // Comes before the early return, so that a failure also leaves its text in the caller's detail
    // buffer.
    nip05::report(options, why, r);
    if (r != nip05::result::ok) return nip05::to_code(r);
    // Copies the whole array, so the caller's buffer must have room for key.size() bytes.
    std::memcpy(pubkey_hex65, key.data(), key.size());
    if (relays != nullptr) *relays = list.release();
    return NOSTR_SUCCESS;
}

int verify(const char *identifier, const char *pubkey_hex, const nostr_nip05_options *options,
           nostr_nip05_fetch_fn fetch, void *user, cJSON **relays) noexcept {
    nip05::key_hex expected{};
    // A malformed key is refused before any fetch and without touching the detail buffer.
    if (identifier == nullptr || pubkey_hex == nullptr ||
        !nip05::normalise_key(pubkey_hex, expected))
        return NOSTR_ERROR_INVALID_INPUT;
    // check needs a place for the key it found. On success it equals expected, so it is not handed
    // on.
    nip05::key_hex key{};
    nostr::detail::json_ptr list;
    nip05::failure why;
    const nip05::result r = nip05::check(identifier, options, fetch, user, &expected, key,
                                         relays != nullptr ? &list : nullptr, &why);
    nip05::report(options, why, r);
    if (r != nip05::result::ok) return nip05::to_code(r);
    if (relays != nullptr) *relays = list.release();
    return NOSTR_SUCCESS;
}

} // namespace

extern "C" int nostr_nip05_lookup(const char *identifier, const nostr_nip05_options *options,
                                  char *pubkey_hex65, cJSON **relays) {
    // A null from library_fetch goes through to check, which turns it into
    // NOSTR_ERROR_NETWORK_FAILED.
    return lookup(identifier, options, nip05::library_fetch(), nullptr, pubkey_hex65, relays);
}

extern "C" int nostr_nip05_lookup_with_fetch(const char *identifier,
                                             const nostr_nip05_options *options,
                                             nostr_nip05_fetch_fn fetch, void *user,
                                             char *pubkey_hex65, cJSON **relays) {
    // Refused here as a bad argument; passed on, it would be reported as a library without an HTTP
    // client.
    if (fetch == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return lookup(identifier, options, fetch, user, pubkey_hex65, relays);
}

extern "C" int nostr_nip05_verify(const char *identifier, const char *pubkey_hex,
                                  const nostr_nip05_options *options, cJSON **relays) {
    return verify(identifier, pubkey_hex, options, nip05::library_fetch(), nullptr, relays);
}

extern "C" int nostr_nip05_verify_with_fetch(const char *identifier, const char *pubkey_hex,
                                             const nostr_nip05_options *options,
                                             nostr_nip05_fetch_fn fetch, void *user,
                                             cJSON **relays) {
    // As in the lookup form, a null fetch is the caller's mistake and not a missing network.
    if (fetch == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return verify(identifier, pubkey_hex, options, fetch, user, relays);
}
