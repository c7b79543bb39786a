// The shared secp256k1 context, private to the nostr_secp256k1 module.
#pragma once

#include <cstddef>

#include <secp256k1.h>

namespace nostr::detail {

// Written only by context create/destroy; read by every adapter function.
extern secp256k1_context *g_ctx;

// Creates and randomizes the shared context unless it exists; true when it
// exists afterwards. Destroying is harmless without a context.
bool context_create() noexcept;
void context_destroy() noexcept;

} // namespace nostr::detail
