// The canonical serialization of an event and the event ID computed from it.
//
// Verification and creation both hash the same text: the compact JSON array
// [0,pubkey,created_at,kind,tags,content] printed by cJSON from copies of the
// event's members. One byte of difference gives another ID, so both go
// through this one routine.
#pragma once

#include <array>
#include <cstddef>

#include <cjson/cJSON.h>

#include "internal/types.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

// The five members that enter the text, as the caller found them on the event
// (see members.hpp). None may be null. They are only read.
struct event_members {
    const cJSON *pubkey;
    const cJSON *created_at;
    const cJSON *kind;
    const cJSON *tags;
    const cJSON *content;
};

// The digest result: the ID as bytes and as text.
struct event_digest {
    byte_array<NOSTR_EVENT_ID_BYTES> hash;           // what is signed and verified
    std::array<char, NOSTR_EVENT_ID_HEX_LEN + 1> id; // lowercase hex, NUL-terminated
};

// Hashing cannot fail; printing the text can, when memory runs out.
enum class digest_status { ok, memory_failed };

// The result code of a digest that failed.
int digest_error_code(digest_status status) noexcept;

// The canonical text of the members, or null when memory ran out (or the text
// would not fit in cJSON's print buffer). Exposed for tests; the library only
// needs compute_event_digest.
json_text canonical_text(const event_members &members) noexcept;

// Hashes the canonical text into out, which holds no usable value after a
// failure. The text is released before returning.
digest_status compute_event_digest(const event_members &members, event_digest &out) noexcept;

} // namespace nostr::detail
