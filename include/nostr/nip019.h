/* NIP-19 entities: keys, event IDs and shareable links as bech32 texts
 * (npub1..., nsec1..., note1..., nprofile1..., nevent1..., naddr1...), and
 * the "nostr:" URIs of NIP-21 that carry them.
 *
 * Texts are bech32 (BIP-173, not bech32m). They are written in lowercase and
 * read in either case, but never in mixed case. npub, nsec and note texts are
 * 63 characters; the others may run to 5000 characters (the 90-character
 * limit of BIP-173 does not apply).
 *
 * The entity of a text is a cJSON object {"type": T, "data": D}:
 *   T "npub", "nsec", "note"  D: the 32 bytes as 64 hex characters
 *   T "nprofile"  D: {"pubkey": HEX64, "relays": [TEXT...]}
 *   T "nevent"    D: {"id": HEX64, "relays": [TEXT...], "author": HEX64,
 *                     "kind": N}; author and kind only when the text has them
 *   T "naddr"     D: {"identifier": TEXT, "pubkey": HEX64, "kind": N,
 *                     "relays": [TEXT...]}
 * N is a kind from 0 to 4294967295 (a 32-bit unsigned integer in the text).
 * Relays and identifiers are UTF-8 without NUL, at most 255 bytes each.
 *
 * None of these functions needs nostr_init(). Every function returns
 * NOSTR_SUCCESS (0) or a negative code: NOSTR_ERROR_INVALID_INPUT (-1) for a
 * NULL argument and for every text or entity that is not valid,
 * NOSTR_ERROR_MEMORY_FAILED (-3) when memory runs out. Outputs are written
 * only on success.
 *
 * An nsec is a secret key: the library wipes every buffer of its own that
 * held an nsec text or its bytes. What it hands to the caller (an nsec text,
 * an entity holding a secret key's hex) the caller wipes before releasing. */
#ifndef NOSTR_NIP019_H
#define NOSTR_NIP019_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for an npub, nsec or note text and its NUL. */
#define NOSTR_NIP19_KEY_TEXT_SIZE 64
/* The longest text of any entity, without the NUL. */
#define NOSTR_NIP19_MAX_TEXT_LEN 5000

/* Encodes an entity in the shape described above. Hex digits may be of
 * either case; in nevent an "author" or "kind" that is absent or null means
 * none; an absent "relays" means none; other members are ignored.
 * Refused (-1): another shape, a key or ID that is not 64 hex digits, a kind
 * out of range or not an integer, a relay or identifier that is not UTF-8 or
 * longer than 255 bytes, and an entity whose text would pass 5000 characters.
 * Items are written in the order other Nostr libraries write them (kind,
 * author, relays, then the key, ID or identifier).
 * Out: *text: the lowercase text, NUL-terminated; release it with free(). */
int nostr_nip19_encode(const cJSON *entity, char **text);

/* Decodes a text into its entity. Refused (-1): a text that is not bech32 or
 * longer than 5000 characters, an unknown prefix (also "nostr:" URIs: see
 * nostr_nip21_strip_scheme), an npub, nsec or note of other than 32 bytes, a
 * TLV item whose length passes the end, a missing required item (the key or
 * ID of nprofile and nevent, the identifier, author and kind of naddr), an
 * item of the wrong size (keys and IDs 32 bytes, kinds 4 bytes), a repeated
 * item other than a relay, and a relay or identifier that is not UTF-8 or
 * holds a NUL. TLV items of unknown types are skipped.
 * Out: *entity: a new object; release it with cJSON_Delete. For an nsec the
 * "data" string is the secret key: wipe it before releasing. */
int nostr_nip19_decode(const char *text, cJSON **entity);

/* Encodes 32 bytes as an npub, nsec or note (type is that prefix) without
 * allocating. The bytes are not checked as keys. text_size must be at least
 * NOSTR_NIP19_KEY_TEXT_SIZE (64).
 * Out: text: 63 characters and a NUL. */
int nostr_nip19_encode_key(const char *type, const unsigned char *bytes32, char *text,
                           size_t text_size);

/* Decodes an npub, nsec or note text into its 32 bytes, without allocating.
 * type is the prefix the text must have ("npub", "nsec" or "note"); any other
 * type, and a text of another prefix, are refused.
 * Out: bytes32: the 32 bytes. */
int nostr_nip19_decode_key(const char *text, const char *type, unsigned char *bytes32);

/* NIP-21: finds the entity text of a "nostr:" URI. The scheme is matched in
 * any case. Refused (-1): a uri that does not start with the scheme, and one
 * whose entity is an nsec (a secret key never travels as a link). The rest is
 * not checked here: nostr_nip19_decode judges it.
 * Out: *text: a pointer into uri, just past the scheme. */
int nostr_nip21_strip_scheme(const char *uri, const char **text);

/* Former names of sizes above, kept as aliases (nostr_sizes.h says how size
 * names end). */
#define NOSTR_NIP19_MAX_TEXT_LENGTH NOSTR_NIP19_MAX_TEXT_LEN

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP019_H */
