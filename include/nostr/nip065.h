/* NIP-65: relay lists (kind 10002), where a person writes and reads.
 *
 * Each ["r", <ws:// or wss:// URL>] tag names a relay used both ways;
 * ["r", URL, "read"] one the person reads from (where others send what is
 * meant for them), ["r", URL, "write"] one they publish to (where others look
 * for what they wrote). The outbox model builds on these: read an author
 * from their write relays, send a mention to the read relays of each person
 * tagged.
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, and writes
 * its outputs only on success. */
#ifndef NOSTR_NIP065_H
#define NOSTR_NIP065_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOSTR_NIP65_KIND 10002
/* Bits of nostr_nip65_relay.usage. */
#define NOSTR_NIP65_READ 1u
#define NOSTR_NIP65_WRITE 2u

typedef struct nostr_nip65_relay {
    const char *url; /* parse: points into the event's tree, valid while it lives unchanged */
    unsigned usage;  /* NOSTR_NIP65_READ, NOSTR_NIP65_WRITE or both */
} nostr_nip65_relay;

/* Reads the relay list of event (only read), a kind-10002 event. Tags other
 * than "r", URLs that are not ws:// or wss:// and markers other than "read"
 * and "write" are passed over; a URL named twice counts once with the usages
 * of both tags.
 * Out: *count, the relays the list names; the first min(capacity, *count)
 *      of them, in tag order, into relays (NULL allowed with capacity 0).
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL event or count, relays NULL
 * with a capacity, an event of another kind, or tags that are not an array;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip65_parse(const cJSON *event, nostr_nip65_relay *relays, size_t capacity,
                      size_t *count);

/* The tags of a relay list: ["r", URL] for a relay of both usages, else with
 * the marker "read" or "write", in the order given.
 * Out: *tags, a new array released with cJSON_Delete; sign it as kind
 *      NOSTR_NIP65_KIND with empty content.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL tags, relays NULL with a
 * count, a NULL or non-ws URL, or a usage that is neither bit or has others;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip65_tags(const nostr_nip65_relay *relays, size_t count, cJSON **tags);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP065_H */
