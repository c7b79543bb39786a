/* The client API driven from plain C11, against relays this file starts on
 * 127.0.0.1 in its own process. Each function returns 0, or the number of the
 * step that went wrong with *why saying what it expected. */
#include "relay_c_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nostr/nostr.h"

/* Runs two scenarios as numbered steps: each starts relays, publishes signed events and pulls the
   client's updates one at a time to check what it reports. Updates are consumed in order, and
   waiting for one type discards the others before it, so the order of the steps matters.
   Everything a scenario owns sits in locals that begin as NULL, and a failing step jumps through
   this macro to one cleanup block. The macro therefore needs a why parameter, an rc variable and a
   done label in the function that uses it. */
#define FAIL(step, text)                                                                           \
    do {                                                                                           \
        *why = (text);                                                                             \
        rc = (step);                                                                               \
        goto done;                                                                                 \
    } while (0)

static const unsigned char author_key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                             12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                             23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
static const unsigned char reader_key[32] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                             9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 7};

static const char kind1[] = "[{\"kinds\":[1]}]";

/* A signed kind-1 event by author_key: its text (free) and ID. */
static char *make_event(const char *content, char id[65]) {
    cJSON *e = nostr_create_and_sign_event(1, content, NULL, author_key, 0);
    if (e == NULL) return NULL;
    const char *i = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e, "id"));
    /* The length is checked first because the copy below takes a fixed 65 bytes: 64 characters and
       the terminating zero. */
    if (i == NULL || strlen(i) != 64) {
        cJSON_Delete(e);
        return NULL;
    }
    /* The string belongs to the tree, so it is copied out before the tree is deleted. */
    memcpy(id, i, 65);
    /* This may give NULL, which callers treat like a failed signing. */
    char *text = cJSON_PrintUnformatted(e);
    cJSON_Delete(e);
    return text;
}

/* Returns 0, or -1 when the relay does not start. On success the caller owns *relay and must stop
   it. */
static int start_relay(const char *dir, int port, int auth_required, nostr_relay **relay,
                       char url[64]) {
    nostr_relay_options options;
    memset(&options, 0, sizeof options);
    options.db_dir = dir;
    options.port = port;
    options.auth_required = auth_required;
    if (nostr_relay_start(&options, relay) != NOSTR_SUCCESS) return -1;
    /* The port comes from the running relay, not from the argument, since callers pass 0 when any
       port will do. */
    snprintf(url, 64, "ws://127.0.0.1:%d", nostr_relay_port(*relay));
    return 0;
}

/* The next update of this type (others are passed over, those of type
 * NOSTR_CLIENT_EVENT counted in *events when events is not NULL), or NULL
 * when none comes while each wait lasts up to wait_ms. */
static nostr_client_update *wait_for(nostr_client *client, int type, int wait_ms, int *events) {
    /* The bound ends the search even if other updates keep coming. Each turn waits anew, so the
       whole call can take up to 500 times wait_ms. */
    for (int i = 0; i < 500; ++i) {
        nostr_client_update *u = NULL;
        if (nostr_client_next(client, wait_ms, &u) != NOSTR_SUCCESS) return NULL;
        /* The caller now owns the update and must free it; those passed over are freed below. An
           event is counted only when another type is being waited for. */
        if (u->type == type) return u;
        if (u->type == NOSTR_CLIENT_EVENT && events != NULL) ++*events;
        nostr_client_update_free(u);
    }
    return NULL;
}

/* Publishes text and waits for the answer of each of the client's relays;
 * 1 when all were OK with accepted as given. */
static int publish_answered(nostr_client *client, const char *text, const char *id, int accepted,
                            const char *prefix) {
    if (nostr_client_publish(client, text, strlen(text), 5000) != NOSTR_SUCCESS) return 0;
    /* Takes one OK per relay in whatever order they come, without checking which relay sent it.
       Events arriving in between are dropped uncounted, so this must not run while a caller is
       counting them. */
    for (size_t r = 0; r < nostr_client_relay_count(client); ++r) {
        nostr_client_update *u = wait_for(client, NOSTR_CLIENT_OK, 6000, NULL);
        /* An empty prefix compares zero characters and so accepts any text. */
        const int good = u != NULL && strcmp(u->event_id, id) == 0 && u->accepted == accepted &&
                         strncmp(u->text, prefix, strlen(prefix)) == 0;
        nostr_client_update_free(u);
        if (!good) return 0;
    }
    return 1;
}

int c_client_round_trip(const char *dir_a, const char *dir_b, const char **why) {
    int rc = 0;
    nostr_relay *a = NULL, *b = NULL;
    nostr_client *client = NULL, *both = NULL;
    nostr_client_update *u = NULL;
    char url_a[64], url_b[64], id1[65], id2[65];
    char *first = make_event("first", id1);
    char *second = make_event("second", id2);
    /* From here a jump to done passes over later declarations, which C allows except for
       variable-length arrays. The cleanup may therefore use only variables declared above this
       line. */
    if (first == NULL || second == NULL) FAIL(1, "events signed");
    if (start_relay(dir_a, 0, 0, &a, url_a) != 0 || start_relay(dir_b, 0, 0, &b, url_b) != 0)
        FAIL(2, "relays started");

    nostr_client_options options;
    memset(&options, 0, sizeof options);
    /* Short retry waits let the reconnection after the restart fit well within the 5000 ms that
       step 10 allows. */
    options.retry_first_ms = 50;
    options.retry_max_ms = 200;
    const char *urls_a[] = {url_a};
    if (nostr_client_new(urls_a, 1, &options, &client) != NOSTR_SUCCESS) FAIL(3, "client made");
    if (!publish_answered(client, first, id1, 1, "")) FAIL(4, "first event accepted");

    if (nostr_client_subscribe(client, "s", kind1, strlen(kind1), 5000) != NOSTR_SUCCESS)
        FAIL(5, "subscribed");
    /* The event was accepted before the subscription was made, so it must come from the relay's
       store. */
    u = wait_for(client, NOSTR_CLIENT_EVENT, 5000, NULL);
    if (u == NULL || strcmp(u->event_id, id1) != 0 || strcmp(u->subscription_id, "s") != 0 ||
        u->event == NULL ||
        strcmp(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(u->event, "content")),
               "first") != 0)
        FAIL(6, "the stored event, as its tree");
    nostr_client_update_free(u);
    u = wait_for(client, NOSTR_CLIENT_EOSE, 5000, NULL);
    if (u == NULL || u->relay != 0) FAIL(7, "EOSE");
    nostr_client_update_free(u);
    /* Wherever FAIL can run, u must be NULL or a live update, because done frees it. */
    u = NULL;

    /* The relay goes away and comes back on the same port with its store. */
    const int port = nostr_relay_port(a);
    /* The port had to be read while the relay still ran, as the restart below needs it. */
    nostr_relay_stop(a);
    /* Without this, a failure in step 8 would stop the same relay a second time at done. */
    a = NULL;
    u = wait_for(client, NOSTR_CLIENT_DISCONNECTED, 5000, NULL);
    if (u == NULL || u->code != NOSTR_ERROR_NETWORK_FAILED) FAIL(8, "the loss reported");
    nostr_client_update_free(u);
    u = NULL;
    char again[64];
    /* The client goes on trying url_a, so the new relay has to be at exactly that address. */
    if (start_relay(dir_a, port, 0, &a, again) != 0 || strcmp(again, url_a) != 0)
        FAIL(9, "the relay started again");
    /* From here until step 15 this counts copies of events other than the second one; the right
       total is 0. */
    int events = 0;
    u = wait_for(client, NOSTR_CLIENT_CONNECTED, 5000, &events);
    if (u == NULL) FAIL(10, "connected again");
    nostr_client_update_free(u);
    u = NULL;
    /* A second event, published on the new connection, comes to the
     * subscription sent again; the first, which the new REQ asks for again
     * (since is inclusive), does not come twice. */
    if (nostr_client_publish(client, second, strlen(second), 5000) != NOSTR_SUCCESS)
        FAIL(11, "second event sent");
    /* The OK for the second event is passed over here. Leaving by break keeps u set; a time-out or
       100 other events leave it NULL, which step 12 reports. */
    for (int i = 0; i < 100 && (u = wait_for(client, NOSTR_CLIENT_EVENT, 5000, NULL)) != NULL;
         ++i) {
        if (strcmp(u->event_id, id2) == 0) break;
        ++events;
        nostr_client_update_free(u);
        u = NULL;
    }
    if (u == NULL) FAIL(12, "the second event, through the subscription sent again");
    nostr_client_update_free(u);
    u = NULL;
    /* What the client has no policy for passes through it both ways; by the
     * COUNT's answer the new REQ's stored events have all come. */
    static const char count[] = "[\"COUNT\",\"c\",{\"kinds\":[1]}]";
    if (nostr_client_relay_state(client, 0) != NOSTR_CLIENT_RELAY_CONNECTED ||
        nostr_client_send(client, 0, count, strlen(count), 0) != NOSTR_SUCCESS ||
        nostr_client_send(client, 0, count, strlen(count), 1) != NOSTR_ERROR_INVALID_INPUT)
        FAIL(13, "a COUNT sent, and refused to wait for an AUTH without a signer");
    u = wait_for(client, NOSTR_CLIENT_MESSAGE, 5000, &events);
    /* The count of 2 is the first event, stored before the restart, plus the second, so it also
       shows that the store survived. */
    if (u == NULL || strcmp(u->text, "[\"COUNT\",\"c\",{\"count\":2}]") != 0)
        FAIL(14, "the COUNT's answer as a message");
    if (events != 0) FAIL(15, "no event twice");
    nostr_client_update_free(u);
    u = NULL;
    if (nostr_client_unsubscribe(client, "s") != NOSTR_SUCCESS ||
        nostr_client_unsubscribe(client, "s") != NOSTR_ERROR_INVALID_INPUT)
        FAIL(16, "unsubscribed once");

    /* The same event on two relays comes out once, with both EOSEs. */
    const char *urls_ab[] = {url_a, url_b};
    /* The first client stays open and subscribed while this one runs; the two share only the
       options. */
    if (nostr_client_new(urls_ab, 2, &options, &both) != NOSTR_SUCCESS) FAIL(17, "client of two");
    /* Relay a already holds this event and must still answer OK with accepted set, while relay b
       sees it for the first time. */
    if (!publish_answered(both, first, id1, 1, "")) FAIL(18, "first event on both");
    if (nostr_client_subscribe(both, "t", kind1, strlen(kind1), 5000) != NOSTR_SUCCESS)
        FAIL(19, "subscribed to both");
    int eose = 0;
    events = 0;
    /* Each relay sends its stored events before its EOSE, so after two EOSEs the count is
       complete. */
    while (eose < 2) {
        u = wait_for(both, NOSTR_CLIENT_EOSE, 5000, &events);
        if (u == NULL) FAIL(20, "EOSE from both");
        nostr_client_update_free(u);
        u = NULL;
        ++eose;
    }
    /* Relay a holds both events and relay b only the first: three copies are sent, and two must
       come out. */
    if (events != 2) FAIL(21, "each of the two events once");

done:
    /* Success arrives here too, with rc still 0. After an early failure several of these pointers
       are still NULL. */
    nostr_client_update_free(u);
    nostr_client_free(client);
    nostr_client_free(both);
    nostr_relay_stop(a);
    nostr_relay_stop(b);
    cJSON_free(first);
    cJSON_free(second);
    return rc;
}

/* Reaches the signing function as its context and is read back in step 14. */
static int signed_by_callback = 0;

/* The client hands auth_context back as context. The signed event goes out through event_out and
   no pointer to it is kept here. */
static int sign_with_reader_key(void *context, int kind, const char *content, const cJSON *tags,
                                cJSON **event_out) {
    int *calls = (int *)context;
    /* Counted before signing, so a failed attempt counts as well. */
    ++*calls;
    *event_out = nostr_create_and_sign_event(kind, content, tags, reader_key, 0);
    return *event_out != NULL ? NOSTR_SUCCESS : NOSTR_ERROR_MEMORY_FAILED;
}

int c_client_auth(const char *dir, const char **why) {
    int rc = 0;
    nostr_relay *relay = NULL;
    nostr_client *anonymous = NULL, *keyed = NULL, *delegated = NULL;
    nostr_client_update *u = NULL;
    char url[64], id1[65], id2[65];
    char *first = make_event("first", id1);
    char *second = make_event("second", id2);
    if (first == NULL || second == NULL) FAIL(1, "events signed");
    if (start_relay(dir, 0, 1, &relay, url) != 0) FAIL(2, "relay started");
    const char *urls[] = {url};

    /* Without a key the relay's refusals are final. */
    if (nostr_client_new(urls, 1, NULL, &anonymous) != NOSTR_SUCCESS) FAIL(3, "client made");
    /* This refusal also means that nothing is stored yet, which the count in step 17 depends on. */
    if (!publish_answered(anonymous, first, id1, 0, "auth-required: "))
        FAIL(4, "the event refused auth-required");
    if (nostr_client_subscribe(anonymous, "s", kind1, strlen(kind1), 5000) != NOSTR_SUCCESS)
        FAIL(5, "subscribed");
    u = wait_for(anonymous, NOSTR_CLIENT_FAILED, 5000, NULL);
    /* The reason is looked for anywhere in the text, as the client may put words of its own before
       the relay's. */
    if (u == NULL || u->code != NOSTR_ERROR_INVALID_INPUT ||
        strstr(u->text, "auth-required: ") == NULL)
        FAIL(6, "the subscription closed auth-required");
    nostr_client_update_free(u);
    u = NULL;

    /* With a key the client authenticates and sends each again. */
    nostr_client_options options;
    memset(&options, 0, sizeof options);
    /* The key that authenticates differs from the one that signed the events: AUTH speaks for the
       connection, not for an event's author. */
    options.auth_private_key = reader_key;
    if (nostr_client_new(urls, 1, &options, &keyed) != NOSTR_SUCCESS) FAIL(7, "keyed client");
    /* The first OK to come out must be the accepting one, so the client has to keep the relay's
       earlier refusal to itself. */
    if (!publish_answered(keyed, first, id1, 1, "")) FAIL(8, "the event accepted after AUTH");
    if (nostr_client_subscribe(keyed, "s", kind1, strlen(kind1), 5000) != NOSTR_SUCCESS)
        FAIL(9, "keyed subscription");
    u = wait_for(keyed, NOSTR_CLIENT_EVENT, 5000, NULL);
    if (u == NULL || strcmp(u->event_id, id1) != 0) FAIL(10, "the event, after AUTH");
    nostr_client_update_free(u);
    u = wait_for(keyed, NOSTR_CLIENT_EOSE, 5000, NULL);
    if (u == NULL) FAIL(11, "EOSE after AUTH");
    nostr_client_update_free(u);
    u = NULL;

    /* A COUNT: refused without the key, answered after AUTH with it. */
    if (nostr_client_count(anonymous, "c", kind1, strlen(kind1), 5000) != NOSTR_SUCCESS ||
        nostr_client_count(keyed, "c", kind1, strlen(kind1), 5000) != NOSTR_SUCCESS)
        FAIL(15, "COUNTs sent");
    u = wait_for(anonymous, NOSTR_CLIENT_FAILED, 5000, NULL);
    /* The 30 characters compared are the whole literal, 15 for "COUNT refused: " and 15 for
       "auth-required: ". */
    if (u == NULL || strcmp(u->subscription_id, "c") != 0 ||
        strncmp(u->text, "COUNT refused: auth-required: ", 30) != 0)
        FAIL(16, "the COUNT refused auth-required");
    nostr_client_update_free(u);
    u = wait_for(keyed, NOSTR_CLIENT_COUNT, 5000, NULL);
    /* Only the keyed client's event is stored at this point: the anonymous attempt was refused and
       the second event is not yet published. */
    if (u == NULL || strcmp(u->subscription_id, "c") != 0 || u->count != 1 || u->approximate != 0)
        FAIL(17, "the COUNT answered");
    nostr_client_update_free(u);
    u = NULL;

    /* A signing function stands in for the key. */
    memset(&options, 0, sizeof options);
    /* The memset above also cleared auth_private_key, which matters because a key and a signing
       function together are refused. */
    options.auth_sign = sign_with_reader_key;
    options.auth_context = &signed_by_callback;
    /* Steps 12 to 14 run after 15 to 17, so a returned number names a step and not how far the run
       got. */
    if (nostr_client_new(urls, 1, &options, &delegated) != NOSTR_SUCCESS)
        FAIL(12, "delegated client");
    if (!publish_answered(delegated, second, id2, 1, "")) FAIL(13, "accepted, AUTH by callback");
    /* One signature is enough for the client's single connection, although the event itself is
       sent twice. */
    if (signed_by_callback != 1) FAIL(14, "one AUTH event signed by the callback");

done:
    nostr_client_update_free(u);
    nostr_client_free(anonymous);
    nostr_client_free(keyed);
    nostr_client_free(delegated);
    nostr_relay_stop(relay);
    cJSON_free(first);
    cJSON_free(second);
    return rc;
}
