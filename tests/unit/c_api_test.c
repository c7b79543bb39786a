/* Compiled as C11: proves the public headers are plain C. */
#include "nostr/nostr.h"

#include <string.h>

/* The C++ test repeats this prototype with C linkage, so the two must change together: the linker
   does not compare their types. */
int nostr_c_api_smoke(void);

/* Returns 0 when a few calls made from C behave. */
int nostr_c_api_smoke(void) {
    if (strcmp(nostr_strerror(NOSTR_ERROR_EVENT_INVALID_ID), "Event has invalid ID") != 0) return 1;
    if (nostr_validate_event_structure(NULL) != NOSTR_ERROR_EVENT_INVALID_STRUCTURE) return 2;
    nostr_secp256k1_keypair keypair;
    /* sizeof does not evaluate its operand, so the uninitialised keypair is never read. */
    if (sizeof keypair.data != 96) return 3;
    nostr_bip32_key key;
    if (sizeof key.public_key != 33) return 4;
    unsigned char byte = 0xab;
    char hex[3];
    /* Two digits and the terminator fill hex exactly. */
    nostr_bytes_to_hex(&byte, 1, hex);
    if (strcmp(hex, "ab") != 0) return 5;
    unsigned char zero[32] = {0};
    char npub[NOSTR_NIP19_KEY_TEXT_SIZE];
    if (nostr_nip19_encode_key("npub", zero, npub, sizeof npub) != NOSTR_SUCCESS) return 6;
    const char *rest = NULL;
    if (nostr_nip21_strip_scheme("nostr:npub1", &rest) != NOSTR_SUCCESS) return 7;
    nostr_message m;
    const char eose[] = "[\"EOSE\",\"s\"]";
    /* sizeof eose counts the terminator; the minus 1 passes only the JSON text. */
    if (nostr_message_parse(eose, sizeof eose - 1, NOSTR_FROM_RELAY, &m) != NOSTR_SUCCESS) return 8;
    /* Copied out first, so that m is not read after its release. */
    int type = m.type;
    nostr_message_release(&m);
    if (type != NOSTR_MESSAGE_EOSE || nostr_kind_class(30023) != NOSTR_KIND_ADDRESSABLE) return 9;
    return 0;
}
