// name@domain: the name's alphabet, host-name labels, an optional port.
#include <algorithm>
#include <cstring>

#include "nip005/nip005.hpp"
#include "nostr/nostr_common.h"

namespace nostr::detail::nip05 {
namespace {

// Turns a typed name@domain into its lowercase parts and the URL of its document. parse_identifier
// splits at the first '@', has the host, the port and the name checked, then joins the pieces into
// the URL. It works on a local struct and copies it out at the end, so a refused identifier leaves
// the caller's struct as it was.
constexpr std::size_t host_max = 253;
constexpr std::size_t label_max = 63;
constexpr std::string_view url_head = "https://";
constexpr std::string_view url_path = "/.well-known/nostr.json?name=";

static_assert(NOSTR_NIP05_NAME_SIZE == NOSTR_NIP05_NAME_MAX_LEN + 1);
// The longest domain is a 253-byte host, the 6 bytes of ":65535" and the NUL: 260. These asserts
// stand in for bounds checks at run time; put makes none.
static_assert(NOSTR_NIP05_DOMAIN_SIZE == host_max + std::string_view(":65535").size() + 1);
static_assert(NOSTR_NIP05_URL_SIZE == url_head.size() + NOSTR_NIP05_DOMAIN_SIZE - 1 +
                                          url_path.size() + NOSTR_NIP05_NAME_MAX_LEN + 1);

constexpr char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_alnum(char c) noexcept {
    c = lower(c);
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Walks the host label by label. "a..b" and a trailing dot both produce an empty label and are
// refused, while a single label such as "localhost" passes.
bool valid_host(std::string_view host) noexcept {
    if (host.empty() || host.size() > host_max) return false;
    std::size_t start = 0;
    for (;;) {
        // find gives npos after the last dot; min turns that into the end of the host, which is
        // also what ends the loop.
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > label_max) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!is_alnum(c) && c != '-') return false;
        if (dot == host.size()) return true;
        start = dot + 1;
    }
}

// 1..65535, digits only, no leading zero.
bool valid_port(std::string_view port) noexcept {
    // Five digits at most keep the sum below 100000, so it cannot overflow. The leading-zero test
    // also refuses port "0".
    if (port.empty() || port.size() > 5 || port.front() == '0') return false;
    unsigned value = 0;
    for (char c : port) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// Appends text to out at pos; the sizes were checked, so this only copies.
void put(char *out, std::size_t &pos, std::string_view text) noexcept {
    std::memcpy(out + pos, text.data(), text.size());
    pos += text.size();
}

} // namespace

bool parse_name(std::string_view text, std::span<char, NOSTR_NIP05_NAME_SIZE> name) noexcept {
    if (text.empty() || text.size() > NOSTR_NIP05_NAME_MAX_LEN) return false;
    for (char c : text)
        if (!is_alnum(c) && c != '-' && c != '_' && c != '.') return false;
    std::transform(text.begin(), text.end(), name.begin(), lower);
    name[text.size()] = '\0';
    return true;
}

bool parse_identifier(std::string_view text, nostr_nip05_identifier &out) noexcept {
    // A second '@' falls into the domain, where neither the host nor the port check accepts it.
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view domain = text.substr(at + 1);
    const std::size_t colon = domain.find(':');
    // Without a colon the count is npos and the host is the whole domain. "example.com:" has an
    // empty port and is refused.
    const std::string_view host = domain.substr(0, colon);
    if (!valid_host(host)) return false;
    if (colon != std::string_view::npos && !valid_port(domain.substr(colon + 1))) return false;

    nostr_nip05_identifier parsed;
    if (!parse_name(text.substr(0, at), parsed.name)) return false;
    std::transform(domain.begin(), domain.end(), parsed.domain, lower);
    parsed.domain[domain.size()] = '\0';

    std::size_t pos = 0;
    put(parsed.url, pos, url_head);
    put(parsed.url, pos, {parsed.domain, domain.size()});
    put(parsed.url, pos, url_path);
    // The name needs no percent-encoding: parse_name admits only letters, digits, '-', '_' and
    // '.'.
    put(parsed.url, pos, parsed.name);
    parsed.url[pos] = '\0';
    out = parsed;
    return true;
}

} // namespace nostr::detail::nip05

extern "C" int nostr_nip05_parse_identifier(const char *text, nostr_nip05_identifier *identifier) {
    if (text == nullptr || identifier == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::nip05::parse_identifier(text, *identifier)
               ? NOSTR_SUCCESS
               : NOSTR_ERROR_NIP05_INVALID_IDENTIFIER;
}
