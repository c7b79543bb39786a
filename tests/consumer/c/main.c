/* A C program built against an installed libnostr, through pkg-config or find_package. */
#include <stdio.h>
#include <string.h>

#include <nostr/nostr.h>

int main(void) {
    /* The headers and the library linked must be the same release. */
    if (strcmp(nostr_version(), NOSTR_VERSION_STRING) != 0) {
        printf("headers %s, library %s\n", NOSTR_VERSION_STRING, nostr_version());
        return 1;
    }
    if (nostr_init() != NOSTR_SUCCESS) return 1;

    unsigned char private_key[32];
    memset(private_key, 0x11, sizeof private_key);
    cJSON *event = nostr_create_and_sign_event(1, "consumer", NULL, private_key, 1700000000);
    int result = nostr_validate_event(event);
    cJSON_Delete(event);
    nostr_cleanup();

    printf("libnostr %s: %s\n", nostr_version(), nostr_strerror(result));
    return result == NOSTR_SUCCESS ? 0 : 1;
}
