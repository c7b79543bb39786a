/* NIP-17 private direct messages: chat (kind 14) and file (kind 15) messages
 * as rumors, gift-wrapped (nostr/nip059.h) to each recipient and to the
 * sender, and the kind-10050 lists of the relays a person reads them on.
 *
 * Every function returns NOSTR_SUCCESS (0) or a negative code of
 * nostr_common.h, checks its arguments before it writes anything, writes its
 * outputs only on success, and needs nostr_init(). Events are cJSON objects;
 * those handed out are the caller's, released with cJSON_Delete. */
#ifndef NOSTR_NIP017_H
#define NOSTR_NIP017_H

#include <stddef.h>
#include <time.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOSTR_NIP17_CHAT_KIND 14
#define NOSTR_NIP17_FILE_KIND 15
#define NOSTR_NIP17_RELAY_LIST_KIND 10050
/* More recipients than this are refused: every message costs a wrap each. */
#define NOSTR_NIP17_MAX_RECIPIENTS 100

/* The rumor of a message from the key of sender_private_key32 to the
 * recipient_count x-only keys at recipients32 (32 bytes each, one to
 * NOSTR_NIP17_MAX_RECIPIENTS; a key given twice is tagged once): a p tag for
 * each, then extra_tags (NULL for none: a subject, the e tag of a reply, a
 * file's tags).
 * In: kind: NOSTR_NIP17_CHAT_KIND (content is the plain text) or
 *     NOSTR_NIP17_FILE_KIND (content is the file's URL, and extra_tags must
 *     hold file-type, encryption-algorithm, decryption-key, decryption-nonce
 *     and x); content: NULL means ""; created_at: 0 means now.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL pointer, an invalid key, a
 * kind other than 14 or 15, no or too many recipients, a file message
 * without its tags, or what nostr_nip59_rumor refuses;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip17_message(int kind, const unsigned char *sender_private_key32,
                        const unsigned char *recipients32, size_t recipient_count,
                        const char *content, const cJSON *extra_tags, time_t created_at,
                        cJSON **message);

/* Gift-wraps message (a rumor of sender_private_key32's key) once for each
 * distinct key of its p tags, in their order, and once for the sender (last;
 * not twice when the sender is also a recipient), each under its own
 * one-time key and with its own random times.
 * Out: *wraps: a JSON array of the kind-1059 events.
 * Returns 0; what nostr_nip59_gift_wrap gives; NOSTR_ERROR_INVALID_INPUT for
 * a p tag whose key is not 64 hex digits, or a message without p tags. */
int nostr_nip17_wrap_message(const cJSON *message, const unsigned char *sender_private_key32,
                             cJSON **wraps);

/* A signed kind-10050 event listing url_count relay URLs (ws:// or wss://,
 * one ["relay", URL] tag each, in order). created_at: 0 means now.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for a NULL pointer, an invalid key, no
 * URLs, or a URL that is not ws:// or wss:// UTF-8 text;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip17_relay_list(const unsigned char *private_key32, const char *const *urls,
                           size_t url_count, time_t created_at, cJSON **event);

/* The relay URLs of a kind-10050 event (which is not verified here: check it
 * first, as the relay client does), each once, in order; relay tags whose
 * URL is not ws:// or wss:// are left out.
 * Out: *urls: a JSON array of strings, possibly empty.
 * Returns 0; NOSTR_ERROR_INVALID_INPUT for NULL, or an event that is not an
 * object of kind 10050 with an array of tags; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip17_relay_list_urls(const cJSON *event, cJSON **urls);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP017_H */
