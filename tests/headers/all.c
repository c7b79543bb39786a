#include <nostr/nostr.h>

/* The size names agree with the sizes the prototypes carry. */
_Static_assert(NOSTR_EVENT_ID_HEX_LEN + 1 == 65, "nostr_event_compute_id writes id_hex65");
_Static_assert(NOSTR_PUBLIC_KEY_BYTES == sizeof(((nostr_bip32_key *)0)->public_key) - 1,
               "the x-only key is the compressed key without its prefix");
_Static_assert(NOSTR_COMPRESSED_PUBLIC_KEY_BYTES == sizeof(((nostr_bip32_key *)0)->public_key),
               "compressed key");
_Static_assert(NOSTR_BIP32_CHAIN_CODE_BYTES == sizeof(((nostr_bip32_key *)0)->chain_code),
               "chain code");
_Static_assert(NOSTR_PRIVATE_KEY_BYTES == sizeof(((nostr_bip32_key *)0)->private_key),
               "private key");
/* Negentropy records are events: their ids are event ids. */
_Static_assert(NOSTR_NEGENTROPY_ID_BYTES == NOSTR_EVENT_ID_BYTES, "negentropy id");
_Static_assert(NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE < 0 && NOSTR_ERROR_NEGENTROPY_VERSION < 0,
               "failures are negative");
