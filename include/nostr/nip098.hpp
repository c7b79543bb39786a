// NIP-98 HTTP authorization in the C++ layer (nostr/nip098.h). Included by
// nostr.hpp.
#ifndef NOSTR_NIP098_HPP
#define NOSTR_NIP098_HPP

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "nostr/core.hpp"
#include "nostr/event.hpp"

namespace nostr::nip98 {

// An authorization event for method on url, signed by signer (a local key or
// a remote signer); with a body, its hash goes in a payload tag.
inline result<event> create(const event_signer &signer, std::string_view url,
                            std::string_view method,
                            std::optional<std::string_view> body = std::nullopt,
                            std::time_t created_at = 0) {
    if (detail::has_nul(url) || detail::has_nul(method)) return status{NOSTR_ERROR_INVALID_INPUT};
    const std::string u(url), m(method);
    cJSON *tags = nullptr;
    const byte_span b = body ? byte_view(*body) : byte_span{};
    const int rc = nostr_nip98_tags(u.c_str(), m.c_str(), body ? detail::data_or_empty(b) : nullptr,
                                    b.size(), &tags);
    if (rc != NOSTR_SUCCESS) return status{rc};
    const json owned{tags};
    return signer.sign_event(NOSTR_NIP98_KIND, "", owned.get(), created_at);
}

// "Nostr <base64>" for the Authorization header.
inline result<std::string> header(const event &e) {
    char *text = nullptr;
    const int rc = nostr_nip98_header(e.get(), &text);
    if (rc != NOSTR_SUCCESS) return status{rc};
    std::string out(text);
    std::free(text);
    return out;
}

struct request {
    std::string_view url;
    std::string_view method;
    std::optional<std::string_view> body; // checked against the payload tag when given
    std::time_t now = 0;                  // 0: the clock
    long window = NOSTR_NIP98_DEFAULT_WINDOW;
};

// nostr_nip98_check: success, or the code of the first check that failed.
inline status check(const event &e, const request &r) {
    if (detail::has_nul(r.url) || detail::has_nul(r.method))
        return status{NOSTR_ERROR_INVALID_INPUT};
    const std::string u(r.url), m(r.method);
    const byte_span b = r.body ? byte_view(*r.body) : byte_span{};
    return status{nostr_nip98_check(e.get(), u.c_str(), m.c_str(),
                                    r.body ? detail::data_or_empty(b) : nullptr, b.size(), r.now,
                                    r.window)};
}

// nostr_nip98_check_header: the event of an Authorization value that passed
// every check, or the code of the first that failed.
inline result<event> check_header(std::string_view value, const request &r) {
    if (detail::has_nul(r.url) || detail::has_nul(r.method))
        return status{NOSTR_ERROR_INVALID_INPUT};
    const std::string u(r.url), m(r.method);
    const byte_span b = r.body ? byte_view(*r.body) : byte_span{};
    cJSON *tree = nullptr;
    const int rc = nostr_nip98_check_header(detail::text_or_empty(value), value.size(), u.c_str(),
                                            m.c_str(), r.body ? detail::data_or_empty(b) : nullptr,
                                            b.size(), r.now, r.window, &tree);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return event{json{tree}};
}

} // namespace nostr::nip98

#endif // NOSTR_NIP098_HPP
