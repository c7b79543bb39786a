/* A client of several relays: what every Nostr client does beyond single
 * WebSocket messages. It connects to each relay when it has something to do
 * there, and again after a failure with back-off; answers AUTH challenges
 * (NIP-42) with a key or a signing function of the caller's; sends each
 * subscription's REQ and each pending EVENT again on a new connection (a
 * subscription past its EOSE asks only for what is newer than the newest
 * event it had); and hands out each subscription's events validated,
 * matched against its filters and each ID once across all relays.
 *
 * Nothing runs in the background: the client does its work inside
 * nostr_client_next, which gives one update at a time. A client is used from
 * one thread at a time. Without the network code (NOSTR_WITH_RELAY off)
 * connections never succeed. Needs nostr_init().
 *
 * Every function checks its arguments before anything else and writes its
 * outputs only on success. */
#ifndef NOSTR_CLIENT_H
#define NOSTR_CLIENT_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nostr_client nostr_client;

/* Signs an event of these members (tags only read; created_at now) for an
 * AUTH answer. Returns NOSTR_SUCCESS with *event_out a new signed event,
 * which the client releases with cJSON_Delete; any other code leaves the
 * challenge unanswered. */
typedef int (*nostr_client_sign_fn)(void *context, int kind, const char *content, const cJSON *tags,
                                    cJSON **event_out);

/* Zero in a field means its default. */
typedef struct {
    /* AUTH challenges are answered with a kind-22242 event tagged
     * ["relay", URL] and ["challenge", challenge], signed with this key
     * (32 bytes, copied and wiped with the client) or, when it is NULL, by
     * auth_sign; with neither, challenges are left unanswered. */
    const unsigned char *auth_private_key;
    nostr_client_sign_fn auth_sign;
    void *auth_context; /* passed to auth_sign; not owned */
    /* The wait before a connection attempt after a failure: the first, then
     * doubled up to the cap, each shortened by up to a quarter at random;
     * 250 and 4000 ms. A relay that sends anything but its challenge
     * starts the doubling afresh. */
    int retry_first_ms;
    int retry_max_ms;
    /* The longest one connection attempt may take, and so how long an
     * attempt can hold up the other relays; 3000 ms. */
    int connect_timeout_ms;
    /* Nonzero: every relay is connected, and connected again after a
     * failure, even when the client has nothing to do there (for a caller
     * that speaks through nostr_client_send). Otherwise a relay is connected
     * only while a subscription or an event needs it. */
    int stay_connected;
} nostr_client_options;

/* What nostr_client_next reports. */
#define NOSTR_CLIENT_EVENT 1           /* a subscription's event: valid, matched, first seen */
#define NOSTR_CLIENT_EOSE 2            /* the relay sent all it had stored for a subscription */
#define NOSTR_CLIENT_FAILED 3          /* a subscription given up on the relay (code, text) */
#define NOSTR_CLIENT_DROPPED 4         /* an invalid event, left out (code, text) */
#define NOSTR_CLIENT_UNMATCHED 5       /* a valid event the filters do not take, left out */
#define NOSTR_CLIENT_OK 6              /* the relay's answer to a published event */
#define NOSTR_CLIENT_UNANSWERED 7      /* no answer to a published event in time (text) */
#define NOSTR_CLIENT_NOTICE 8          /* a NOTICE (text) */
#define NOSTR_CLIENT_CONNECTED 9       /* a new connection, on which all in flight was sent */
#define NOSTR_CLIENT_CONNECT_FAILED 10 /* an attempt failed (code); the next follows a back-off */
#define NOSTR_CLIENT_DISCONNECTED 11   /* the connection was lost (code) */
#define NOSTR_CLIENT_AUTHENTICATED 12  /* the relay accepted the AUTH event */
#define NOSTR_CLIENT_AUTH_REFUSED 13   /* it refused it (text: its reason) */
/* Any other message from the relay (text: the message): COUNT answers,
 * NIP-77, what belongs to no open subscription or pending event, and texts
 * that do not parse. */
#define NOSTR_CLIENT_MESSAGE 14
#define NOSTR_CLIENT_COUNT 15 /* a relay's answer to a COUNT (count, approximate) */

/* One update. Every string is NUL-terminated, owned by the update and never
 * NULL ("" when the type does not use it). */
typedef struct {
    int type;                 /* NOSTR_CLIENT_* */
    size_t relay;             /* the relay's place in the URLs given */
    char *subscription_id;    /* EVENT, EOSE, FAILED, DROPPED, UNMATCHED, COUNT */
    cJSON *event;             /* EVENT: the event, owned by the update; a caller
                                 that keeps it sets this member to NULL */
    char event_id[65];        /* EVENT, UNMATCHED, OK, UNANSWERED */
    int accepted;             /* OK: 1 for true, 0 for false */
    int code;                 /* FAILED: NOSTR_ERROR_NETWORK_FAILED (no EOSE in
                                 time), NOSTR_ERROR_INVALID_INPUT (CLOSED by the
                                 relay, or AUTH refused); DROPPED: the
                                 validation error; CONNECT_FAILED and
                                 DISCONNECTED: the failure */
    char *text;               /* OK and FAILED: "prefix: reason" of the relay's
                                 answer or why; DROPPED, UNANSWERED: why;
                                 NOTICE: its text; AUTH_REFUSED: the relay's
                                 reason; MESSAGE: the message */
    unsigned long long count; /* COUNT: the relay's count */
    int approximate;          /* COUNT: 1 when the relay says it is approximate */
} nostr_client_update;

/* A client of url_count relays (urls only read; each a ws:// or wss:// URL,
 * see nostr_ws_connect; a URL of another form never connects and fails as an
 * unreachable relay does). options may be NULL for the defaults.
 * Connects to nothing yet.
 * Returns NOSTR_SUCCESS and sets *out (release it with nostr_client_free);
 * NOSTR_ERROR_INVALID_INPUT for NULL urls (with url_count above 0), a NULL
 * URL, a NULL out, a negative time in options, both auth_private_key and
 * auth_sign, or a key that is not valid; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_client_new(const char *const *urls, size_t url_count, const nostr_client_options *options,
                     nostr_client **out);

/* Closes every connection and releases the client. NULL is harmless. */
void nostr_client_free(nostr_client *client);

/* The number of relays, and the URL of one (owned by the client; NULL past
 * the end or for a NULL client). */
size_t nostr_client_relay_count(const nostr_client *client);
const char *nostr_client_relay_url(const nostr_client *client, size_t relay);

/* Opens a subscription on every relay: a REQ of filters_json (length bytes,
 * no NUL needed: an array of one or more filters, or one filter object).
 * Each relay's stored events then its EOSE, then live events, come out of
 * nostr_client_next for as long as the subscription is open. A relay that
 * has not sent EOSE within eose_timeout_ms (negative: no limit) of this call
 * fails for it (NOSTR_CLIENT_FAILED); so does one that closes the
 * subscription (CLOSED), unless it asks for AUTH ("auth-required:") and a
 * signer is set: then the REQ is sent once more after AUTH. An open
 * subscription of the same ID is replaced (its IDs seen forgotten).
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL arguments;
 * NOSTR_ERROR_MESSAGE_BAD_SUBSCRIPTION_ID for an ID of no 1 to 64
 * characters; NOSTR_ERROR_MESSAGE_BAD_FILTER for a text that is not such
 * filters; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_client_subscribe(nostr_client *client, const char *subscription_id,
                           const char *filters_json, size_t length, int eose_timeout_ms);

/* Closes a subscription (CLOSE to every relay connected). Returns
 * NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL arguments or an ID not
 * open. */
int nostr_client_unsubscribe(nostr_client *client, const char *subscription_id);

/* Asks every relay to count the events that filters_json matches (a NIP-45
 * COUNT under subscription_id; the filters as for nostr_client_subscribe),
 * sent again on each new connection until the relay answers, and once more
 * after AUTH when it is refused "auth-required:" and a signer is set. Each
 * relay's answer comes out of nostr_client_next as NOSTR_CLIENT_COUNT, or
 * NOSTR_CLIENT_FAILED under the same ID: NOSTR_ERROR_INVALID_INPUT when it
 * refused ("COUNT refused: prefix: reason", or the AUTH refused),
 * NOSTR_ERROR_NETWORK_FAILED when it gave no answer within timeout_ms
 * (negative: no limit). Returns as nostr_client_subscribe. */
int nostr_client_count(nostr_client *client, const char *subscription_id, const char *filters_json,
                       size_t length, int timeout_ms);

/* Sends an event (event_json: length bytes, a JSON object with a 64-digit
 * hex "id"; it is not validated here) to every relay not left out, now or
 * once connected, and again on each new connection until the relay answers.
 * Each relay's OK comes out of nostr_client_next as NOSTR_CLIENT_OK; an
 * event refused "auth-required:" is sent once more after AUTH when a signer
 * is set. A relay that gives no OK within timeout_ms (negative: no limit)
 * is reported NOSTR_CLIENT_UNANSWERED and left out of later events.
 * Publishing an event that still waits for answers sends it again and waits
 * anew. Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL arguments
 * or a text that is not such an object; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_client_publish(nostr_client *client, const char *event_json, size_t length,
                         int timeout_ms);

/* The state of one relay: NOSTR_CLIENT_RELAY_CONNECTED, with
 * NOSTR_CLIENT_RELAY_AUTHENTICATED once an AUTH was accepted on this
 * connection; 0 when not connected, for a NULL client or past the end. */
#define NOSTR_CLIENT_RELAY_CONNECTED 1
#define NOSTR_CLIENT_RELAY_AUTHENTICATED 2
int nostr_client_relay_state(const nostr_client *client, size_t relay);

/* Sends a text of length bytes (any message: a COUNT, say) on one relay's
 * open connection; what the relay answers comes out as NOSTR_CLIENT_MESSAGE
 * (a caller sends again on NOSTR_CLIENT_CONNECTED what still needs its
 * answer). With after_auth nonzero (after an "auth-required:" refusal) the
 * text is sent once the connection is authenticated, now when it already is,
 * and a challenge received is answered.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL arguments, a
 * relay past the end, or after_auth without a signer;
 * NOSTR_ERROR_NETWORK_FAILED when the relay is not connected or the send
 * failed (the connection is then dropped); NOSTR_ERROR_MEMORY_FAILED. */
int nostr_client_send(nostr_client *client, size_t relay, const char *text, size_t length,
                      int after_auth);

/* Works on every relay that has something to do (or a connection open)
 * until there is an update, or timeout_ms passes (negative: no limit).
 * Returns NOSTR_SUCCESS with *out a new update (release it with
 * nostr_client_update_free); 1 when the time passed with nothing to report;
 * NOSTR_ERROR_INVALID_INPUT for NULL arguments; NOSTR_ERROR_MEMORY_FAILED
 * (the update stays for the next call). */
int nostr_client_next(nostr_client *client, int timeout_ms, nostr_client_update **out);

/* Releases an update and what it owns. NULL is harmless. */
void nostr_client_update_free(nostr_client_update *update);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_CLIENT_H */
