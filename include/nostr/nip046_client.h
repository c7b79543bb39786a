/* NIP-46 remote signing, the client's side over the network: a session with
 * a remote signer ("bunker") on its relays, through the relay client of
 * nostr/nostr_client.h (reconnection with back-off, AUTH, resending). Each
 * call sends one request (nostr_nip46_request, signed with the client key)
 * and waits for the remote signer's answer to its ID; answers to other IDs,
 * from other keys, or that do not open are counted and passed over. An
 * auth_url challenge goes to the caller and the wait goes on for the answer
 * that follows it.
 *
 * A session is used from one thread at a time. Every function checks its
 * arguments first and writes its outputs only on success. The client key is
 * copied and wiped with the session; texts handed out are released with
 * nostr_nip46_client_free_text, which wipes them. Needs nostr_init(). */
#ifndef NOSTR_NIP046_CLIENT_H
#define NOSTR_NIP046_CLIENT_H

#include <stddef.h>
#include <time.h>

#include <cjson/cJSON.h>

#include "nostr/nip046.h"
#include "nostr/nostr_client.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nostr_nip46_client nostr_nip46_client;

/* Called with the URL of an auth_url challenge: the user opens it and
 * approves, and the answer follows on the same request. */
typedef void (*nostr_nip46_auth_url_fn)(void *context, const char *url);

/* Zero in a field means its default. */
typedef struct {
    int timeout_ms;                      /* the longest one call waits for its answer (an auth_url
                                            challenge does not extend it); 30000 */
    nostr_nip46_auth_url_fn on_auth_url; /* NULL: challenges are passed over */
    void *auth_url_context;
    nostr_client_options relay; /* AUTH to the relays (NIP-42) and the back-off */
} nostr_nip46_client_options;

/* The bunker:// flow: subscribes on the text's relays to the answers for the
 * client key (waiting for each relay's EOSE, so that no answer can be
 * missed), then sends connect with the text's secret and perms (NULL or ""
 * for none). options may be NULL.
 * Returns NOSTR_SUCCESS and sets *out (release it with
 * nostr_nip46_client_free); NOSTR_ERROR_INVALID_INPUT for NULL arguments, a
 * text that is not bunker://, an unusable client key or options that
 * nostr_client_new refuses; NOSTR_ERROR_NIP46_REFUSED when the remote signer
 * refuses (its reason then goes to *refusal when refusal is not NULL, a text
 * for nostr_nip46_client_free_text) or answers neither "ack" nor the secret;
 * NOSTR_ERROR_NETWORK_FAILED when no relay answers in time;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_nip46_client_connect(const unsigned char *client_key32, const nostr_nip46_uri *bunker,
                               const char *perms, const nostr_nip46_client_options *options,
                               nostr_nip46_client **out, char **refusal);

/* The nostrconnect:// flow: subscribes on the text's relays, calls ready
 * (when not NULL) once it does (show the text to the user then), and waits
 * for a connect answer carrying the text's secret; its author is the remote
 * signer from then on. client_key32 must be the text's key.
 * Returns as nostr_nip46_client_connect, but for refusals: answers with
 * another secret are passed over, and NOSTR_ERROR_NETWORK_FAILED follows
 * when none carries it in time; NOSTR_ERROR_INVALID_INPUT also for a text
 * that is not nostrconnect://. */
int nostr_nip46_client_accept(const unsigned char *client_key32,
                              const nostr_nip46_uri *nostrconnect,
                              const nostr_nip46_client_options *options,
                              void (*ready)(void *context), void *ready_context,
                              nostr_nip46_client **out);

/* Wipes the client key, closes the connections and releases the session.
 * NULL is harmless. */
void nostr_nip46_client_free(nostr_nip46_client *client);

/* Wipes and releases a text handed out here. NULL is harmless. */
void nostr_nip46_client_free_text(char *text);

/* Sends one request (params may be NULL with param_count 0) and waits for
 * its answer.
 * Returns NOSTR_SUCCESS with *result_out the answer's result (for
 * nostr_nip46_client_free_text); NOSTR_ERROR_NIP46_REFUSED for an error
 * answer (nostr_nip46_client_last_error then holds its text);
 * NOSTR_ERROR_NETWORK_FAILED when no relay took the request or no answer
 * came in time; NOSTR_ERROR_INVALID_INPUT for NULL arguments or an empty
 * method; NOSTR_ERROR_MEMORY_FAILED; NOSTR_ERROR_CRYPTO_FAILED. */
int nostr_nip46_client_call(nostr_nip46_client *client, const char *method,
                            const char *const *params, size_t param_count, char **result_out);

/* ping: NOSTR_SUCCESS for "pong", NOSTR_ERROR_NIP46_INVALID_MESSAGE for
 * another result, else as nostr_nip46_client_call. */
int nostr_nip46_client_ping(nostr_nip46_client *client);

/* The user's key (asked once, then kept): NOSTR_SUCCESS with 32 bytes in
 * public_key32; NOSTR_ERROR_NIP46_INVALID_MESSAGE for a result that is not
 * 64 hex digits; else as nostr_nip46_client_call. */
int nostr_nip46_client_get_public_key(nostr_nip46_client *client, unsigned char *public_key32);

/* An event of these members (content NULL: ""; tags only read, NULL: [];
 * created_at 0: now) signed by the remote signer.
 * Returns NOSTR_SUCCESS with *event_out a new event (cJSON_Delete);
 * NOSTR_ERROR_NIP46_INVALID_MESSAGE when what comes back is not a valid
 * event by the user's key of the kind and content asked for; else as
 * nostr_nip46_client_call. */
int nostr_nip46_client_sign_event(nostr_nip46_client *client, int kind, const char *content,
                                  const cJSON *tags, time_t created_at, cJSON **event_out);

/* nostr_client_sign_fn over a session (context: the nostr_nip46_client),
 * so that a relay client answers AUTH through the remote signer. */
int nostr_nip46_client_sign_for_relay(void *context, int kind, const char *content,
                                      const cJSON *tags, cJSON **event_out);

/* NIP-44 and NIP-04 between the user's key and peer_pubkey32, done by the
 * remote signer: *text_out the payload or the plaintext (for
 * nostr_nip46_client_free_text); codes as nostr_nip46_client_call. */
int nostr_nip46_client_nip44_encrypt(nostr_nip46_client *client, const unsigned char *peer_pubkey32,
                                     const char *plaintext, char **text_out);
int nostr_nip46_client_nip44_decrypt(nostr_nip46_client *client, const unsigned char *peer_pubkey32,
                                     const char *payload, char **text_out);
int nostr_nip46_client_nip04_encrypt(nostr_nip46_client *client, const unsigned char *peer_pubkey32,
                                     const char *plaintext, char **text_out);
int nostr_nip46_client_nip04_decrypt(nostr_nip46_client *client, const unsigned char *peer_pubkey32,
                                     const char *content, char **text_out);

/* The remote signer's key (for bunker://, the text's) into remote_key32;
 * nothing written for NULL arguments. */
void nostr_nip46_client_remote_key(const nostr_nip46_client *client, unsigned char *remote_key32);

/* Answers passed over so far: another request ID (a late answer, or one
 * never asked for), another sender, a request, or an event that does not
 * open. 0 for NULL. */
size_t nostr_nip46_client_unknown_answers(const nostr_nip46_client *client);

/* The error text of the last refused call ("" before any; owned by the
 * session, valid until its next call). "" for NULL. */
const char *nostr_nip46_client_last_error(const nostr_nip46_client *client);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP046_CLIENT_H */
