// NIP-06 keys of a typed mnemonic: normalize, check, seed, derive.
#include "nostr/nip006.h"

#include <cstring>

#include "crypto/bip32.hpp"
#include "crypto/bip39.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_sizes.h"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {
namespace {

// Derives a Nostr key pair from a mnemonic by way of its BIP-39 seed and the BIP-32 path
// 44'/1237'/account'/0/0. Each stage feeds the next, and a failure in one returns -1 before either
// output buffer is written.
constexpr std::uint32_t nip06_coin_type = 1237;
// A new flag has to be added to this mask, or the entry point refuses it.
constexpr unsigned known_flags = NOSTR_NIP06_NO_CHECK;

} // namespace
} // namespace nostr::detail

using namespace nostr::detail;

extern "C" int nostr_nip06_key_from_mnemonic(const char *mnemonic, const char *passphrase,
                                             uint32_t account, unsigned flags,
                                             unsigned char *private_key32,
                                             unsigned char *public_key32) {
    if (mnemonic == nullptr || private_key32 == nullptr || public_key32 == nullptr) return -1;
    // An account with the hardened bit already set would be the same path as a smaller one:
    // 0x80000000 would derive the keys of account 0.
    if (account >= NOSTR_BIP32_HARDENED || (flags & ~known_flags) != 0) return -1;

    const normalized_mnemonic words(mnemonic);
    if (!words) return -1;
    // The flag skips only this check; normalization must succeed either way.
    if ((flags & NOSTR_NIP06_NO_CHECK) == 0 && !mnemonic_checks(words.c_str())) return -1;

    byte_array<NOSTR_BIP39_SEED_BYTES> seed;
    wipe_guard seed_guard(seed);
    if (!mnemonic_to_seed(words.c_str(), passphrase, seed)) return -1;
    nostr_bip32_key key{};
    wipe_guard key_guard(key);
    const std::uint32_t path[] = {44 | NOSTR_BIP32_HARDENED, nip06_coin_type | NOSTR_BIP32_HARDENED,
                                  account | NOSTR_BIP32_HARDENED, 0, 0};
    byte_array<NOSTR_PUBLIC_KEY_BYTES> public_key;
    // The order matters: key holds the master key first, then bip32_path replaces it in place with
    // the derived one.
    if (!bip32_master(seed, key) || !bip32_path(key, path, key) ||
        !x_only_public_key(bytes_in<NOSTR_PRIVATE_KEY_BYTES>(key.private_key), public_key))
        return -1;
    std::memcpy(private_key32, key.private_key, NOSTR_PRIVATE_KEY_BYTES);
    std::memcpy(public_key32, public_key.data(), public_key.size());
    return 0;
}
