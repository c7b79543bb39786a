/* A subscription index for relays: many subscriptions, each a key and the
 * filters of its REQ, and for one event every subscription it matches.
 *
 * Each filter is filed under the values of one of its lists (the shortest of
 * its ids, authors and tag lists, else its kinds), so matching an event looks
 * up its id, pubkey, tag values and kind and tests only the filters found
 * there, plus the filters that have none of these lists (a filter with an
 * empty list matches nothing and is filed nowhere). The subscriptions an event
 * is given to are exactly those for which nostr_filters_match gives 1.
 *
 * Threads: nostr_subscriptions_match and nostr_subscriptions_count only read
 * the index, so any number of threads may call them on one index at the same
 * time, as long as no thread adds, removes or destroys at that time. A change
 * needs the index to itself (guard it with a reader-writer lock). */
#ifndef NOSTR_NIP001_SUBSCRIPTIONS_H
#define NOSTR_NIP001_SUBSCRIPTIONS_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nostr_subscriptions nostr_subscriptions;

/* Called once for each matching subscription, with its key and the user
 * pointer given when it was added. Return 0 to go on, anything else to stop. */
typedef int (*nostr_subscription_callback)(void *context, const char *key, void *user);

/* A new, empty index, or NULL when memory runs out. */
nostr_subscriptions *nostr_subscriptions_create(void);

/* Destroys an index and every subscription in it. NULL is harmless. */
void nostr_subscriptions_destroy(nostr_subscriptions *index);

/* Adds a subscription, or replaces the one with the same key (as a REQ with a
 * subscription id already open replaces that subscription).
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for a NULL index or key,
 * or filters that nostr_filters_match would refuse (not an array, a malformed
 * filter); NOSTR_ERROR_MEMORY_FAILED. On failure the index is unchanged.
 * In: key: any NUL-terminated text, copied (a relay that serves many
 *     connections makes it unique, for example from the connection and the
 *     subscription id); filters: an array of filters, read and not kept (an
 *     empty array is a subscription that matches nothing); user: handed to
 *     the callback, never touched by the index. */
int nostr_subscriptions_add(nostr_subscriptions *index, const char *key, const cJSON *filters,
                            void *user);

/* Removes the subscription with this key.
 * Returns 1 when it was there, 0 when it was not, NOSTR_ERROR_INVALID_INPUT
 * for a NULL index or key. */
int nostr_subscriptions_remove(nostr_subscriptions *index, const char *key);

/* The number of subscriptions in the index (0 for NULL). */
size_t nostr_subscriptions_count(const nostr_subscriptions *index);

/* Calls callback for every subscription the event matches, each once, in no
 * fixed order. The event is only read; it need not be valid (validate it
 * first), and an event that is not an object matches nothing.
 * Returns the number of callbacks made (the one that stopped the walk
 * included), NOSTR_ERROR_INVALID_INPUT for a NULL index, event or callback,
 * NOSTR_ERROR_MEMORY_FAILED when memory runs out before any callback. */
int nostr_subscriptions_match(const nostr_subscriptions *index, const cJSON *event,
                              nostr_subscription_callback callback, void *context);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP001_SUBSCRIPTIONS_H */
