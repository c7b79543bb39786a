// The canonical serialization of an event and the event ID computed from it.
//
// Verification and creation both hash the same text, the compact JSON array
// [0,pubkey,created_at,kind,tags,content] byte for byte as cJSON prints it
// (see canonical_writer.hpp). One byte of difference gives another ID, so
// every path goes through this one writer; hashing needs no allocation.
#pragma once

#include <array>
#include <cstddef>

#include <cjson/cJSON.h>

#include "internal/types.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

// The five members that enter the text, as the caller found them on the event
// (see members.hpp). None may be null. They are only read.
using event_members = hashed_members<const cJSON *>;

// The digest result: the ID as bytes and as text.
struct event_digest {
    byte_array<NOSTR_EVENT_ID_BYTES> hash;           // what is signed and verified
    std::array<char, NOSTR_EVENT_ID_HEX_LEN + 1> id; // lowercase hex, NUL-terminated
};

// Hashing fails only where cJSON's print would have: an item of no known
// type, or a text past its INT_MAX buffer (reported as memory_failed).
enum class digest_status { ok, memory_failed };

// The result code of a digest that failed.
int digest_error_code(digest_status status) noexcept;

// The canonical text of the members, or null when memory ran out or the text
// cannot be printed. For tests and proof of work; hashing needs no text.
json_text canonical_text(const event_members &members) noexcept;

// Hashes the canonical text into out, which holds no usable value after a
// failure.
digest_status compute_event_digest(const event_members &members, event_digest &out) noexcept;

} // namespace nostr::detail
