// NIP-05 identifiers: lookups and verifications over HTTPS or through the
// caller's own fetch (nip005.h). Part of nostr.hpp; it may also be included
// on its own.
#ifndef NOSTR_NIP005_HPP
#define NOSTR_NIP005_HPP

#include "nostr/core.hpp"

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nostr {

// ---- NIP-05 identifiers ----

// What a lookup or a verification found: on success the key (64 lowercase
// hex digits) and the relays the document lists for it; else the status and,
// in detail, which failure it was (see nostr/nip005.h).
struct nip05_result {
    nostr::status status;
    std::string pubkey;
    std::vector<std::string> relays;
    std::string detail;

    explicit operator bool() const noexcept { return status.ok(); }
};

// A response to a fetch made by the caller: the HTTP status (negative when the
// request failed) and the body. Redirects must not be followed.
struct http_response {
    int status = 0;
    std::string body;
};

namespace detail {

inline std::vector<std::string> strings_of(const cJSON *array) {
    std::vector<std::string> out;
    for (const cJSON *item = array != nullptr ? array->child : nullptr; item != nullptr;
         item = item->next)
        if (const char *text = cJSON_GetStringValue(item)) out.emplace_back(text);
    return out;
}

// A verified key is the expected one; the library compared it in lowercase.
// For hex digits, setting bit 5 lowercases a letter and keeps a digit.
inline void lowercase_hex(const std::string &hex, char *key) noexcept {
    for (std::size_t i = 0; i < NOSTR_PUBLIC_KEY_HEX_LEN; ++i)
        key[i] = static_cast<char>(hex[i] | 0x20);
}

// The caller's options, with a buffer for the detail of a failure.
struct nip05_detail_options {
    explicit nip05_detail_options(const nostr_nip05_options &given) noexcept : options(given) {
        options.detail = text;
        options.detail_size = sizeof text;
    }
    nip05_detail_options(const nip05_detail_options &) = delete;
    nip05_detail_options &operator=(const nip05_detail_options &) = delete;
    nostr_nip05_options options;
    char text[NOSTR_NIP05_DETAIL_SIZE] = "";
};

// Calls the C function of a check with the options (their detail buffer
// set), pubkey_hex65 and relays as its outputs.
template <class Call> nip05_result nip05_check(const nostr_nip05_options &given, Call &&call) {
    nip05_result result;
    nip05_detail_options options(given);
    char key[NOSTR_PUBLIC_KEY_HEX_LEN + 1];
    cJSON *relays = nullptr;
    result.status = nostr::status{call(&options.options, key, &relays)};
    if (!result.status.ok()) {
        result.detail = options.text;
        return result;
    }
    const json_ptr owned(relays);
    result.pubkey.assign(key, NOSTR_PUBLIC_KEY_HEX_LEN);
    result.relays = strings_of(relays);
    return result;
}

// The caller's fetch behind the C callback. An exception it throws is held
// and thrown again once the C call has returned.
template <class Fetch> struct nip05_fetcher {
    Fetch &fetch;
    std::exception_ptr error{};

    static int call(void *user, const char *url, const nostr_nip05_options *,
                    nostr_nip05_body *body) noexcept {
        auto &self = *static_cast<nip05_fetcher *>(user);
#if defined(__cpp_exceptions)
        try {
#endif
            const http_response response = self.fetch(std::string_view(url));
            // A refusal (body over the limit) is remembered by the body itself.
            nostr_nip05_body_append(body, response.body.data(), response.body.size());
            return response.status;
#if defined(__cpp_exceptions)
        } catch (...) {
            self.error = std::current_exception();
            return -1;
        }
#endif
    }

    void rethrow() const {
#if defined(__cpp_exceptions)
        if (error) std::rethrow_exception(error);
#endif
    }
};

} // namespace detail

namespace nip05 {

// Zero fields take the library's defaults; see nostr/nip005.h.
using options = nostr_nip05_options;

// name@domain split and lowercased; nullopt for a text that is not one.
inline std::optional<nostr_nip05_identifier> parse_identifier(std::string_view text) {
    if (detail::has_nul(text)) return std::nullopt;
    const std::string copy(text);
    nostr_nip05_identifier identifier;
    if (nostr_nip05_parse_identifier(copy.c_str(), &identifier) != NOSTR_SUCCESS)
        return std::nullopt;
    return identifier;
}

// Finds the key of name@domain over HTTPS (nostr_nip05_lookup).
inline nip05_result lookup(std::string_view identifier, const nostr_nip05_options &options = {}) {
    if (detail::has_nul(identifier))
        return {
            nostr::status{NOSTR_ERROR_NIP05_INVALID_IDENTIFIER}, {}, {}, "a NUL in the identifier"};
    const std::string id(identifier);
    return detail::nip05_check(options,
                               [&](const nostr_nip05_options *o, char *key, cJSON **relays) {
                                   return nostr_nip05_lookup(id.c_str(), o, key, relays);
                               });
}

// Checks that name@domain points to pubkey_hex (nostr_nip05_verify); the key
// found is pubkey_hex in lowercase.
inline nip05_result verify(std::string_view identifier, std::string_view pubkey_hex,
                           const nostr_nip05_options &options = {}) {
    if (detail::has_nul(identifier))
        return {
            nostr::status{NOSTR_ERROR_NIP05_INVALID_IDENTIFIER}, {}, {}, "a NUL in the identifier"};
    if (detail::has_nul(pubkey_hex))
        return {nostr::status{NOSTR_ERROR_INVALID_INPUT}, {}, {}, "a NUL in the key"};
    const std::string id(identifier);
    const std::string expected(pubkey_hex);
    return detail::nip05_check(
        options, [&](const nostr_nip05_options *o, char *key, cJSON **relays) {
            const int code = nostr_nip05_verify(id.c_str(), expected.c_str(), o, relays);
            if (code == NOSTR_SUCCESS) detail::lowercase_hex(expected, key);
            return code;
        });
}

// lookup with the fetch done by fetch(url) -> http_response, called at
// most once.
template <std::invocable<std::string_view> Fetch>
nip05_result lookup(std::string_view identifier, Fetch &&fetch,
                    const nostr_nip05_options &options = {}) {
    if (detail::has_nul(identifier))
        return {
            nostr::status{NOSTR_ERROR_NIP05_INVALID_IDENTIFIER}, {}, {}, "a NUL in the identifier"};
    const std::string id(identifier);
    detail::nip05_fetcher<Fetch> fetcher{fetch};
    nip05_result result = detail::nip05_check(options, [&](const nostr_nip05_options *o, char *key,
                                                           cJSON **relays) {
        return nostr_nip05_lookup_with_fetch(id.c_str(), o, fetcher.call, &fetcher, key, relays);
    });
    fetcher.rethrow();
    return result;
}

// verify with the fetch done by fetch(url) -> http_response.
template <std::invocable<std::string_view> Fetch>
nip05_result verify(std::string_view identifier, std::string_view pubkey_hex, Fetch &&fetch,
                    const nostr_nip05_options &options = {}) {
    if (detail::has_nul(identifier))
        return {
            nostr::status{NOSTR_ERROR_NIP05_INVALID_IDENTIFIER}, {}, {}, "a NUL in the identifier"};
    if (detail::has_nul(pubkey_hex))
        return {nostr::status{NOSTR_ERROR_INVALID_INPUT}, {}, {}, "a NUL in the key"};
    const std::string id(identifier);
    const std::string expected(pubkey_hex);
    detail::nip05_fetcher<Fetch> fetcher{fetch};
    nip05_result result =
        detail::nip05_check(options, [&](const nostr_nip05_options *o, char *key, cJSON **relays) {
            const int code = nostr_nip05_verify_with_fetch(id.c_str(), expected.c_str(), o,
                                                           fetcher.call, &fetcher, relays);
            if (code == NOSTR_SUCCESS) detail::lowercase_hex(expected, key);
            return code;
        });
    fetcher.rethrow();
    return result;
}

} // namespace nip05

// The former spellings, kept for one release.
using nip05_options [[deprecated("use nostr::nip05::options")]] = nostr_nip05_options;
[[deprecated("use nostr::nip05::parse_identifier")]] inline std::optional<nostr_nip05_identifier>
nip05_parse_identifier(std::string_view text) {
    return nip05::parse_identifier(text);
}
[[deprecated("use nostr::nip05::lookup")]] inline nip05_result
nip05_lookup(std::string_view identifier, const nostr_nip05_options &options = {}) {
    return nip05::lookup(identifier, options);
}
[[deprecated("use nostr::nip05::verify")]] inline nip05_result
nip05_verify(std::string_view identifier, std::string_view pubkey_hex,
             const nostr_nip05_options &options = {}) {
    return nip05::verify(identifier, pubkey_hex, options);
}
template <std::invocable<std::string_view> Fetch>
[[deprecated("use nostr::nip05::lookup")]] nip05_result
nip05_lookup(std::string_view identifier, Fetch &&fetch, const nostr_nip05_options &options = {}) {
    return nip05::lookup(identifier, std::forward<Fetch>(fetch), options);
}
template <std::invocable<std::string_view> Fetch>
[[deprecated("use nostr::nip05::verify")]] nip05_result
nip05_verify(std::string_view identifier, std::string_view pubkey_hex, Fetch &&fetch,
             const nostr_nip05_options &options = {}) {
    return nip05::verify(identifier, pubkey_hex, std::forward<Fetch>(fetch), options);
}

} // namespace nostr

#endif // NOSTR_NIP005_HPP
