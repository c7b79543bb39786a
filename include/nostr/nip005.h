/* NIP-05: internet identifiers (name@domain) that point to public keys.
 *
 * An identifier is checked by fetching
 * https://<domain>/.well-known/nostr.json?name=<name> and reading the key the
 * document lists under "names". The fetch is done with libcurl, or by the
 * caller through a callback (the *_with_fetch forms), so that programs with
 * their own HTTP stack use the same parsing and checks.
 *
 * Every function here is synchronous and may run on many threads at once.
 * None needs nostr_init(); libcurl's global set-up is done once, on the first
 * libcurl fetch, and lives until the process exits.
 *
 * Result codes: NOSTR_ERROR_NIP05_INVALID_IDENTIFIER (-16) for an identifier
 * that is not name@domain (given before any request); NOSTR_ERROR_NIP05_HTTP_FAILED
 * (-17) for a transport failure (no connection, TLS or certificate failure,
 * time-out), a status other than 200 (redirects are never followed) or a
 * response over the size limit; NOSTR_ERROR_NIP05_JSON_PARSE_FAILED (-18) for
 * a body that is not one JSON object, whose "names" is missing or not an
 * object of strings, or whose entry for the name is not 64 hex digits;
 * NOSTR_ERROR_NIP05_NAME_NOT_FOUND (-19) when "names" lacks the name;
 * NOSTR_ERROR_NIP05_PUBKEY_MISMATCH (-20) when the key listed is not the
 * expected one. NOSTR_ERROR_INVALID_INPUT (-1) is a refused argument and
 * NOSTR_ERROR_MEMORY_FAILED (-3) an allocation failure, except inside cJSON's
 * parser, which does not tell one from a syntax error (-18).
 * NOSTR_ERROR_NETWORK_FAILED (-5) comes from the library's own fetch in a
 * build without libcurl (NOSTR_WITH_CURL off). Outputs are written only on
 * success, apart from the detail text of options (below), written on failure.
 *
 * The codes stay few; the detail text says which failure it was: for -17 the
 * certificate not trusted, a redirect (and where to), the HTTP status, the
 * size limit, a time-out, a host name not found, a connection refused; for
 * -18 what is wrong with the document; for -19 and -20 the name and what the
 * document lists.
 *
 * Names: the document is read by the NIP's rule that names are lowercase. The
 * name looked up (lowercased from the identifier) is compared with the
 * document's names exactly; an entry in another case ("Bob") is not that
 * name. Two entries of the very same name that list different keys make the
 * document ambiguous (-18). */
#ifndef NOSTR_NIP005_H
#define NOSTR_NIP005_H

#include <stddef.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest name (local part) accepted, as for mail (RFC 5321), and the buffer
 * sizes of a parsed identifier, each with room for the NUL. */
#define NOSTR_NIP05_NAME_MAX_LEN 64
#define NOSTR_NIP05_NAME_SIZE 65
/* A host name of up to 253 characters, then ":65535" at most. */
#define NOSTR_NIP05_DOMAIN_SIZE 260
/* "https://" DOMAIN "/.well-known/nostr.json?name=" NAME */
#define NOSTR_NIP05_URL_SIZE 361

/* An identifier split and normalised. */
typedef struct nostr_nip05_identifier {
    /* The local part in lowercase; "_" for the root identifier _@domain. */
    char name[NOSTR_NIP05_NAME_SIZE];
    /* The host name in lowercase, followed by ":port" when one was given. */
    char domain[NOSTR_NIP05_DOMAIN_SIZE];
    /* The address of the document to fetch. */
    char url[NOSTR_NIP05_URL_SIZE];
} nostr_nip05_identifier;

/* Room for any detail text, with its NUL. */
#define NOSTR_NIP05_DETAIL_SIZE 256

/* Default limits of a fetch, used for options left at 0. */
#define NOSTR_NIP05_DEFAULT_CONNECT_TIMEOUT_MS 5000L
#define NOSTR_NIP05_DEFAULT_TIMEOUT_MS 10000L
#define NOSTR_NIP05_DEFAULT_MAX_RESPONSE_BYTES ((size_t)256 * 1024)

/* Limits and trust of a fetch. Zero-initialise it and set what you need; a
 * NULL options pointer means all defaults. */
typedef struct nostr_nip05_options {
    /* Time allowed to connect (TCP and TLS), in milliseconds; 0: the default. */
    long connect_timeout_ms;
    /* Time allowed for the whole request, in milliseconds; 0: the default. */
    long timeout_ms;
    /* Largest body accepted, in bytes; a longer one gives -17. 0: the default. */
    size_t max_response_bytes;
    /* PEM file of the certificate authorities to trust in place of the
     * system's; NULL: the system's store, or the file and directory that the
     * environment variables SSL_CERT_FILE and SSL_CERT_DIR name when set
     * (read at each fetch), as for wss:// connections. */
    const char *ca_file;
    /* When not NULL, a check that fails writes a one-line text of what failed
     * here (see above): at most detail_size bytes with the NUL, cut at a
     * character boundary; NOSTR_NIP05_DETAIL_SIZE is always enough. A check
     * that succeeds writes "". Left alone when detail_size is 0 and when the
     * arguments are refused (-1). A caller's
     * fetch callback sees NULL here. */
    char *detail;
    size_t detail_size;
} nostr_nip05_options;

/* ---- Identifiers ---- */

/* Parses name@domain. The name is 1 to 64 characters of a-z, 0-9, '-', '_'
 * and '.', either case (kept in lowercase). The domain is a host name: dot-
 * separated labels of 1 to 63 letters, digits and hyphens, no label starting
 * or ending with a hyphen, 253 characters at most; an internationalised name
 * must be given in its ASCII (xn--) form. A port ":1" to ":65535" may follow.
 * Returns NOSTR_SUCCESS, -1 for a NULL argument, or -16 for any other text.
 * Out: identifier: written only on success. */
int nostr_nip05_parse_identifier(const char *text, nostr_nip05_identifier *identifier);

/* ---- Documents ---- */

/* Reads a nostr.json document: the key listed for name in "names" and the
 * relays listed for that key in "relays". Names are compared in lowercase,
 * and so are keys; relays that are not strings, and a "relays" member of
 * another shape, are skipped.
 * Returns NOSTR_SUCCESS, -1 for a NULL name, body (unless body_len is 0) or
 * pubkey_hex65, -16 when name is not a valid name, -18, -19, or -3.
 * In: body: body_len bytes, not necessarily NUL-terminated.
 * Out: pubkey_hex65: the key as 64 lowercase hex characters and a NUL;
 *      relays: if not NULL, a new cJSON array of strings (possibly empty),
 *      owned by the caller (cJSON_Delete). Both written only on success. */
int nostr_nip05_parse_response(const char *name, const char *body, size_t body_len,
                               char *pubkey_hex65, cJSON **relays);

/* ---- Fetching ---- */

/* The body of a response being received, owned by the library. */
typedef struct nostr_nip05_body nostr_nip05_body;

/* Appends received bytes to a body, for fetch callbacks.
 * Returns NOSTR_SUCCESS; -17 once the body would exceed the size limit (the
 * fetch should then stop: the check gives -17 whatever it returns); -3 when
 * memory runs out; -1 for a NULL body, or NULL data with len > 0. */
int nostr_nip05_body_append(nostr_nip05_body *body, const void *data, size_t len);

/* A fetch done by the caller: a GET of url, HTTPS only, certificates
 * verified, redirects not followed, within the limits of options (never
 * NULL, every field already resolved to its value). The body goes to
 * nostr_nip05_body_append as it arrives. Returns the HTTP status code
 * received, or a negative number when the request failed. */
typedef int (*nostr_nip05_fetch_fn)(void *user, const char *url, const nostr_nip05_options *options,
                                    nostr_nip05_body *body);

/* ---- Checks ---- */

/* Finds the key of an identifier: parses it, fetches its document with
 * libcurl (HTTPS only, certificates verified, no redirects, no cookies, no
 * compression) and reads the key listed for its name.
 * Returns NOSTR_SUCCESS, -1 for a NULL identifier or pubkey_hex65 or a
 * negative option, -16, -17, -18, -19, or -3; NOSTR_ERROR_NETWORK_FAILED (-5)
 * in a library built without libcurl (NOSTR_WITH_CURL off), after the
 * arguments and the identifier are checked.
 * In: options: may be NULL (defaults).
 * Out: pubkey_hex65: 64 lowercase hex characters and a NUL; relays: as for
 *      nostr_nip05_parse_response. Both written only on success. */
int nostr_nip05_lookup(const char *identifier, const nostr_nip05_options *options,
                       char *pubkey_hex65, cJSON **relays);

/* nostr_nip05_lookup with the fetch done by fetch(user, ...), called once
 * (never for a refused identifier or option). -1 also for a NULL fetch. */
int nostr_nip05_lookup_with_fetch(const char *identifier, const nostr_nip05_options *options,
                                  nostr_nip05_fetch_fn fetch, void *user, char *pubkey_hex65,
                                  cJSON **relays);

/* Checks that an identifier points to a key: nostr_nip05_lookup, then a
 * comparison with pubkey_hex (64 hex digits, either case), which is tested
 * before anything is fetched.
 * Returns NOSTR_SUCCESS; -1 for a NULL argument (relays may be NULL), a key
 * that is not 64 hex digits or a negative option; -16, -17, -18, -19, -20 or -3;
 * -5 as for nostr_nip05_lookup.
 * Out: relays: as for nostr_nip05_parse_response, written only on success. */
int nostr_nip05_verify(const char *identifier, const char *pubkey_hex,
                       const nostr_nip05_options *options, cJSON **relays);

/* nostr_nip05_verify with the fetch done by fetch(user, ...), as for
 * nostr_nip05_lookup_with_fetch. */
int nostr_nip05_verify_with_fetch(const char *identifier, const char *pubkey_hex,
                                  const nostr_nip05_options *options, nostr_nip05_fetch_fn fetch,
                                  void *user, cJSON **relays);

/* Former names of sizes above, kept as aliases (nostr_sizes.h says how size
 * names end). */
#define NOSTR_NIP05_NAME_MAX NOSTR_NIP05_NAME_MAX_LEN

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP005_H */
