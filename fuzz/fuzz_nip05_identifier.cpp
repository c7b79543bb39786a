// NIP-05 identifiers against a reference of the grammar nostr/nip005.h
// documents: the same texts accepted, the name and domain in lowercase, and
// the URL of the document built from them.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace {

std::string lowercase(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char above 0x7f can become.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Walks the host once, with label counting the characters since the last dot. "a..b" fails at the
// second dot with label 0, "a-.b" fails at the dot because previous is '-'.
bool reference_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    char previous = '.';
    for (const char c : host) {
        if (c == '.') {
            if (label == 0 || previous == '-') return false;
            label = 0;
        } else {
            if (!ascii_alnum(c) && c != '-') return false;
            if (c == '-' && label == 0) return false;
            if (++label > 63) return false;
        }
        previous = c;
    }
    // The last label has no dot after it to trigger the checks in the loop, so they are repeated
    // here; "example.com." ends with label 0 and is refused.
    return label != 0 && previous != '-';
}

bool reference_port(std::string_view port) {
    // Refusing a leading zero rules out both port 0 and forms like "080". The emptiness test has
    // to come before port[0].
    if (port.empty() || port[0] == '0' || port.size() > 5) return false;
    for (const char c : port)
        if (c < '0' || c > '9') return false;
    // At most five digits reach std::stoul, so it cannot throw; 65535 passes and 65536 does not.
    return std::stoul(std::string(port)) <= 65535;
}

bool reference(std::string_view text) {
    // Splits at the first '@'; a second one lands in the domain, where the host or port check
    // refuses it.
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view name = text.substr(0, at);
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!ascii_alnum(c) && c != '-' && c != '_' && c != '.') return false;
    const std::string_view domain = text.substr(at + 1);
    // With "a:1:2" the host part is "a:1", refused for its colon. A trailing colon leaves an empty
    // port, also refused.
    const std::size_t colon = domain.rfind(':');
    if (colon == std::string_view::npos) return reference_host(domain);
    return reference_host(domain.substr(0, colon)) && reference_port(domain.substr(colon + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::heap_text text(data, size);
    const std::string_view input(text.c_str(), text.length());
    nostr_nip05_identifier id;
    // A known fill pattern makes a write to any byte of id detectable after a refusal.
    std::memset(&id, 0x5a, sizeof id);
    const int rc = nostr_nip05_parse_identifier(text.c_str(), &id);
    FUZZ_REQUIRE(rc == NOSTR_SUCCESS || rc == NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
    FUZZ_REQUIRE((rc == NOSTR_SUCCESS) == reference(input));
    if (rc != NOSTR_SUCCESS) {
        // Nothing written on refusal.
        for (std::size_t i = 0; i < sizeof id; ++i)
            FUZZ_REQUIRE(reinterpret_cast<const unsigned char *>(&id)[i] == 0x5a);
        return 0;
    }
    // The reference accepted the input, so an '@' is present.
    const std::size_t at = input.find('@');
    FUZZ_REQUIRE(std::string(id.name) == lowercase(input.substr(0, at)));
    FUZZ_REQUIRE(std::string(id.domain) == lowercase(input.substr(at + 1)));
    FUZZ_REQUIRE(std::string(id.url) ==
                 "https://" + std::string(id.domain) + "/.well-known/nostr.json?name=" + id.name);
    // What it gives parses again to itself.
    nostr_nip05_identifier again;
    const std::string printed = std::string(id.name) + "@" + id.domain;
    FUZZ_REQUIRE(nostr_nip05_parse_identifier(printed.c_str(), &again) == NOSTR_SUCCESS);
    FUZZ_REQUIRE(std::string(again.url) == id.url);
    return 0;
}
