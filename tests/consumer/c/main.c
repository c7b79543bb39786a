/* A C program built against an installed libnostr, through pkg-config or find_package. */
#include <stdio.h>
#include <stdlib.h>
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

    /* NIP-44 to oneself: links the private libcrypto dependency too. */
    unsigned char public_key[32], conversation_key[32];
    char *payload = NULL;
    unsigned char *plaintext = NULL;
    size_t plaintext_len = 0;
    if (result == NOSTR_SUCCESS &&
        nostr_ec_public_key_from_private_key(private_key, public_key) == 0)
        result = nostr_nip44_conversation_key(private_key, public_key, conversation_key);
    if (result == NOSTR_SUCCESS)
        result =
            nostr_nip44_encrypt(conversation_key, NULL, (const unsigned char *)"hi", 2, &payload);
    if (result == NOSTR_SUCCESS)
        result = nostr_nip44_decrypt(conversation_key, payload, strlen(payload), &plaintext,
                                     &plaintext_len);
    if (result == NOSTR_SUCCESS && (plaintext_len != 2 || memcmp(plaintext, "hi", 2) != 0))
        result = NOSTR_ERROR_NIP44_DECRYPT_FAILED;
    free(payload);
    free(plaintext);
    nostr_cleanup();

    printf("libnostr %s: %s\n", nostr_version(), nostr_strerror(result));
    return result == NOSTR_SUCCESS ? 0 : 1;
}
