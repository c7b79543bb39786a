// The nostr tool's printing of relay text on the terminal: whatever a relay
// sends, the printed text holds no control character (C0, DEL, C1), no
// bidirectional override or isolate and no byte that is not UTF-8, and
// undoing its escapes gives back exactly the text (the part shown, when it
// is cut). The first byte picks the length limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "internal/utf8.hpp"
#include "terminal_text.hpp"

namespace {

std::uint32_t hex_value(std::string_view digits) {
    std::uint32_t v = 0;
    for (const char c : digits) {
        FUZZ_REQUIRE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

void append_utf8(std::string &out, std::uint32_t cp) {
    FUZZ_REQUIRE(cp >= 0x80 && cp < 0x10000);
    if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
    } else {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    }
    out += static_cast<char>(0x80 | (cp & 0x3f));
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        FUZZ_REQUIRE(i + 1 < s.size());
        const char e = s[++i];
        if (e == '\\') {
            out += '\\';
        } else if (e == 'n' || e == 'r' || e == 't') {
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : '\t';
        } else if (e == 'x') {
            FUZZ_REQUIRE(i + 2 < s.size());
            out += static_cast<char>(hex_value(s.substr(i + 1, 2)));
            i += 2;
        } else {
            FUZZ_REQUIRE(e == 'u' && i + 4 < s.size());
            append_utf8(out, hex_value(s.substr(i + 1, 4)));
            i += 4;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = data[0] == 0xff ? 1000 : data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string shown = nostr_tool::terminal_text(text, limit);

    FUZZ_REQUIRE(nostr::detail::is_utf8(shown));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        FUZZ_REQUIRE(c >= 0x20 && c != 0x7f);
        // U+0080..U+009F, U+2028/2029, U+202A..U+202E, U+2066..U+2069.
        FUZZ_REQUIRE(!(c == 0xc2 && static_cast<unsigned char>(shown[i + 1]) < 0xa0));
        if (c == 0xe2 && i + 2 < shown.size()) {
            const auto b = static_cast<unsigned char>(shown[i + 1]);
            const auto d = static_cast<unsigned char>(shown[i + 2]);
            FUZZ_REQUIRE(!(b == 0x80 && d >= 0xa8 && d <= 0xae));
            FUZZ_REQUIRE(!(b == 0x81 && d >= 0xa6 && d <= 0xa9));
        }
    }
    std::string_view escaped = shown;
    if (text.size() > limit) {
        const std::string tail = "... (" + std::to_string(text.size()) + " bytes)";
        FUZZ_REQUIRE(escaped.size() >= tail.size() &&
                     escaped.substr(escaped.size() - tail.size()) == tail);
        escaped.remove_suffix(tail.size());
    }
    FUZZ_REQUIRE(unescape(escaped) == text.substr(0, limit));
    return 0;
}
