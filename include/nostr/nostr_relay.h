/* Talking to relays over WebSocket, and a local relay that stores events in
 * LMDB. Both run on libwebsockets. Without the network code (the library
 * built with NOSTR_WITH_RELAY off) every function here gives
 * NOSTR_ERROR_NETWORK_FAILED (-5). Needs nostr_init(), as validation does. */
#ifndef NOSTR_RELAY_H
#define NOSTR_RELAY_H

#include <stddef.h>

#include "nostr/nip077.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- A relay ----
 *
 * Accepts EVENT (validated, then committed to the store before OK true is
 * sent; refusals carry the prefixes invalid:, duplicate:, blocked:,
 * rate-limited:, error:), answers REQ from the store (newest first, the lowest
 * id first among events of one created_at, NIP-01), then EOSE, then live
 * events, and CLOSE and COUNT (a REQ or COUNT that cannot be parsed is
 * answered with CLOSED "invalid:" under its subscription id when it has one),
 * and NIP-77 negentropy (NEG-OPEN, NEG-MSG, NEG-CLOSE) over the stored events
 * a filter matches. Replaceable and addressable events replace the older
 * event of their address; ephemeral events go to live subscriptions and
 * are not stored. The relay runs on a thread of its own; EVENTs are checked
 * on a pool of threads, and one writer commits the events checked meanwhile
 * in one transaction, one sync for the group, before their OKs go out; each
 * connection's EVENTs are answered in the order it sent them. A connection
 * with 256 EVENTs unanswered is not read until half of them are answered.
 * Events are stored and served as their senders wrote them.
 *
 * NIP-42: each connection gets a fresh random challenge (["AUTH", challenge])
 * as soon as it opens, and again after each auth-required: refusal (a new
 * one, which replaces it, once an AUTH event has named it). An AUTH event is accepted (OK true)
 * when it is a valid kind-22242 event with that challenge in a "challenge" tag, a "relay" tag
 * naming this relay (see url below) and a created_at within ten minutes of
 * the relay's clock; the connection is then authenticated as its pubkey.
 * Anything else gets OK false with "invalid:". AUTH events are checked on the
 * EVENT pool; the messages a connection sends after an AUTH are taken once
 * it is answered.
 * Also refused, with OK false: an AUTH event (kind 22242) sent as EVENT
 * ("invalid:"), an event whose NIP-40 expiration has passed ("invalid:"), a
 * NIP-70 protected event (a "-" tag) from any connection but one
 * authenticated as its author ("auth-required:" or "restricted:"), and an
 * event that its author deleted with a NIP-09 request ("blocked:").
 * Private messages (kinds 4, 13, 14, 15 and 1059) are served, stored or live,
 * only to a connection authenticated as their author or as a pubkey one of
 * their p tags names; others get nothing of them. */
typedef struct nostr_relay nostr_relay;

/* What the operator can set. Zero in any field means its default. */
typedef struct {
    const char *db_dir;               /* the store's directory, created when missing; or
                                         a PostgreSQL database as a libpq URI
                                         (postgresql://...), which several relays may
                                         share, its password only in a passfile */
    const char *host;                 /* address to listen on; NULL: "127.0.0.1" */
    int port;                         /* 0: a free port (see nostr_relay_port) */
    size_t max_message_bytes;         /* larger messages are read to their end, not
                                         kept, and refused (OK false "invalid:" for
                                         an EVENT whose id can be read, CLOSED for a
                                         REQ or COUNT whose subscription id its first
                                         bytes hold, a NOTICE otherwise); 131072 */
    size_t max_subscriptions;         /* open per connection; 20 */
    size_t max_filters;               /* per REQ or COUNT; 10 */
    size_t max_limit;                 /* events per filter of a REQ; 500 */
    unsigned events_per_second;       /* EVENTs per connection, burst as large; 1000 */
    size_t max_connections;           /* at one time; 1024 */
    size_t map_size_mib;              /* the store's LMDB map to start with (at least
                                         what an existing store uses); 1024 */
    unsigned validators;              /* threads that check EVENTs; one per core */
    int auth_required;                /* nonzero: REQ, COUNT and EVENT from a connection
                                         that has not authenticated are refused with
                                         "auth-required:" (CLOSED, OK false) */
    const char *url;                  /* the URL clients know the relay by, which an AUTH
                                         event's relay tag must name (the host
                                         compared without case, a default port and a
                                         trailing "/" ignored); NULL: ws://HOST:PORT
                                         of the address listened on, any host when
                                         that is 0.0.0.0 or :: */
    size_t max_connections_per_ip;    /* at one time from one address, counted from
                                      the TCP accept on; 128 */
    unsigned ping_seconds;            /* a connection is pinged after this long without a
                                         pong, and closed when none comes for as long
                                         again; 30 */
    unsigned handshake_seconds;       /* to send the WebSocket upgrade (or an HTTP
                                         request) once connected; 10 */
    unsigned message_seconds;         /* to finish a message once it has begun; 30 */
    const char *plugin;               /* a write-policy program, run with /bin/sh -c:
                                         each event that passes validation is written
                                         to its standard input as a JSON line
                                         ({"type":"new","event":...}) and stored or
                                         refused as its answer line says
                                         ({"id":...,"action":"accept"|"reject"|
                                         "shadowReject","msg":...}); NULL: none */
    unsigned plugin_timeout_ms;       /* for the plugin's answer to each event; 2000 */
    int plugin_accepts_unanswered;    /* nonzero: an event the plugin does not
                                      answer in time is accepted; else refused
                                      with "error:" */
    int search;                       /* nonzero: contents are indexed for NIP-50
                                         search (SQLite FTS5, search.sqlite beside
                                         the store) */
    unsigned requests_per_second;     /* REQs, COUNTs and AUTHs per connection, burst
                                         as large; past it refused with
                                         "rate-limited:" (CLOSED, OK false); 50 */
    size_t negentropy_max_records;    /* NIP-77: records one NEG-OPEN may read; beyond,
                                         NEG-ERR "blocked:"; 1000000 */
    unsigned negentropy_idle_seconds; /* NIP-77: a session without a NEG-MSG for this
                                         long gets NEG-ERR "closed:"; 60 */
    size_t max_map_size_mib;          /* the map doubles when a write finds it full,
                                         up to this; past it EVENTs are refused
                                         with "error: the store is full"; the
                                         larger of 65536 and map_size_mib */
    /* Write limits; each 0 (or an empty list) allows everything. An event
     * past a limit gets OK false with the prefix named. */
    size_t max_tags;                    /* tags per event ("invalid:") */
    long long max_future_seconds;       /* created_at ahead of the clock ("invalid:") */
    long long max_past_seconds;         /* created_at behind the clock ("invalid:") */
    unsigned events_per_ip;             /* EVENTs per second from one address, all its
                                           connections together ("rate-limited:") */
    unsigned events_per_pubkey;         /* EVENTs per second by one author ("rate-limited:") */
    const char *const *allowed_pubkeys; /* hex; when any, only these authors
                                         ("restricted:") */
    size_t allowed_pubkeys_count;
    const char *const *denied_pubkeys; /* hex; never these authors ("blocked:") */
    size_t denied_pubkeys_count;
    const unsigned *allowed_kinds; /* when any, only these kinds ("restricted:") */
    size_t allowed_kinds_count;
    const unsigned *denied_kinds; /* never these kinds ("blocked:") */
    size_t denied_kinds_count;
    unsigned idle_seconds; /* a connection without subscriptions (open REQs,
                              COUNTs or EVENTs in flight) that sends nothing
                              for this long is closed; 300 */
    /* The NIP-11 document's texts; NULL: a name of the library's, no
     * description, no icon. The management API's changes take their place. */
    const char *name;
    const char *description;
    const char *icon; /* a URL */
    /* NIP-86: the keys (hex) whose NIP-98 authorizations the management API
     * takes; none: the API answers 401 to everything. */
    const char *const *admin_pubkeys;
    size_t admin_pubkeys_count;
    const char *db_read; /* with a PostgreSQL db_dir: a standby's URI that REQ,
                            COUNT and NEG-OPEN read from; NULL: db_dir */
    /* Relay to relay (ws:// or wss:// URLs). Each relay of stream_from gets a
     * live REQ, and what it sends is taken as a client's EVENT would be (the
     * write policy is told sourceType "Stream"); each of sync_from is
     * reconciled by NIP-77 at the start, every sync_every_seconds and after
     * each reconnection of a stream to it, and the events this relay lacks
     * are fetched by id and taken the same way ("Sync"). A connection that
     * fails is made again after waits from 1 s doubling up to 30 s. An event
     * that came from a relay is not sent back to the subscription that relay
     * holds here: a relay's subscription on its peers is named for its url
     * (above), so each should be named by the others as it names itself.
     * NIP-70 protected events are not taken from other relays. */
    const char *const *stream_from;
    size_t stream_from_count;
    const char *const *sync_from;
    size_t sync_from_count;
    unsigned sync_every_seconds; /* 3600 */
    const char *peer_filter;     /* one JSON filter (no limit) of what is taken
                                    from other relays; NULL: every event */
} nostr_relay_options;

/* Starts a relay with these options, listening before it returns.
 * Returns NOSTR_SUCCESS and sets *out; NOSTR_ERROR_INVALID_INPUT for NULL
 * options, db_dir or out; NOSTR_ERROR_IO_FAILED when the store cannot be
 * opened; NOSTR_ERROR_NETWORK_FAILED when the address cannot be bound;
 * NOSTR_ERROR_INVALID_INPUT also for a stream_from or sync_from entry that is
 * not a ws:// or wss:// URL, or a peer_filter that is not a filter without
 * limit;
 * NOSTR_ERROR_MEMORY_FAILED. *out is not written on failure. */
int nostr_relay_start(const nostr_relay_options *options, nostr_relay **out);

/* Why the last nostr_relay_start or nostr_relay_store_open of this thread
 * could not open its store, as one line ("" when it could, or failed for
 * another reason). Valid until the thread's next such call. */
const char *nostr_relay_store_error(void);

/* The port the relay listens on (0 for NULL). */
int nostr_relay_port(const nostr_relay *relay);

/* Applies the options that can change while the relay runs, from options
 * (read only; zero fields mean their defaults, as for nostr_relay_start):
 * max_message_bytes, max_subscriptions, max_filters, max_limit,
 * events_per_second, requests_per_second, max_connections,
 * max_connections_per_ip, idle_seconds, auth_required, the write limits
 * (max_tags, max_future_seconds, max_past_seconds, events_per_ip,
 * events_per_pubkey), the allow and deny lists, name, description, icon and
 * admin_pubkeys. The others (db_dir, host, port, url, the map sizes,
 * validators, search, the plugin and its time-out, the ping, handshake and
 * message time-outs, the NIP-77 limits) keep the values the relay started
 * with. Connections already open keep theirs only where they hold them
 * (their subscriptions past a lowered max_subscriptions stay open). Returns
 * once the relay applies them to what comes next: NOSTR_SUCCESS;
 * NOSTR_ERROR_INVALID_INPUT for NULL arguments; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_relay_reload(nostr_relay *relay, const nostr_relay_options *options);

/* Closes every connection, stops the thread and closes the store. NULL is
 * harmless. */
void nostr_relay_stop(nostr_relay *relay);

/* ---- A WebSocket connection to a relay ----
 *
 * One connection, used from one thread at a time. Texts are whole messages.
 * Every wait is bounded by the time-out given (in milliseconds; a negative
 * time-out waits without end). */
typedef struct nostr_ws nostr_ws;

/* Connects to a ws:// or wss:// URL. wss checks the server's certificate and
 * its name (a DNS name or an IP address) against OpenSSL's default trust: the
 * system's authorities, or the file or directory that the environment
 * variables SSL_CERT_FILE and SSL_CERT_DIR name when set, read at each
 * connect; that is how a private or test CA is trusted.
 * Returns NOSTR_SUCCESS and sets *out; NOSTR_ERROR_INVALID_INPUT for NULL
 * arguments or a URL of another form; NOSTR_ERROR_NETWORK_FAILED when the
 * relay cannot be reached, refuses the upgrade or does not answer in time;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_ws_connect(const char *url, int timeout_ms, nostr_ws **out);

/* Sends one text message and waits until it is written to the socket.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL arguments;
 * NOSTR_ERROR_NETWORK_FAILED when the connection is closed or the time-out
 * passes first. */
int nostr_ws_send(nostr_ws *ws, const char *text, size_t length, int timeout_ms);

/* Waits for the next message.
 * Returns NOSTR_SUCCESS with *text_out a new NUL-terminated text of
 * *length_out bytes (release it with nostr_ws_free); 1 when the time-out
 * passed with no message (the connection stays open); NOSTR_ERROR_NETWORK_FAILED
 * when the connection is closed or failed and nothing is left to read;
 * NOSTR_ERROR_INVALID_INPUT for NULL arguments. Messages over 16 MiB close
 * the connection. */
int nostr_ws_receive(nostr_ws *ws, int timeout_ms, char **text_out, size_t *length_out);

/* Releases a text from nostr_ws_receive. NULL is harmless. */
void nostr_ws_free(char *text);

/* Closes the connection and releases it. NULL is harmless. */
void nostr_ws_close(nostr_ws *ws);

/* ---- The relay's store, for its operator ----
 *
 * The LMDB store a relay keeps (nostr_relay_options.db_dir), opened by the
 * process itself. A relay may run on the same store meanwhile (LMDB allows
 * readers and one writer at a time across processes). A store is used from
 * one thread at a time. The NIP-50 search index beside it (search.sqlite) is
 * kept up to date by imports once nostr_relay_store_index_search opened it. */
typedef struct nostr_relay_store nostr_relay_store;

/* Opens (creating) the store in dir (or the PostgreSQL database of a
 * postgresql:// URI); map_size_mib as the relay's option
 * (0: 1024). Returns NOSTR_SUCCESS and sets *out; NOSTR_ERROR_INVALID_INPUT
 * for NULL dir or out; NOSTR_ERROR_IO_FAILED when it cannot be opened;
 * NOSTR_ERROR_MEMORY_FAILED. */
int nostr_relay_store_open(const char *dir, size_t map_size_mib, nostr_relay_store **out);

/* Closes the store. NULL is harmless. */
void nostr_relay_store_close(nostr_relay_store *store);

/* From now on, imports keep the NIP-50 search index that a relay with the
 * search option keeps in the store's directory (search.sqlite) up to date:
 * the events they store join it, and those they replace or delete leave it.
 * With create 0 an index that does not exist is not made. Returns
 * NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL store; NOSTR_ERROR_IO_FAILED
 * when the index is missing (create 0) or cannot be opened. */
int nostr_relay_store_index_search(nostr_relay_store *store, int create);

/* Calls visit with the text of each stored event (byte for byte as stored,
 * not NUL-terminated) that matches the filter, a JSON object as in a REQ
 * (NULL: every event; "limit" is ignored), in the order the events were
 * stored, oldest first, so that importing them in that order into an empty
 * store gives the same store. A nonzero answer from visit stops the walk.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL store or visit;
 * NOSTR_ERROR_MESSAGE_BAD_FILTER for a filter that is not valid;
 * NOSTR_ERROR_IO_FAILED when the store cannot be read. */
typedef int (*nostr_relay_store_visit)(const char *text, size_t length, void *context);
int nostr_relay_store_export(nostr_relay_store *store, const char *filter_json,
                             nostr_relay_store_visit visit, void *context);

/* What became of an imported event. */
#define NOSTR_RELAY_IMPORT_STORED 0
#define NOSTR_RELAY_IMPORT_DUPLICATE 1  /* the same id is stored */
#define NOSTR_RELAY_IMPORT_OLDER 2      /* a newer event holds its address */
#define NOSTR_RELAY_IMPORT_DELETED 3    /* its author deleted it (NIP-09), or asked
                                           to vanish from the relay (NIP-62) */
#define NOSTR_RELAY_IMPORT_INVALID 4    /* not a valid event; *code says why */
#define NOSTR_RELAY_IMPORT_EXPIRED 5    /* its NIP-40 expiration has passed */
#define NOSTR_RELAY_IMPORT_NOT_STORED 6 /* ephemeral or AUTH (22242): never stored */
#define NOSTR_RELAY_IMPORT_FAILED 7     /* the store refused the write (import_many) */

/* Validates one event text (id, signature and the text rules, as the relay's
 * EVENT path does) and stores it as the relay would: replacing older
 * versions of its address, applying a deletion request, refusing what its
 * author deleted. Protected events (NIP-70) are taken: the operator vouches
 * for them. The text is stored as given (surrounding spaces and a final
 * "\r" left out). Returns NOSTR_SUCCESS with *outcome one of
 * NOSTR_RELAY_IMPORT_* and *code the validation error for
 * NOSTR_RELAY_IMPORT_INVALID (else NOSTR_SUCCESS); NOSTR_ERROR_INVALID_INPUT
 * for NULL arguments; NOSTR_ERROR_IO_FAILED when the store refused the write
 * (nothing is written; *outcome and *code are not written on failure). Each
 * stored event is committed and synced before it returns. */
int nostr_relay_store_import(nostr_relay_store *store, const char *text, size_t length,
                             int *outcome, int *code);

/* Imports count texts (texts[i] of lengths[i] bytes) as
 * nostr_relay_store_import would one after the other, in one transaction and
 * one sync for the group (when LMDB refuses it, again one event at a time).
 * outcomes[i] and codes[i] are written for every text, NOSTR_RELAY_IMPORT_FAILED
 * for one the store refused. Returns NOSTR_SUCCESS;
 * NOSTR_ERROR_INVALID_INPUT for NULL arguments (nothing done);
 * NOSTR_ERROR_IO_FAILED when some event was refused by the store (the others
 * are stored); NOSTR_ERROR_MEMORY_FAILED. */
int nostr_relay_store_import_many(nostr_relay_store *store, const char *const *texts,
                                  const size_t *lengths, size_t count, int *outcomes, int *codes);

/* The store's figures as a JSON text (release it with
 * nostr_relay_store_free):
 *   {"events":N,"kinds":{"1":N,...},"file_bytes":N,"used_bytes":N,
 *    "page_bytes":N,"databases":{"events":{"entries":N,"depth":N,
 *    "branch_pages":N,"leaf_pages":N,"overflow_pages":N,"bytes":N},...}}
 * file_bytes is what data.mdb takes on disk, used_bytes the pages in use;
 * each database's bytes is its pages times the page size (mdb_stat). For a
 * PostgreSQL store: {"events":N,"kinds":{...},"database_bytes":N}, the bytes
 * of the relay's tables and their indexes.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL arguments;
 * NOSTR_ERROR_IO_FAILED; NOSTR_ERROR_MEMORY_FAILED. */
int nostr_relay_store_stats(nostr_relay_store *store, char **json_out);

/* Releases a text from nostr_relay_store_stats. NULL is harmless. */
void nostr_relay_store_free(char *text);

/* Writes a compacting copy of the store (free pages left out, as
 * mdb_env_copy2 with MDB_CP_COMPACT) into out_dir, created when missing.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL arguments or an
 * out_dir that exists and is not an empty directory (nothing written);
 * NOSTR_ERROR_IO_FAILED when the copy fails, or the store is PostgreSQL's
 * (which compacts itself: VACUUM). */
int nostr_relay_store_compact(nostr_relay_store *store, const char *out_dir);

/* ---- NIP-77 sync of a local store with a relay ----
 *
 * Reconciles the events of a local store (the relay's own store format, a
 * directory as for nostr_relay_options.db_dir) that a filter matches with a
 * relay's, by negentropy (NEG-OPEN), then downloads what the store lacks (REQ
 * by ids, 500 to a REQ), each event validated before it is stored, and
 * uploads what the relay lacks (EVENT, each answered OK). */
#define NOSTR_SYNC_DOWN 1u
#define NOSTR_SYNC_UP 2u

typedef struct {
    size_t have;       /* ids the store holds and the relay lacks */
    size_t need;       /* ids the relay holds and the store lacks */
    size_t downloaded; /* events stored from the relay */
    size_t uploaded;   /* events the relay accepted (OK true) */
    size_t rejected;   /* downloads that failed validation, uploads refused */
    size_t rounds;     /* negentropy messages sent */
    char reason[256];  /* on failure, what went wrong (NUL-terminated) */
} nostr_sync_summary;

/* filter_json: one filter as JSON text, or NULL for all events; directions:
 * NOSTR_SYNC_DOWN, NOSTR_SYNC_UP or both; timeout_ms bounds each wait for
 * the relay.
 * Returns NOSTR_SUCCESS; NOSTR_ERROR_INVALID_INPUT for NULL url, db_dir or
 * out, no direction or a bad filter; NOSTR_ERROR_IO_FAILED when the store
 * cannot be opened or read; NOSTR_ERROR_NEGENTROPY_UNSUPPORTED when the relay
 * does not answer NEG-OPEN; NOSTR_ERROR_NETWORK_FAILED when it cannot be
 * reached, refuses (NEG-ERR) or stops answering; NOSTR_ERROR_MEMORY_FAILED.
 * *out is written in every case but NOSTR_ERROR_INVALID_INPUT, with what was
 * done before a failure. */
int nostr_sync(const char *url, const char *db_dir, const char *filter_json, unsigned directions,
               int timeout_ms, nostr_sync_summary *out);

/* As nostr_sync, telling progress (when not NULL) what is done so far, on the
 * calling thread: once the reconciliation is over
 * (NOSTR_SYNC_PHASE_RECONCILED: have and need are set), after each batch of
 * downloads (NOSTR_SYNC_PHASE_DOWNLOAD) and after each batch of uploads
 * (NOSTR_SYNC_PHASE_UPLOAD). It must not call back into the sync. */
#define NOSTR_SYNC_PHASE_RECONCILED 0
#define NOSTR_SYNC_PHASE_DOWNLOAD 1
#define NOSTR_SYNC_PHASE_UPLOAD 2
typedef void (*nostr_sync_progress_fn)(int phase, const nostr_sync_summary *so_far, void *context);
int nostr_sync_progress(const char *url, const char *db_dir, const char *filter_json,
                        unsigned directions, int timeout_ms, nostr_sync_progress_fn progress,
                        void *context, nostr_sync_summary *out);

/* Reconciles the caller's own records (a sealed storage of nostr/nip077.h,
 * filled from any source: an application's database, a cache) with what the
 * relay at url holds of filter_json (one filter as JSON text, NULL for all
 * events), and moves no event: the caller fetches or sends what it decides.
 * Returns as nostr_sync, with NOSTR_ERROR_INVALID_INPUT also for NULL
 * records, have, have_count, need or need_count and an unsealed storage.
 * On NOSTR_SUCCESS: *have and *have_count, the ids (32 bytes each,
 * concatenated) the storage holds and the relay lacks; *need and
 * *need_count, those the relay holds and the storage lacks; an empty list is
 * NULL with count 0, lists are released with free(). They are written only on
 * success; *out (rounds, reason; have and need as counts) in every case but
 * NOSTR_ERROR_INVALID_INPUT. */
int nostr_sync_reconcile(const char *url, const nostr_negentropy_storage *records,
                         const char *filter_json, int timeout_ms, unsigned char **have,
                         size_t *have_count, unsigned char **need, size_t *need_count,
                         nostr_sync_summary *out);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_RELAY_H */
