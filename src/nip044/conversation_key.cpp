// The conversation key: HKDF-extract with the salt "nip44-v2" over the raw x
// coordinate of the ECDH point.
#include <array>
#include <cstring>

#include "crypto/hkdf.hpp"
#include "nip044/nip044.hpp"
#include "nostr/nip044.h"
#include "nostr/nostr_common.h"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail::nip44 {

int conversation_key(key_span private_key, key_span public_key, bytes_out<32> out) noexcept {
    static constexpr unsigned char salt[] = {'n', 'i', 'p', '4', '4', '-', 'v', '2'};
    byte_array<NOSTR_SHARED_SECRET_BYTES> shared{};
    byte_array<NOSTR_HKDF_PRK_BYTES> key{};
    wipe_guard wipe_shared(shared);
    wipe_guard wipe_key(key);
    // Refuses a scalar that is zero or not below the order, and an x off the curve.
    // (and fails without a started library).
    if (!ecdh_x(private_key, public_key, shared)) return NOSTR_ERROR_INVALID_INPUT;
    // Extract fails only when it cannot allocate its work space.
    if (!hkdf_extract(salt, shared, key)) return NOSTR_ERROR_MEMORY_FAILED;
    std::memcpy(out.data(), key.data(), key.size());
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail::nip44

extern "C" int nostr_nip44_conversation_key(const unsigned char *private_key32,
                                            const unsigned char *public_key32,
                                            unsigned char *conversation_key32) {
    if (private_key32 == nullptr || public_key32 == nullptr || conversation_key32 == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    using namespace nostr::detail;
    return nip44::conversation_key(view_of<32>(private_key32), view_of<32>(public_key32),
                                   buffer_of<32>(conversation_key32));
}
