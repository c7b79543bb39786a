/*
 * Owns the one libsecp256k1 context that the curve functions share, from creation to release. The
 * C create function goes through library_start, which calls context_create and then exercises the
 * paths that need the context. No lock guards g_ctx or the random source here, so creating,
 * destroying and swapping the source must not overlap with other use.
 */
#include "nostr_secp256k1/context.hpp"

#include "internal/test_seams.hpp"
#include "internal/types.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_secp256k1.h"
#include "nostr_common/start.hpp"
#include "nostr_secp256k1/key_generate.hpp"

namespace nostr::detail {

secp256k1_context *g_ctx = nullptr;

namespace {
random_source g_random_source = nullptr;
// SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY.
constexpr unsigned int context_flags = 0x301;
static_assert(context_flags == (SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY));
} // namespace

random_source set_random_source(random_source source) noexcept {
    random_source previous = g_random_source;
    g_random_source = source;
    return previous;
}

} // namespace nostr::detail

using nostr::detail::g_ctx;

extern "C" int nostr_secp256k1_get_random_bytes(unsigned char *buf, size_t len) {
    if (buf == nullptr || len == 0) return 0;
    return nostr::detail::os_random({buf, len}) ? 1 : 0;
}

namespace nostr::detail {

bool context_create() noexcept {
    // A repeated call keeps the existing context and draws no new seed.
    if (g_ctx != nullptr) return true;
    g_ctx = secp256k1_context_create(context_flags);
    if (g_ctx == nullptr) return false;

    byte_array<32> seed{};
    wipe_guard seed_wipe(seed);
    auto source = g_random_source != nullptr ? g_random_source : nostr_secp256k1_get_random_bytes;
    // Only a return of exactly 1 counts as a filled seed.
    if (source(seed.data(), seed.size()) == 1 &&
        secp256k1_context_randomize(g_ctx, seed.data()) == 1)
        return true;
    // A context that was made but not randomized is never left behind.
    secp256k1_context_destroy(g_ctx);
    // Null again, so that a later call makes a new context instead of returning true above.
    g_ctx = nullptr;
    return false;
}

void context_destroy() noexcept {
    if (g_ctx == nullptr) return;
    secp256k1_context_destroy(g_ctx);
    g_ctx = nullptr;
}

} // namespace nostr::detail

extern "C" int nostr_secp256k1_context_create(void) {
    return nostr::detail::library_start() == NOSTR_SUCCESS ? 1 : 0;
}

extern "C" void nostr_secp256k1_context_destroy(void) {
    nostr::detail::context_destroy();
}
