/*
 * Runs one writer into either of two sinks, a string for the text or a SHA-256 state for the
 * digest, so both cover the same bytes.
 */
#include "nip001/canonical/canonical.hpp"

#include <cstring>
#include <new>

#include "crypto/hex.hpp"
#include "nip001/canonical/canonical_sinks.hpp"
#include "nip001/rules/cjson_access.hpp"
#include "nostr/nostr_common.h"

namespace nostr::detail {
json_text canonical_text(const event_members &members) noexcept {
    // A bad_alloc leaving this noexcept function would end the process, so it becomes null.
    try {
        string_sink sink;
        if (!write_canonical<cjson_access>(members, sink)) return nullptr;
        // Taken from cJSON's allocator because json_text releases through cJSON_free; the extra
        // byte holds the NUL.
        json_text text(static_cast<char *>(cJSON_malloc(sink.text.size() + 1)));
        if (text) std::memcpy(text.get(), sink.text.c_str(), sink.text.size() + 1);
        return text;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

digest_status compute_event_digest(const event_members &members, event_digest &out) noexcept {
    sha256_sink sink;
    if (!write_canonical<cjson_access>(members, sink)) return digest_status::memory_failed;
    sink.finish(out.hash);
    to_hex(byte_view(out.hash), out.id.data());
    return digest_status::ok;
}

int digest_error_code(digest_status status) noexcept {
    return status == digest_status::ok ? NOSTR_SUCCESS : NOSTR_ERROR_MEMORY_FAILED;
}

} // namespace nostr::detail
