// bunker:// and nostrconnect:// texts, read and written.
#include "nostr/nip046.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.hpp"
#include "internal/heap.hpp"
#include "internal/types.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip46 {

namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// URL query decoding: %XX and '+' as a space; false for a broken escape or
// an escaped NUL, which the C strings cannot carry.
bool percent_decode(std::string_view in, std::string &out) {
    // Emptied first because parse() passes the same buffer for every pair.
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the input: "%4" has size 2 and fails as 0 + 2 >= 2,
            // while "%41" has size 3 and passes, giving 4 * 16 + 1 = 65, an 'A'.
            if (i + 2 >= in.size()) return false;
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            // Skips the two digits; the loop's own increment steps over the '%'.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// The inverse of percent_decode(): everything outside the unreserved characters is escaped, so a
// space becomes %20 and a '+' becomes %2B, which would otherwise be read back as a space.
void append_encoded(std::string &out, std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char ch : value) {
        // Without the cast, a byte above 0x7f could be negative where char is signed, and c >> 4
        // would index before the table.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
}

// Returns null when the allocation fails. The copy includes the terminating NUL and is meant to be
// released with free_string() when it is a field of a nostr_nip46_uri.
char *copy_of(const std::string &s) noexcept {
    auto *p = static_cast<char *>(nostr::detail::heap_alloc(s.size() + 1));
    if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void free_string(char *s) noexcept {
    if (s == nullptr) return;
    secure_wipe(s, std::strlen(s));
    nostr::detail::heap_release(s);
}

bool is_ws_url(std::string_view url) noexcept {
    return (url.rfind("ws://", 0) == 0 && url.size() > 5) ||
           (url.rfind("wss://", 0) == 0 && url.size() > 6);
}

// values and present share the index order of single_names, with the secret at 0, on which parse()
// and the wiping guard in nostr_nip46_uri_parse() rely. present tells "name=" with an empty value
// from a name that was not given.
struct parsed {
    int type = 0;
    byte_array<32> key{};
    std::vector<std::string> relays;
    // secret, perms, name, url, image
    std::string values[5];
    bool present[5] = {};
};

// The order must match the fields array in build(), or values would end up in the wrong members.
constexpr std::string_view single_names[5] = {"secret", "perms", "name", "url", "image"};

// Works by cutting pieces off the front of text: scheme, 64 hex digits of the key, an optional
// slash, then the query pairs. On an error out may be partly filled and must not be used.
int parse(std::string_view text, parsed &out) {
    if (text.size() > NOSTR_NIP46_MAX_URI_LEN) return NOSTR_ERROR_NIP46_INVALID_URI;
    // Control bytes and spaces are never part of a URI; a NUL would also cut
    // the C strings of the values short.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return NOSTR_ERROR_NIP46_INVALID_URI;
    if (text.rfind("bunker://", 0) == 0) {
        out.type = NOSTR_NIP46_BUNKER;
        text.remove_prefix(9);
    } else if (text.rfind("nostrconnect://", 0) == 0) {
        out.type = NOSTR_NIP46_NOSTRCONNECT;
        text.remove_prefix(15);
    } else {
        return NOSTR_ERROR_NIP46_INVALID_URI;
    }
    if (text.size() < 64 || !from_public_hex(text.substr(0, 64), out.key))
        return NOSTR_ERROR_NIP46_INVALID_URI;
    text.remove_prefix(64);
    // Accepts both "<key>?relay=..." and "<key>/?relay=..."; a bare key gets this far but fails
    // below for want of a relay.
    if (!text.empty() && text.front() == '/') text.remove_prefix(1);
    if (!text.empty()) {
        if (text.front() != '?') return NOSTR_ERROR_NIP46_INVALID_URI;
        text.remove_prefix(1);
    }
    std::string value;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        // Lets doubled or trailing '&' pass, as in "a=1&&b=2&".
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // Without an '=' the whole pair is the name and its value is empty. Names are compared
        // undecoded, and unknown ones are ignored, though a broken escape in their value still
        // rejects the URI.
        const std::string_view name = pair.substr(0, eq);
        if (!percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1),
                            value))
            return NOSTR_ERROR_NIP46_INVALID_URI;
        // The one name that may repeat; the relays keep the order of the text.
        if (name == "relay") {
            if (!is_ws_url(value)) return NOSTR_ERROR_NIP46_INVALID_URI;
            out.relays.push_back(value);
            continue;
        }
        for (std::size_t i = 0; i < 5; ++i) {
            if (name != single_names[i]) continue;
            // A second value for a single name is refused instead of letting the first or the last
            // win.
            if (out.present[i]) return NOSTR_ERROR_NIP46_INVALID_URI;
            out.present[i] = true;
            out.values[i] = value;
        }
    }
    secure_wipe(value.data(), value.size());
    if (out.relays.empty()) return NOSTR_ERROR_NIP46_INVALID_URI;
    // A nostrconnect URI needs a non-empty secret, because the signer's answer is recognised by it
    // in session::accept(); a bunker URI may go without.
    if (out.type == NOSTR_NIP46_NOSTRCONNECT && (!out.present[0] || out.values[0].empty()))
        return NOSTR_ERROR_NIP46_INVALID_URI;
    return NOSTR_SUCCESS;
}

struct uri_deleter {
    void operator()(nostr_nip46_uri *u) const noexcept { nostr_nip46_uri_free(u); }
};

// Copies the parsed values into C memory. The struct starts zeroed and is held by uri_deleter, so
// an early return frees whatever was already copied and leaves *out unchanged.
int build(parsed &p, nostr_nip46_uri **out) {
    std::unique_ptr<nostr_nip46_uri, uri_deleter> u(
        static_cast<nostr_nip46_uri *>(nostr::detail::heap_calloc(1, sizeof(nostr_nip46_uri))));
    if (!u) return NOSTR_ERROR_MEMORY_FAILED;
    u->type = p.type;
    std::memcpy(u->pubkey, p.key.data(), 32);
    u->relays = static_cast<char **>(nostr::detail::heap_calloc(p.relays.size(), sizeof(char *)));
    if (u->relays == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    for (const std::string &r : p.relays) {
        u->relays[u->relay_count] = copy_of(r);
        if (u->relays[u->relay_count] == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
        // Raised only after the copy succeeded, so that the free function visits only filled
        // entries.
        ++u->relay_count;
    }
    char **fields[5] = {&u->secret, &u->perms, &u->name, &u->url, &u->image};
    for (std::size_t i = 0; i < 5; ++i) {
        // An absent field stays null, while one given empty becomes "".
        if (!p.present[i]) continue;
        *fields[i] = copy_of(p.values[i]);
        if (*fields[i] == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    }
    *out = u.release();
    return NOSTR_SUCCESS;
}

} // namespace

} // namespace nostr::detail::nip46

// The text is taken by length and needs no terminator. Failed allocations in the C++ strings are
// caught here so that no exception crosses into C; *uri is written only on success.
extern "C" int nostr_nip46_uri_parse(const char *text, size_t text_len, nostr_nip46_uri **uri) {
    using namespace nostr::detail::nip46;
    if (text == nullptr || uri == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        parsed p;
        // The secret is wiped however the parse ends.
        struct wipe_secret {
            parsed &p;
            ~wipe_secret() { nostr::detail::secure_wipe(p.values[0].data(), p.values[0].size()); }
        } guard{p};
        const int rc = parse({text, text_len}, p);
        if (rc != NOSTR_SUCCESS) return rc;
        return build(p, uri);
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// Also used on half-built structs, so null fields are fine and the relay loop trusts relay_count.
// The struct itself is wiped last, because its pointers are needed until then.
extern "C" void nostr_nip46_uri_free(nostr_nip46_uri *uri) {
    using namespace nostr::detail::nip46;
    if (uri == nullptr) return;
    for (std::size_t i = 0; i < uri->relay_count; ++i)
        free_string(uri->relays[i]);
    nostr::detail::heap_release(uri->relays);
    for (char *s : {uri->secret, uri->perms, uri->name, uri->url, uri->image})
        free_string(s);
    nostr::detail::secure_wipe(uri, sizeof *uri);
    nostr::detail::heap_release(uri);
}

// Writes the relays first and then the fields that are not null, in the order of single_names.
// *text is set only on success.
extern "C" int nostr_nip46_uri_format(const nostr_nip46_uri *uri, char **text) {
    using namespace nostr::detail::nip46;
    if (uri == nullptr || text == nullptr ||
        (uri->type != NOSTR_NIP46_BUNKER && uri->type != NOSTR_NIP46_NOSTRCONNECT) ||
        uri->relay_count == 0 || uri->relays == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    for (std::size_t i = 0; i < uri->relay_count; ++i)
        if (uri->relays[i] == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        std::string out = uri->type == NOSTR_NIP46_BUNKER ? "bunker://" : "nostrconnect://";
        struct wipe_out {
            std::string &s;
            ~wipe_out() { nostr::detail::secure_wipe(s.data(), s.size()); }
        } guard{out};
        // Room for 64 digits and the NUL, which the append below needs.
        char hex[65];
        nostr::detail::to_hex(nostr::detail::byte_view(uri->pubkey, 32), hex);
        out += hex;
        char sep = '?';
        auto add = [&](std::string_view name, const char *value) {
            if (value == nullptr) return;
            out.push_back(sep);
            sep = '&';
            out.append(name).push_back('=');
            append_encoded(out, value);
        };
        for (std::size_t i = 0; i < uri->relay_count; ++i)
            add("relay", uri->relays[i]);
        add("secret", uri->secret);
        add("perms", uri->perms);
        add("name", uri->name);
        add("url", uri->url);
        add("image", uri->image);
        char *copy = copy_of(out);
        if (copy == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
        *text = copy;
        return NOSTR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}
