/* NIP-06: Nostr keys from a BIP-39 mnemonic, at m/44'/1237'/account'/0/0.
 * The one place where a mnemonic as a person typed it becomes keys: the
 * nostr tool and nostr::nip06_key both call it. Needs nostr_init(). */
#ifndef NOSTR_NIP006_H
#define NOSTR_NIP006_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* flags of nostr_nip06_key_from_mnemonic: derive without checking the words
 * against the English list and the checksum (any text gives a key). */
#define NOSTR_NIP06_NO_CHECK 1u

/* Derives the NIP-06 keys of a mnemonic as typed. The mnemonic is first
 * rewritten by nostr_bip39_mnemonic_normalize (NFKD, words split on any run
 * of white space and joined with single spaces), then, unless flags holds
 * NOSTR_NIP06_NO_CHECK, checked with nostr_bip39_mnemonic_check (12, 15, 18,
 * 21 or 24 English list words with a right checksum, judged in full). The
 * seed is nostr_bip39_mnemonic_to_seed of the result and the passphrase
 * (NFKD; NULL means none; otherwise used as typed, spaces included).
 * Returns 0, or -1 when an argument is NULL, account is 2^31 or more, flags
 * holds an unknown bit, a text is not UTF-8, the check fails, memory runs
 * out, the library is not started, or derivation fails. Every buffer that
 * held the mnemonic, seed or keys is wiped.
 * Out: private_key32: the secret key; public_key32: its x-only public key;
 *      both written only on success. */
int nostr_nip06_key_from_mnemonic(const char *mnemonic, const char *passphrase, uint32_t account,
                                  unsigned flags, unsigned char *private_key32,
                                  unsigned char *public_key32);

#ifdef __cplusplus
}
#endif

#endif /* NOSTR_NIP006_H */
