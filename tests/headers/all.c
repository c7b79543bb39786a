/*
 * Checks at compile time that the library's size macros agree with each other and with the struct
 * fields they describe. Nothing here runs: there are no functions, and a mismatch stops the build
 * with the text of the failing assertion. As the header is the sole include, it must also compile
 * as C without help from another header.
 */
#include <nostr/nostr.h>

/* The size names agree with the sizes the prototypes carry. */
_Static_assert(NOSTR_EVENT_ID_HEX_LEN + 1 == 65, "nostr_event_compute_id writes id_hex65");
/* sizeof does not evaluate its operand, so the null pointer is not dereferenced; the result is the
   declared size of the array. Taking 1 off drops the prefix byte: 33 - 1 = 32. */
_Static_assert(NOSTR_PUBLIC_KEY_BYTES == sizeof(((nostr_bip32_key *)0)->public_key) - 1,
               "the x-only key is the compressed key without its prefix");
_Static_assert(NOSTR_COMPRESSED_PUBLIC_KEY_BYTES == sizeof(((nostr_bip32_key *)0)->public_key),
               "compressed key");
_Static_assert(NOSTR_BIP32_CHAIN_CODE_BYTES == sizeof(((nostr_bip32_key *)0)->chain_code),
               "chain code");
_Static_assert(NOSTR_PRIVATE_KEY_BYTES == sizeof(((nostr_bip32_key *)0)->private_key),
               "private key");
/* The former size names stay, naming the same sizes. */
_Static_assert(NOSTR_NIP05_NAME_MAX == NOSTR_NIP05_NAME_MAX_LEN, "NOSTR_NIP05_NAME_MAX");
_Static_assert(NOSTR_NIP19_MAX_TEXT_LENGTH == NOSTR_NIP19_MAX_TEXT_LEN,
               "NOSTR_NIP19_MAX_TEXT_LENGTH");
_Static_assert(NOSTR_NIP44_MIN_PLAINTEXT_SIZE == NOSTR_NIP44_MIN_PLAINTEXT_BYTES,
               "NOSTR_NIP44_MIN_PLAINTEXT_SIZE");
_Static_assert(NOSTR_NIP44_MAX_PLAINTEXT_SIZE == NOSTR_NIP44_MAX_PLAINTEXT_BYTES,
               "NOSTR_NIP44_MAX_PLAINTEXT_SIZE");
_Static_assert(NOSTR_NIP44_MIN_PAYLOAD_SIZE == NOSTR_NIP44_MIN_PAYLOAD_LEN,
               "NOSTR_NIP44_MIN_PAYLOAD_SIZE");
_Static_assert(NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_SIZE == NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_BYTES,
               "NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_SIZE");
_Static_assert(NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_SIZE == NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN,
               "NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_SIZE");
_Static_assert(NOSTR_NIP46_MAX_URI_SIZE == NOSTR_NIP46_MAX_URI_LEN, "NOSTR_NIP46_MAX_URI_SIZE");
_Static_assert(NOSTR_NEGENTROPY_MIN_FRAME_SIZE == NOSTR_NEGENTROPY_MIN_FRAME_BYTES,
               "NOSTR_NEGENTROPY_MIN_FRAME_SIZE");
_Static_assert(NOSTR_NIP98_MAX_HEADER_SIZE == NOSTR_NIP98_MAX_HEADER_LEN,
               "NOSTR_NIP98_MAX_HEADER_SIZE");
_Static_assert(NOSTR_BIP39_MNEMONIC_MAX_BYTES == NOSTR_BIP39_MNEMONIC_SIZE,
               "NOSTR_BIP39_MNEMONIC_MAX_BYTES");
/* Negentropy records are events: their ids are event ids. */
_Static_assert(NOSTR_NEGENTROPY_ID_BYTES == NOSTR_EVENT_ID_BYTES, "negentropy id");
/* A caller that tests the sign of a result relies on this: a code of zero or above would pass for
   success. */
_Static_assert(NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE < 0 && NOSTR_ERROR_NEGENTROPY_VERSION < 0,
               "failures are negative");
