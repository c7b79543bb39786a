/* NIP-01 events: structure rules, signature verification, full validation and
 * creation. Events are cJSON objects; the library never keeps or changes the
 * events passed in. Functions that touch signatures need nostr_init(). */
#ifndef NOSTR_NIP001_H
#define NOSTR_NIP001_H

#include <stddef.h>
#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Checks the shape of an event, rule by rule in a fixed order; the first rule
 * broken decides. Reads only; allocates nothing.
 * Members are found by their exact names ("Kind" is not "kind"); members with
 * other names are ignored.
 * Returns NOSTR_SUCCESS, or, in this order: -30 when the event is not an
 * object, when one of the seven names occurs more than once (readers differ on
 * which copy counts) or when a member is missing; when a string is not valid
 * UTF-8, -30 for id, pubkey or sig, -36 for a tag string, -37 for content;
 * then -31 id, -32 pubkey, -34 created_at, -35 kind, -36 tags, -37 content,
 * -33 sig for their types, lengths, characters and ranges.
 * In: event: may be NULL (gives -30). */
int nostr_validate_event_structure(const cJSON *event);

/* Recomputes the event ID and verifies the BIP-340 signature over it. The
 * structure rules are not applied; the first failing step decides.
 * Members are found by their exact names.
 * Returns NOSTR_SUCCESS, or in this order: -1 for a NULL event; -30 for a
 * value that is not an object, repeats one of the seven names, or lacks a
 * member; -3 when memory runs out; -2
 * for a hash failure; -31 when id is not exactly the computed lowercase ID
 * (tested before pubkey and sig are decoded); -30 when pubkey or sig is not a
 * string; -2 when pubkey is not 64 or sig not 128 hex digits (either case);
 * -32 when pubkey is not a curve point (also before nostr_init); -33 for a
 * bad signature. */
int nostr_verify_event_signature(const cJSON *event);

/* Full validation: nostr_validate_event_structure, then, when that gives 0,
 * nostr_verify_event_signature. A NULL event gives -30.
 * For events received as text, use nostr_validate_event_text instead: cJSON
 * ends a string at an escaped \u0000, so the tree of
 * {"content":"a\u0000b",...} holds the content "a" and validates with the id
 * and signature of "a", while other readers show "a", NUL, "b". Nothing in the
 * tree shows that the string was cut; only the text does. */
int nostr_validate_event(const cJSON *event);

/* Parses one event's JSON text and fully validates it: the way to check a
 * received event. Gives -30, before anything else, when any string of the
 * text (member names included) holds U+0000, as the escape \u0000 or a raw
 * byte 0, and when it is not JSON by RFC 8259's grammar (see
 * nostr_check_event_text); -30 when the text is not exactly one JSON value
 * with only JSON whitespace around it (also when memory runs out while
 * parsing); otherwise what nostr_validate_event gives for the parsed event. Reads the text only;
 * needs nostr_init(), as verification does. In: text: length bytes, need not be NUL-terminated (a
 * byte 0 inside counts as part of the text); NULL gives -30. */
int nostr_validate_event_text(const char *text, size_t length);

/* The rules only an event's text can show, which every function that starts
 * from text applies before it parses: returns NOSTR_SUCCESS, or -30 when the
 * text holds a byte 0 or a string in it holds the escape \u0000, and when it
 * holds what RFC 8259 refuses and cJSON takes: a byte-order mark or any byte
 * outside strings that is not JSON whitespace (space, tab, LF, CR), a
 * structural character, a lowercase letter or part of a number; a raw byte
 * below 0x20 inside a string; an escape JSON lacks, such as \u without four
 * hex digits (cJSON reads it as U+0000); a number that is not
 * -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? (01, 1., -.5). Text NULL
 * gives -30 as well. Strings are followed as cJSON reads them; an escaped
 * backslash before "u0000" is no NUL. Whether the tokens form one value is
 * left to the parser. For tools that compute IDs of events given as text
 * without validating them. Reads only; no nostr_init needed. */
int nostr_check_event_text(const char *text, size_t length);

/* Creates a signed event with the members pubkey, created_at, kind, tags,
 * content, id and sig, in that order.
 * Returns a new object owned by the caller (release with cJSON_Delete), or
 * NULL on any failure (NULL or invalid key, library not started, no memory),
 * and NULL, so that nothing is signed that peers refuse, when content or any
 * string in tags (member names included) is not valid UTF-8, or when
 * timestamp is not exactly a double (from 2^53 on not every integer is one),
 * so that the canonical text, which writes whole numbers below 10^21 as
 * their digits, would not carry it. The tree holds the time as a cJSON
 * number, which cJSON_Print writes as 1e+15 from 10^15 on: the same number to
 * a JSON reader.
 * In: kind: copied unchanged; content: NULL means ""; tags: deep-copied, NULL
 *     means []; private_key32: 32 bytes; timestamp: seconds since the epoch,
 *     0 meaning now; negative times are signed, and validation refuses
 *     them. The caller's tags and content are never kept or changed. */
cJSON *nostr_create_and_sign_event(int kind, const char *content, const cJSON *tags,
                                   const unsigned char *private_key32, time_t timestamp);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP001_H */
