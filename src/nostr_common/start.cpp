#include "nostr_common/start.hpp"

#include <array>
#include <cstring>
#include <new>

#include <simdjson.h>

#include "crypto/bip39.hpp"
#include "crypto/evp_cipher.hpp"
#include "crypto/nfkd.hpp"
#include "internal/heap.hpp"
#include "internal/types.hpp"
#include "nip044/nip044.hpp"
#include "nostr/nostr_common.h"
#include "nostr_secp256k1/context.hpp"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {
namespace {

// Shared libraries linked without BIND_NOW (Debian's libsecp256k1 among them)
// resolve each import on its first call, and the resolver saves the vector
// registers on the stack: whatever key bytes they hold at that moment stay in
// a frame that no wipe reaches. Running each secret path once here, on inputs
// that are public, binds those imports before any real secret passes through.
// A path that gains a new library call belongs in this list.
bool bind_curve_imports() noexcept {
    byte_array<32> key{};
    key.fill(0x11);
    byte_array<32> tweak{};
    tweak[31] = 1;
    byte_array<32> hash{};
    byte_array<NOSTR_PUBLIC_KEY_BYTES> public_key{};
    byte_array<NOSTR_SIGNATURE_BYTES> signature{};
    byte_array<NOSTR_SHARED_SECRET_BYTES> shared{};
    signing_key signer;
    return private_key_valid(key) && x_only_public_key(key, public_key) && signer.set(key) &&
           signer.sign(hash, signature) &&
           schnorr_verify(public_key, hash, signature) == verify_result::ok &&
           ecdh_x(key, public_key, shared) && private_key_tweak_add(key, tweak);
}

int bind_cipher_imports() noexcept {
    byte_array<32> key{};
    key.fill(0x22);
    byte_array<32> peer{};
    byte_array<32> conversation{};
    if (!x_only_public_key(key, peer)) return NOSTR_ERROR_CRYPTO_FAILED;
    if (int rc = nip44::conversation_key(key, peer, conversation); rc != NOSTR_SUCCESS) return rc;
    byte_array<nip44::nonce_size> nonce{};
    const unsigned char message[] = {'n', 'o', 's', 't', 'r'};
    heap_ptr<char> payload;
    heap_ptr<unsigned char> plaintext;
    std::size_t plaintext_len = 0;
    if (int rc = nip44::encrypt(conversation, nonce, message, payload); rc != NOSTR_SUCCESS)
        return rc;
    if (int rc = nip44::decrypt(conversation, payload.get(), plaintext, plaintext_len);
        rc != NOSTR_SUCCESS)
        return rc;

    byte_array<16> iv{};
    std::array<unsigned char, 16> block{};
    std::array<unsigned char, 16> back{};
    return aes256_cbc_encrypt(key, iv, {message, sizeof message}, block) &&
                   aes256_cbc_decrypt_blocks(key, iv, block, back)
               ? NOSTR_SUCCESS
               : NOSTR_ERROR_CRYPTO_FAILED;
}

// False only when memory runs out: the text is a valid mnemonic.
bool bind_text_imports() noexcept {
    // The mnemonic paths, which normalize through libunistring.
    const byte_array<16> entropy{};
    char sentence[NOSTR_BIP39_MNEMONIC_SIZE];
    return mnemonic_from_entropy(entropy, sentence) && is_mnemonic(sentence) &&
           mnemonic_checks(sentence) && nfkd_text(sentence);
}

// simdjson picks its implementation for this CPU on first use, and may
// allocate doing so. Done here, where a failure is a result code, and not on
// the first validating thread, where it would end the process.
bool choose_json_implementation() noexcept {
    try {
        return simdjson::get_active_implementation() != nullptr && simdjson::validate_utf8("{}", 2);
    } catch (...) {
        return false;
    }
}

} // namespace

int library_start() noexcept {
    if (!choose_json_implementation()) return NOSTR_ERROR_MEMORY_FAILED;
    if (!context_create()) return NOSTR_ERROR_CRYPTO_FAILED;
    int rc = bind_curve_imports() ? bind_cipher_imports() : NOSTR_ERROR_CRYPTO_FAILED;
    if (rc == NOSTR_SUCCESS && !bind_text_imports()) rc = NOSTR_ERROR_MEMORY_FAILED;
    if (rc != NOSTR_SUCCESS) context_destroy();
    return rc;
}

} // namespace nostr::detail
