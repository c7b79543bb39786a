/* Validating many events at once, on several threads: for relays and
 * archives that check exports and dumps of JSON events in bulk.
 * Needs nostr_init(), like every function that verifies signatures. */
#ifndef NOSTR_BATCH_H
#define NOSTR_BATCH_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parses and fully validates count events given as JSON texts, writing one
 * result code per event: results[i] is the code of texts[i].
 * Each code is exactly what nostr_validate_event_text gives for the text:
 * what nostr_validate_event gives for the parsed event, except that
 * NOSTR_ERROR_EVENT_INVALID_STRUCTURE (-30) comes first for a text holding
 * \u0000 (or a byte 0) in a string, and for a text which is not one JSON
 * value: a text cJSON cannot parse (also when memory runs out while parsing),
 * an empty text, a NULL text, or a text with anything but JSON whitespace
 * after its value.
 * Results do not depend on the number of threads or on how the work was
 * shared out. Reads the events' texts and the shared context only; safe to
 * call from several threads at once, but not while nostr_init or
 * nostr_cleanup runs. Texts are read in one pass by simdjson where it can
 * read them; the others (not strictly JSON, or not UTF-8, or over 1 MiB) go
 * through cJSON, whose parse sets its one process-wide error position
 * (cJSON_GetErrorPtr) from several threads: its value after the call tells
 * nothing. Each thread keeps the parsed keys of recent authors, so an
 * author's further events skip the key parse.
 * Returns 0 when every result was written, or -1, writing nothing, when
 * texts, lengths or results is NULL (also with count 0).
 * In: texts: count pointers to texts of lengths[i] bytes, which need not be
 *     NUL-terminated; a byte 0 inside a text is part of the text.
 *     threads: the most threads to use, the calling thread included; 0 means
 *     one per processor. Fewer are used for small batches, and when the
 *     system cannot start more.
 * Out: results: count codes. */
int nostr_validate_events(const char *const *texts, const size_t *lengths, size_t count,
                          int *results, unsigned threads);

/* The same over events already parsed, for relays that parsed the message
 * the events came in: results[i] is what nostr_validate_event gives for
 * events[i] (a NULL event gives -30). The NUL rule of the text functions
 * cannot be applied to a tree; see nostr_validate_event. Threads, sharing and
 * the return value as for nostr_validate_events; -1, writing nothing, when
 * events or results is NULL. The events are only read. */
int nostr_validate_parsed_events(const cJSON *const *events, size_t count, int *results,
                                 unsigned threads);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_BATCH_H */
