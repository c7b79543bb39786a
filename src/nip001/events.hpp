// The event rules in the typed core. They work on the members view, looked
// up once per event; the functions of nostr/nip001.h and nostr_event_id.h
// are shims that check the pointer, look the members up and call these.
#pragma once

#include <ctime>

#include <cjson/cJSON.h>

#include "nip001/key_cache.hpp"
#include "nip001/rules/members.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {

// The members of an object; false for anything else (an array's items may
// carry names too, but only an object has members).
bool members_of(const cJSON *event, all_members &members) noexcept;

// The structure rules, in their fixed order; -30 for a repeated or missing member.
int check_structure(const all_members &members) noexcept;

// The ID, then the signature; -30 for a repeated or missing member.
int verify_signature(const all_members &members) noexcept;

// Full validation of a tree: -30 for null or a value that is not an object.
// With a cache, the author's key is parsed only if it is not there.
int validate_event(const cJSON *event, key_cache *keys = nullptr) noexcept;

// The ID of the five hashed members; -30 for a repeated or missing one.
int event_id(const all_members &members, event_digest &digest) noexcept;

// A signed event with the members pubkey, created_at, kind, tags, content,
// id and sig, or null on any failure (see nostr_create_and_sign_event).
json_ptr create_event(int kind, const char *content, const cJSON *tags, const signing_key &key,
                      std::time_t timestamp) noexcept;

} // namespace nostr::detail
