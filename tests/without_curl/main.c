/* NIP-05 in a library built without libcurl: the callback form works, the
 * library's own fetch gives -5 after the identifier was checked. */
#include <stdio.h>
#include <string.h>

#include <nostr/nostr.h>

static const char key[] = "b0635d6a9851d3aed0cd6c495b282167acf761729078d975fc341b22650b07b9";

static int canned(void *user, const char *url, const nostr_nip05_options *options,
                  nostr_nip05_body *body) {
    static const char document[] =
        "{\"names\":{\"bob\":\"b0635d6a9851d3aed0cd6c495b282167acf761729078d975fc341b22650b07b9\"}"
        "}";
    (void)user;
    (void)options;
    if (strcmp(url, "https://example.com/.well-known/nostr.json?name=bob") != 0) return 404;
    return nostr_nip05_body_append(body, document, sizeof document - 1) == NOSTR_SUCCESS ? 200 : -1;
}

int main(void) {
    char found[65];
    int fetched = nostr_nip05_lookup_with_fetch("bob@example.com", NULL, canned, NULL, found, NULL);
    int verified = nostr_nip05_verify_with_fetch("bob@example.com", key, NULL, canned, NULL, NULL);
    int own = nostr_nip05_lookup("bob@example.com", NULL, found, NULL);
    /* No domain after the @: the identifier error, not the network one, shows that the check comes
       before the fetch. */
    int refused = nostr_nip05_verify("bob@", key, NULL, NULL);
    /* fetched is tested first, so found is not read unless the lookup filled it. The failed lookup
       above got the same buffer and must have left it unchanged. */
    if (fetched != NOSTR_SUCCESS || strcmp(found, key) != 0 || verified != NOSTR_SUCCESS ||
        own != NOSTR_ERROR_NETWORK_FAILED || refused != NOSTR_ERROR_NIP05_INVALID_IDENTIFIER) {
        printf("without curl: lookup %d, verify %d, own fetch %d, bad identifier %d\n", fetched,
               verified, own, refused);
        return 1;
    }
    printf("without curl: ok\n");
    return 0;
}
