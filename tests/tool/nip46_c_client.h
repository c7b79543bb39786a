/* The NIP-46 session API driven from plain C (nip46_c_client.c). */
#ifndef NIP46_C_CLIENT_H
#define NIP46_C_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Through the remote signer of bunker_text, whose user key is user_pubkey
 * (32 bytes) and which lets client_key (32 bytes) sign and encrypt without
 * asking: connect, get_public_key, ping, sign_event, NIP-44 both ways, an
 * unsupported method refused, a stranger with a wrong secret refused, and
 * AUTH to a relay in auth_db (started here) signed through the session. */
int c_nip46_through_bunker(const char *bunker_text, const unsigned char *client_key,
                           const unsigned char *stranger_key, const unsigned char *user_pubkey,
                           const char *auth_db, const char **why);

#ifdef __cplusplus
}
#endif

#endif
