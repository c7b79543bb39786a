// The scan path and the one-pass path against the cJSON one: the same bytes
// must give the same code, whatever they hold. Each input is also read as
// the content of an event with its true id, where bytes below 0x20 stand for
// runs of that many backslashes plus one: runs of every length and parity
// then fall at every place of the scanner's blocks, and a path that hashes
// other bytes than cJSON's print shows a wrong id.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "nip001/text/event_text.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

namespace {

void check(const char *text, std::size_t size) {
    const int reference =
        nostr::detail::validate_event_text(text, size, nostr::detail::text_path::cjson_only);
    FUZZ_REQUIRE(nostr::detail::validate_event_text(text, size) == reference);
    if (const std::optional<int> one_pass = nostr::detail::validate_event_text_one_pass(text, size))
        FUZZ_REQUIRE(*one_pass == reference);
    if (const std::optional<int> scan = nostr::detail::validate_event_text_scan(text, size))
        FUZZ_REQUIRE(*scan == reference);
}

constexpr char id_member[] = "{\"id\":\"";
constexpr std::size_t id_at = sizeof id_member - 1;

// A signature whose r is past the field size: refused at once, after the id.
std::string content_event(const std::uint8_t *data, std::size_t size) {
    std::string text =
        id_member + std::string(64, '0') +
        "\",\"pubkey\":\"79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798\","
        "\"created_at\":1700000000,\"kind\":1,\"tags\":[],\"content\":\"";
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < 0x20)
            text.append(data[i] + std::size_t{1}, '\\');
        else
            text.push_back(static_cast<char>(data[i]));
    }
    text += "\",\"sig\":\"" + std::string(128, 'f') + "\"}";
    nostr::detail::json_ptr event(cJSON_ParseWithLength(text.data(), text.size()));
    char id[65];
    if (event && nostr_event_compute_id(event.get(), id) == NOSTR_SUCCESS)
        std::memcpy(text.data() + id_at, id, 64);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    check(reinterpret_cast<const char *>(data), size);
    const std::string event = content_event(data, size);
    check(event.data(), event.size());
    return 0;
}
