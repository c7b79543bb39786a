/* The NIP-46 session API from plain C11 against a remote signer of the test.
 * Returns 0, or the number of the step that went wrong with *why saying what
 * it expected. */
#include "nip46_c_client.h"

#include <stdio.h>
#include <string.h>

#include "nostr/nostr.h"

/* Needs rc, why and the label done in the calling function. The do/while wrapper makes it a single
   statement, so it can follow an if without braces. */
#define FAIL(step, text)                                                                           \
    do {                                                                                           \
        *why = (text);                                                                             \
        rc = (step);                                                                               \
        goto done;                                                                                 \
    } while (0)

/* C fills the bytes not listed with zeros, so this key is 5, 4, 3, 2, 1 and then 27 zeros. */
static const unsigned char peer_key[32] = {5, 4, 3, 2, 1};
static const unsigned char author_key[32] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
                                             8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 1};

int c_nip46_through_bunker(const char *bunker_text, const unsigned char *client_key,
                           const unsigned char *stranger_key, const unsigned char *user_pubkey,
                           const char *auth_db, const char **why) {
    /* Everything the cleanup releases is declared and set to NULL before the first FAIL. A goto
       past a later initializer would leave that variable indeterminate when done reads it. */
    int rc = 0;
    nostr_nip46_uri *uri = NULL;
    nostr_nip46_client *session = NULL, *stranger = NULL;
    nostr_relay *relay = NULL;
    nostr_client *client = NULL;
    cJSON *signed_event = NULL, *note = NULL;
    char *text = NULL, *payload = NULL, *plain = NULL, *refusal = NULL, *note_text = NULL;
    if (nostr_nip46_uri_parse(bunker_text, strlen(bunker_text), &uri) != NOSTR_SUCCESS)
        FAIL(1, "the bunker text parsed");

    nostr_nip46_client_options options;
    memset(&options, 0, sizeof options);
    options.timeout_ms = 5000;
    /* A marker address that is never dereferenced. Starting from a value other than NULL lets the
       check notice a call that stores NULL on refusal as well as one that stores a session. */
    nostr_nip46_client *untouched = (nostr_nip46_client *)&options;
    if (nostr_nip46_client_connect(NULL, uri, NULL, &options, &untouched, NULL) !=
            NOSTR_ERROR_INVALID_INPUT ||
        untouched != (nostr_nip46_client *)&options)
        FAIL(2, "a NULL key refused, nothing written");

    /* A stranger's wrong secret: the remote signer's refusal and its text. */
    char *right_secret = uri->secret;
    char wrong[] = "wrong";
    /* Only the pointer is swapped, for a local array; the original string stays with right_secret. */
    uri->secret = wrong;
    const int refused =
        nostr_nip46_client_connect(stranger_key, uri, NULL, &options, &stranger, &refusal);
    /* Restored before the result is checked, since FAIL leads to nostr_nip46_uri_free, which must
       not meet the local array. The connection of client_key below also needs the right secret. */
    uri->secret = right_secret;
    if (refused != NOSTR_ERROR_NIP46_REFUSED || stranger != NULL || refusal == NULL ||
        strcmp(refusal, "not allowed") != 0)
        FAIL(3, "the stranger refused, with the signer's reason");

    if (nostr_nip46_client_connect(client_key, uri, "sign_event", &options, &session, NULL) !=
        NOSTR_SUCCESS)
        FAIL(4, "connected");
    unsigned char remote[32], user[32];
    nostr_nip46_client_remote_key(session, remote);
    if (memcmp(remote, uri->pubkey, 32) != 0) FAIL(5, "the remote key is the text's");
    /* The signer's own key was compared with the bunker text; the user's key has its own
       reference, because NIP-46 lets the two differ. */
    if (nostr_nip46_client_get_public_key(session, user) != NOSTR_SUCCESS ||
        memcmp(user, user_pubkey, 32) != 0)
        FAIL(6, "the user's key");
    if (nostr_nip46_client_ping(session) != NOSTR_SUCCESS) FAIL(7, "pong");

    cJSON *tags = cJSON_Parse("[[\"t\",\"c\"]]");
    const int signed_rc =
        nostr_nip46_client_sign_event(session, 1, "from C", tags, 1700000000, &signed_event);
    /* Freed before the result is looked at, so that neither outcome leaks it and the cleanup needs
       no entry for it. */
    cJSON_Delete(tags);
    if (signed_rc != NOSTR_SUCCESS || nostr_validate_event(signed_event) != NOSTR_SUCCESS)
        FAIL(8, "a valid event signed remotely");
    char user_hex[65];
    nostr_bytes_to_hex(user_pubkey, 32, user_hex);
    /* cJSON keeps numbers as doubles, and 1700000000 is far below 2^53, so the exact comparison of
       the time is sound. */
    if (strcmp(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(signed_event, "pubkey")),
               user_hex) != 0 ||
        cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(signed_event, "created_at")) !=
            1700000000.0)
        FAIL(9, "by the user's key, at the time asked for");

    unsigned char peer[32];
    if (nostr_ec_public_key_from_private_key(peer_key, peer) != 0) FAIL(10, "a peer key");
    /* The order matters: decrypt runs only once encrypt has filled payload, and strcmp only once
       plain is set. One peer key serves both directions because NIP-44 derives the same
       conversation key for each. */
    if (nostr_nip46_client_nip44_encrypt(session, peer, "hello there", &payload) != NOSTR_SUCCESS ||
        nostr_nip46_client_nip44_decrypt(session, peer, payload, &plain) != NOSTR_SUCCESS ||
        strcmp(plain, "hello there") != 0)
        FAIL(11, "NIP-44 both ways through the signer");

    /* C has no arrays of length zero, so one unused NULL stands here and the count passed is 0. */
    const char *none[1] = {NULL};
    /* With a session in hand the signer's text is read from nostr_nip46_client_last_error; the
       refused connect above had no session and used an output argument. */
    if (nostr_nip46_client_call(session, "create_account", none, 0, &text) !=
            NOSTR_ERROR_NIP46_REFUSED ||
        text != NULL ||
        strcmp(nostr_nip46_client_last_error(session), "unsupported method create_account") != 0)
        FAIL(12, "an unsupported method refused with the signer's text");

    /* AUTH to a relay that requires it, signed by the remote signer. */
    nostr_relay_options relay_options;
    memset(&relay_options, 0, sizeof relay_options);
    relay_options.db_dir = auth_db;
    relay_options.auth_required = 1;
    if (nostr_relay_start(&relay_options, &relay) != NOSTR_SUCCESS) FAIL(13, "relay started");
    char url[64];
    /* The port is known only after the start. The prefix takes 15 characters and a port at most 5,
       so 64 bytes are ample. */
    snprintf(url, sizeof url, "ws://127.0.0.1:%d", nostr_relay_port(relay));
    const char *urls[] = {url};
    nostr_client_options client_options;
    memset(&client_options, 0, sizeof client_options);
    client_options.auth_sign = nostr_nip46_client_sign_for_relay;
    /* The relay client holds the session as its signing context, so the session must outlive it;
       the cleanup frees the client first for this reason. */
    client_options.auth_context = session;
    if (nostr_client_new(urls, 1, &client_options, &client) != NOSTR_SUCCESS)
        FAIL(14, "relay client");
    /* The note is signed with author_key here in the process, so only the AUTH event needs the
       remote signer. */
    note = nostr_create_and_sign_event(1, "kept by an authenticated writer", NULL, author_key, 0);
    note_text = note != NULL ? cJSON_PrintUnformatted(note) : NULL;
    if (note_text == NULL ||
        nostr_client_publish(client, note_text, strlen(note_text), 5000) != NOSTR_SUCCESS)
        FAIL(15, "published");
    int accepted = 0, authenticated = 0;
    /* Reads at most 50 updates and stops at the first OK. A failed or timed-out wait also ends the
       loop, and the flags then decide step 16. */
    for (int i = 0; i < 50; ++i) {
        nostr_client_update *u = NULL;
        if (nostr_client_next(client, 6000, &u) != NOSTR_SUCCESS) break;
        /* Sticky, because the authentication and the OK arrive as separate updates. */
        authenticated |= u->type == NOSTR_CLIENT_AUTHENTICATED;
        /* Kept in a local, as u is freed before the loop decides whether to stop. */
        const int ok = u->type == NOSTR_CLIENT_OK;
        accepted = ok && u->accepted;
        nostr_client_update_free(u);
        if (ok) break;
    }
    if (!authenticated || !accepted) FAIL(16, "accepted after AUTH through the signer");

/* Success falls through to here with rc still 0, so both outcomes share one cleanup. */
done:
    nostr_client_free(client);
    nostr_relay_stop(relay);
    cJSON_Delete(note);
    cJSON_free(note_text);
    cJSON_Delete(signed_event);
    nostr_nip46_client_free_text(text);
    nostr_nip46_client_free_text(payload);
    nostr_nip46_client_free_text(plain);
    nostr_nip46_client_free_text(refusal);
    nostr_nip46_client_free(session);
    nostr_nip46_client_free(stranger);
    nostr_nip46_uri_free(uri);
    return rc;
}
