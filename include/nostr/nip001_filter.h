/* NIP-01 filters: the objects of a REQ that say which events a subscription
 * wants. Filters and events are cJSON trees, only read, never kept.
 *
 * A filter is an object whose known members are:
 *   "ids", "authors"  arrays of exactly 64-character lowercase hex strings
 *   "kinds"           an array of integers 0..65535
 *   "#x"              for one ASCII letter x (a-z, A-Z): an array of strings,
 *                     any strings for "#e" and "#p" too, compared exactly
 *   "since", "until"           integers, negative ones too (bounding nothing
 *                              below zero)
 *   "limit"                    a non-negative integer
 * Member names are compared exactly (case-sensitive): "#e" and "#E" are two
 * tag letters, "IDS" is not "ids". A known member given twice makes the filter
 * malformed. Every other member ("search" of NIP-50, "#ab", "#1", ...) is
 * unknown: it is kept in the filter, accepted by validation whatever its
 * value, and ignored by matching, so a filter with only unknown members
 * matches every event.
 *
 * An event matches a filter when every condition present holds: its "id" is
 * in "ids", its "pubkey" in "authors", its "kind" in "kinds",
 * since <= created_at <= until, and for each "#x" some tag of the event whose
 * first element is "x" has as its second element a string of the list (only
 * the first value of a tag counts). An empty list matches nothing. An event
 * lacking a member a condition needs, or holding a member of another type,
 * does not match that condition; event members are also found by their exact
 * names. "limit" plays no part in matching. Matching does not validate the
 * event: run nostr_validate_event for that. */
#ifndef NOSTR_NIP001_FILTER_H
#define NOSTR_NIP001_FILTER_H

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Checks the shape of a filter. Reads only; allocates nothing.
 * Returns 0 for a well-formed filter, NOSTR_ERROR_INVALID_INPUT (-1) for
 * anything else (NULL, not an object, a known member of the wrong type or
 * given twice). */
int nostr_filter_validate(const cJSON *filter);

/* Whether an event matches one filter. Reads only; allocates nothing.
 * Returns 1 when it matches, 0 when it does not (also for an event that is
 * not an object), NOSTR_ERROR_INVALID_INPUT (-1) for a NULL event or a filter
 * that nostr_filter_validate refuses. */
int nostr_filter_matches(const cJSON *filter, const cJSON *event);

/* Whether an event matches any filter of an array (the filters of one REQ).
 * Returns 1 or 0 as nostr_filter_matches; NOSTR_ERROR_INVALID_INPUT (-1) for
 * a NULL event, a value that is not an array, or an array holding any
 * malformed filter (every filter is checked, also after a match). An empty
 * array matches nothing. */
int nostr_filters_match(const cJSON *filters, const cJSON *event);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP001_FILTER_H */
