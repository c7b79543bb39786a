// The canonical text written by the library against cJSON's own print of the
// copied members, for whatever values a parse gives: the members of an object
// input where it has them, the whole value in every other place.
#include <cstdint>
#include <optional>
#include <string>

#include "../tests/unit/canonical_oracle.hpp"
#include "fuzz_support.hpp"
#include "nip001/canonical.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    nostr::detail::json_ptr value(
        cJSON_ParseWithLength(reinterpret_cast<const char *>(data), size));
    if (!value) return 0;
    const cJSON *v = value.get();
    auto member = [v](const char *name) {
        const cJSON *item = cJSON_IsObject(v) ? cJSON_GetObjectItemCaseSensitive(v, name) : nullptr;
        return item != nullptr ? item : v;
    };
    const nostr::detail::event_members m{member("pubkey"), member("created_at"), member("kind"),
                                         member("tags"), member("content")};
    const std::optional<std::string> expected =
        canonical_oracle::print(m.pubkey, m.created_at, m.kind, m.tags, m.content);
    FUZZ_REQUIRE(expected.has_value()); // every parsed value can be printed
    nostr::detail::json_text text = nostr::detail::canonical_text(m);
    FUZZ_REQUIRE(text != nullptr && *expected == text.get());
    return 0;
}
