// The canonical text written by the library against cJSON's own print of the
// copied members, for whatever values a parse gives: the members of an object
// input where it has them, the whole value in every other place; and the
// event hash, through each escape loop, against the SHA-256 of that text.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "../tests/unit/canonical_oracle.hpp"
#include "fuzz_support.hpp"
#include "internal/test_seams.hpp"
#include "nip001/canonical/canonical.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nostr/nostr_utils.h"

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
    // The hash, written through its own buffer, is the hash of that text.
    nostr::detail::event_digest digest{};
    FUZZ_REQUIRE(nostr::detail::compute_event_digest(m, digest) ==
                 nostr::detail::digest_status::ok);
    unsigned char hash[32];
    FUZZ_REQUIRE(nostr_sha256(reinterpret_cast<const unsigned char *>(expected->data()),
                              expected->size(), hash) == 0);
    FUZZ_REQUIRE(std::memcmp(hash, digest.hash.data(), sizeof hash) == 0);
    // And so is the hash through the SSE2 escape loop.
    nostr::detail::escape_use_portable(true);
    nostr::detail::event_digest baseline{};
    const auto status = nostr::detail::compute_event_digest(m, baseline);
    nostr::detail::escape_use_portable(false);
    FUZZ_REQUIRE(status == nostr::detail::digest_status::ok &&
                 std::memcmp(hash, baseline.hash.data(), sizeof hash) == 0);
    return 0;
}
