/* NIP-01 kind ranges: which events a relay stores, replaces or forwards only,
 * and the address of replaceable and addressable events. Events are cJSON
 * objects, only read; members are found by their exact names. */
#ifndef NOSTR_NIP001_KINDS_H
#define NOSTR_NIP001_KINDS_H

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The classes of kinds.
 *   REGULAR      stored: 1, 2, 4..44, 1000..9999, and the kinds no range
 *                names: 45..999, 40000..65535
 *   REPLACEABLE  the latest per pubkey and kind: 0, 3, 10000..19999
 *   EPHEMERAL    not stored: 20000..29999
 *   ADDRESSABLE  the latest per pubkey, kind and d tag: 30000..39999 */
#define NOSTR_KIND_REGULAR 1
#define NOSTR_KIND_REPLACEABLE 2
#define NOSTR_KIND_EPHEMERAL 3
#define NOSTR_KIND_ADDRESSABLE 4

/* Returns the class of a kind (NOSTR_KIND_*), or NOSTR_ERROR_INVALID_INPUT
 * for a kind outside 0..65535. Kinds that NIP-01 puts in no range are stored
 * like regular ones, so they are NOSTR_KIND_REGULAR. */
int nostr_kind_class(long kind);

/* Of two events of one replaceable slot, the one a relay keeps: the later
 * created_at, and on a tie the lower id (first in byte order); for the same
 * id, the first.
 * Returns 0 to keep a, 1 to keep b, NOSTR_ERROR_INVALID_INPUT when the two
 * are not of one slot: either is NULL or lacks a string pubkey and id, a
 * numeric created_at or a kind of class NOSTR_KIND_REPLACEABLE or
 * NOSTR_KIND_ADDRESSABLE, or their kinds, pubkeys or (for addressable kinds)
 * d values differ. The d value is the second element of the first tag named
 * "d", "" when there is none or it is not a string. */
int nostr_replaceable_keep(const cJSON *a, const cJSON *b);

/* The address "<kind>:<pubkey>:<d>" of an addressable event, and
 * "<kind>:<pubkey>:" of a replaceable one (the value of an "a" tag), as one
 * text per slot.
 * Returns a new text to release with cJSON_free, or NULL for an event whose
 * kind is neither, that lacks a string pubkey, or when memory runs out. */
char *nostr_event_address(const cJSON *event);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP001_KINDS_H */
