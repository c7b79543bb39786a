// The C key pair is a caller-owned buffer that holds the typed core's signing
// key, made in place. A mark tells a filled key pair from a wiped one.
#include "nostr/nostr_keypair.h"

#include <cstring>
#include <new>

#include "nip001/events.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {
namespace {

// Lives inside the caller's opaque bytes, so its size and alignment are bound by the C type, as
// the assertions below check.
struct keypair_layout {
    signing_key key;
    unsigned char filled; // 1 once made; a wiped key pair reads 0
};
static_assert(sizeof(keypair_layout) <= sizeof(nostr_keypair::opaque));
static_assert(alignof(keypair_layout) == 1, "the C type promises byte alignment");

// Null for a null or unfilled key pair, which is how the functions below refuse one that was wiped
// or whose creation failed.
const signing_key *key_of(const nostr_keypair *keypair) noexcept {
    if (keypair == nullptr) return nullptr;
    const auto *layout = std::launder(reinterpret_cast<const keypair_layout *>(keypair->opaque));
    return layout->filled == 1 ? &layout->key : nullptr;
}

} // namespace
} // namespace nostr::detail

extern "C" void nostr_keypair_wipe(nostr_keypair *keypair) {
    if (keypair != nullptr) nostr::detail::secure_wipe(keypair->opaque, sizeof keypair->opaque);
}

extern "C" int nostr_keypair_create(nostr_keypair *keypair, const unsigned char *private_key32) {
    using namespace nostr::detail;
    if (keypair == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // Wiping comes before the other checks, so a failed call never leaves an earlier key usable.
    // It also means private_key32 must not point into this buffer, since it is read only
    // afterwards.
    nostr_keypair_wipe(keypair);
    if (private_key32 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    if (!curve_ready()) return NOSTR_ERROR_CRYPTO_FAILED;
    // The empty braces zero the mark, so key_of refuses the pair until the key is set.
    auto *layout = new (keypair->opaque) keypair_layout{};
    if (!layout->key.set(view_of<NOSTR_PRIVATE_KEY_BYTES>(private_key32))) {
        // The object's lifetime ends before its bytes are wiped, so the destructor never runs on
        // cleared storage.
        layout->~keypair_layout();
        nostr_keypair_wipe(keypair);
        return NOSTR_ERROR_INVALID_INPUT;
    }
    layout->filled = 1;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_keypair_public_key(const nostr_keypair *keypair, unsigned char *public_key32) {
    const nostr::detail::signing_key *key = nostr::detail::key_of(keypair);
    if (key == nullptr || public_key32 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    std::memcpy(public_key32, key->public_key().data(), NOSTR_PUBLIC_KEY_BYTES);
    return NOSTR_SUCCESS;
}

// The caller owns the returned event, since release gives up the smart pointer's hold on it. Null
// means an unfilled key pair or a failure in create_event.
extern "C" cJSON *nostr_keypair_sign_event(const nostr_keypair *keypair, int kind,
                                           const char *content, const cJSON *tags,
                                           time_t timestamp) {
    const nostr::detail::signing_key *key = nostr::detail::key_of(keypair);
    if (key == nullptr) return nullptr;
    return nostr::detail::create_event(kind, content, tags, *key, timestamp).release();
}
