/* NIP-10: the thread of a text note, from its "e" tags.
 *
 * Marked form (current): ["e", <id>, <relay>, "root"|"reply"|"mention", <pubkey>].
 * A direct reply to the root carries only the "root" tag; a reply further down
 * carries both. An event whose "e" tags hold no marker at all is read in the
 * deprecated positional form: one tag is both root and the event replied to;
 * with more, the first is the root, the last the event replied to and those
 * between are mentions.
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, and writes
 * its outputs only on success. */
#ifndef NOSTR_NIP010_H
#define NOSTR_NIP010_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One "e" tag. The texts point into the event's tree: valid while it lives
 * and is not changed. */
typedef struct nostr_nip10_ref {
    const char *id;     /* the tag's second value, as written (not checked as hex) */
    const char *relay;  /* the relay hint; "" when none */
    const char *pubkey; /* the author named by a marked tag; "" when none */
    size_t tag_index;   /* the tag's position in the event's tags */
} nostr_nip10_ref;

typedef struct nostr_nip10_thread {
    int has_root;          /* 1 when the event is part of a thread */
    nostr_nip10_ref root;  /* the thread's first event */
    int has_reply;         /* 1 when the event replies to another */
    nostr_nip10_ref reply; /* the event replied to: the root for a direct reply */
    size_t mention_count;  /* "e" tags that only mention an event */
    int marked;            /* 1 when markers were read, 0 for the positional form */
} nostr_nip10_thread;

/* Reads the thread of event (only read): the "e" tags whose second value is a
 * non-empty string count; other tags are passed over. In the marked form the
 * first "root" and the first "reply" tag count, an unmarked "e" tag is a
 * mention, and a "reply" without "root" stands for both (as other readers do).
 * Out: *thread; and the first min(mentions_capacity, mention_count) mentions
 *      in tag order into mentions, which may be NULL when the capacity is 0.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL event or thread, mentions
 * NULL with a capacity, or tags that are not an array. */
int nostr_nip10_parse(const cJSON *event, nostr_nip10_thread *thread, nostr_nip10_ref *mentions,
                      size_t mentions_capacity);

/* The tags of a reply to parent (a structurally valid event, only read), in
 * the marked form: the parent's root as ["e", id, relay, "root", pubkey] and
 * the parent as ["e", id, relay_hint, "reply", pubkey] — or the parent alone
 * as "root" when it starts the thread — then a "p" tag for each key of the
 * parent's "p" tags and for the parent's author, each key once.
 * relay_hint: where the parent can be found; NULL or "" for none.
 * Out: *tags, a new array released by the caller with cJSON_Delete; the
 *      caller may add its own tags to it before signing.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL arguments;
 * the structure check's code (-30 .. -37) for a parent that is not an event;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip10_reply_tags(const cJSON *parent, const char *relay_hint, cJSON **tags);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP010_H */
