// The nostr tool's --json strings: whatever bytes a command puts in one (file
// names, relay URLs, messages), the line it prints is a JSON object that
// parses, its string is valid UTF-8, and valid UTF-8 comes back exactly as it
// went in; other bytes become U+FFFD.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "internal/utf8.hpp"
#include "json_out.hpp"
#include "nostr/nostr_raii.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    nostr_tool::json_object object;
    object.string("text", input).number("n", -1);
    const std::string_view line = object.line();
    FUZZ_REQUIRE(!line.empty() && line.back() == '\n');
    FUZZ_REQUIRE(line.find('\n') == line.size() - 1); // one line, whatever the input

    nostr::detail::json_ptr parsed(cJSON_ParseWithLength(line.data(), line.size()));
    FUZZ_REQUIRE(cJSON_IsObject(parsed.get()));
    const char *text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(parsed.get(), "text"));
    FUZZ_REQUIRE(text != nullptr);
    FUZZ_REQUIRE(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(parsed.get(), "n")) == -1);
    const std::string_view decoded(text);
    FUZZ_REQUIRE(nostr::detail::is_utf8(decoded));
    // cJSON's C string ends at a NUL (printed as \u0000): judge what precedes it.
    const std::string_view before_nul = input.substr(0, input.find('\0'));
    if (nostr::detail::is_utf8(before_nul))
        FUZZ_REQUIRE(decoded == before_nul);
    else
        FUZZ_REQUIRE(decoded.find("\xef\xbf\xbd") != std::string_view::npos);
    return 0;
}
