/* The client API's round trips written in C (relay_c_client.c). */
#ifndef RELAY_C_CLIENT_H
#define RELAY_C_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Relays in dir_a and dir_b: publish with OK, subscribe for stored events
 * and EOSE, the relay restarted and the subscription sent again, the same
 * event from two relays once. */
int c_client_round_trip(const char *dir_a, const char *dir_b, const char **why);

/* A relay that requires AUTH, without a key, with one and with a signing
 * function. */
int c_client_auth(const char *dir, const char **why);

#ifdef __cplusplus
}
#endif

#endif
