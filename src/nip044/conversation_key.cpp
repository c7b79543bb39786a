// The conversation key: HKDF-extract with the salt "nip44-v2" over the raw x
// coordinate of the ECDH point.
#include <array>
#include <cstring>

#include "internal/wipe.hpp"
#include "nip044/nip044.hpp"
#include "nostr/nip044.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_utils.h"

namespace nostr::detail::nip44 {

int conversation_key(key_span private_key, key_span public_key,
                     std::span<unsigned char, 32> out) noexcept {
    static constexpr unsigned char salt[] = {'n', 'i', 'p', '4', '4', '-', 'v', '2'};
    std::array<unsigned char, 32> shared{};
    std::array<unsigned char, 32> key{};
    wipe_guard wipe_shared(shared);
    wipe_guard wipe_key(key);
    // Refuses a scalar that is zero or not below the order, and an x off the curve.
    if (ecdh_shared_secret(private_key.data(), public_key.data(), shared.data()) != 0)
        return NOSTR_ERROR_INVALID_INPUT;
    // Extract fails only when it cannot allocate its work space.
    if (nostr_hkdf_extract(salt, sizeof salt, shared.data(), shared.size(), key.data()) != 0)
        return NOSTR_ERROR_MEMORY_FAILED;
    std::memcpy(out.data(), key.data(), key.size());
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip44

extern "C" int nostr_nip44_conversation_key(const unsigned char *private_key32,
                                            const unsigned char *public_key32,
                                            unsigned char *conversation_key32) {
    if (private_key32 == nullptr || public_key32 == nullptr || conversation_key32 == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::nip44::conversation_key(
        nostr::detail::nip44::key_span{private_key32, 32},
        nostr::detail::nip44::key_span{public_key32, 32},
        std::span<unsigned char, 32>{conversation_key32, 32});
}
