// The scan path and the one-pass path against the cJSON one: the same bytes
// must give the same code, whatever they hold.
#include <cstdint>
#include <optional>

#include "fuzz_support.hpp"
#include "nip001/event_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    const char *text = reinterpret_cast<const char *>(data);
    const int reference =
        nostr::detail::validate_event_text(text, size, nostr::detail::text_path::cjson_only);
    FUZZ_REQUIRE(nostr::detail::validate_event_text(text, size) == reference);
    if (const std::optional<int> one_pass = nostr::detail::validate_event_text_one_pass(text, size))
        FUZZ_REQUIRE(*one_pass == reference);
    if (const std::optional<int> scan = nostr::detail::validate_event_text_scan(text, size))
        FUZZ_REQUIRE(*scan == reference);
    return 0;
}
