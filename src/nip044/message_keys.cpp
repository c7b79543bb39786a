// Per-message keys: HKDF-expand of the conversation key with the nonce as info.
#include <array>
#include <cstring>

#include "crypto/hkdf.hpp"
#include "nip044/nip044.hpp"
#include "nostr/nostr_common.h"

namespace nostr::detail::nip44 {

int derive_message_keys(key_span conversation_key, bytes_in<nonce_size> nonce,
                        message_keys &keys) noexcept {
    std::array<unsigned char, 76> okm{};
    wipe_guard wipe_okm(okm);
    static_assert(sizeof okm ==
                  sizeof keys.chacha_key + sizeof keys.chacha_nonce + sizeof keys.hmac_key);
    // With these lengths expand fails only when it cannot allocate.
    if (!hkdf_expand(conversation_key, nonce, okm)) return NOSTR_ERROR_MEMORY_FAILED;
    std::memcpy(keys.chacha_key.data(), okm.data(), 32);
    std::memcpy(keys.chacha_nonce.data(), okm.data() + 32, 12);
    std::memcpy(keys.hmac_key.data(), okm.data() + 44, 32);
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip44
