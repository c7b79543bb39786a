/* libnostr from C: derive a NIP-06 key, create and print a signed event,
 * validate it, and show what a changed event gives. */
#define _DEFAULT_SOURCE /* explicit_bzero */
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "nostr/nostr.h"

/* As a person typed it: any white space between the words does. */
static const char mnemonic[] =
    "  leader monkey parrot ring guide accident\tbefore fence cannon height naive bean\n";

static void print_event(const cJSON *event) {
    char *text = cJSON_Print(event);
    if (text != NULL) printf("%s\n", text);
    cJSON_free(text);
}

int main(void) {
    printf("libnostr %s\n", nostr_version());
    if (nostr_init() != NOSTR_SUCCESS) {
        fprintf(stderr, "libnostr did not start\n");
        return 1;
    }

    unsigned char private_key[32], public_key[32];
    char public_hex[65];
    /* NIP-06 account 0, no passphrase; the words and the checksum are checked. */
    if (nostr_nip06_key_from_mnemonic(mnemonic, NULL, 0, 0, private_key, public_key) != 0) {
        fprintf(stderr, "NIP-06 derivation failed\n");
        nostr_cleanup();
        return 1;
    }
    nostr_bytes_to_hex(public_key, sizeof public_key, public_hex);
    printf("NIP-06 public key: %s\n", public_hex);

    cJSON *tags = cJSON_Parse("[[\"t\",\"nostr\"]]");
    cJSON *event = nostr_create_and_sign_event(1, "Hello from C", tags, private_key, 1700000000);
    cJSON_Delete(tags); /* the event holds its own copy */
    explicit_bzero(private_key, sizeof private_key);
    if (event == NULL) {
        fprintf(stderr, "event creation failed\n");
        nostr_cleanup();
        return 1;
    }
    print_event(event);

    int result = nostr_validate_event(event);
    printf("validation: %d %s\n", result, nostr_strerror(result));

    /* Changing a signed member breaks the ID. */
    cJSON_ReplaceItemInObject(event, "content", cJSON_CreateString("Changed"));
    int changed = nostr_validate_event(event);
    printf("after a change: %d %s\n", changed, nostr_strerror(changed));

    cJSON_Delete(event);
    nostr_cleanup();
    return result == NOSTR_SUCCESS && changed == NOSTR_ERROR_EVENT_INVALID_ID ? 0 : 1;
}
