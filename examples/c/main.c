/* libnostr from C: derive a NIP-06 key, create and print a signed event,
 * validate it, and show what a changed event gives. */
#define _DEFAULT_SOURCE /* explicit_bzero */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "nostr/nostr.h"

#define HARDENED 0x80000000u

static const char mnemonic[] =
    "leader monkey parrot ring guide accident before fence cannon height naive bean";

/* NIP-06: the key at m/44'/1237'/0'/0/0 of the BIP-39 seed. Returns 0 or -1. */
static int nip06_key(const char *words, unsigned char private_key[32],
                     unsigned char public_key[32]) {
    static const uint32_t path[] = {44 | HARDENED, 1237 | HARDENED, 0 | HARDENED, 0, 0};
    unsigned char seed[64];
    nostr_bip32_key master, derived;
    int result = -1;
    if (nostr_bip39_mnemonic_validate(words) == 0 &&
        nostr_bip39_mnemonic_to_seed(words, NULL, seed, sizeof seed) == 0 &&
        nostr_bip32_key_from_seed(seed, sizeof seed, &master) == 0 &&
        nostr_bip32_derive_path(&master, path, sizeof path / sizeof path[0], &derived) == 0) {
        memcpy(private_key, derived.private_key, 32);
        memcpy(public_key, derived.public_key + 1, 32); /* x-only: drop the parity byte */
        result = 0;
    }
    explicit_bzero(seed, sizeof seed);
    explicit_bzero(&master, sizeof master);
    explicit_bzero(&derived, sizeof derived);
    return result;
}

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
    if (nip06_key(mnemonic, private_key, public_key) != 0) {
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
