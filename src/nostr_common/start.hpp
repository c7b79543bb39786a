// The one start-up path behind nostr_init and its older names.
#pragma once

namespace nostr::detail {

// Makes the shared curve context, then runs every secret-handling path once
// on public inputs (see start.cpp). NOSTR_SUCCESS, NOSTR_ERROR_CRYPTO_FAILED
// or NOSTR_ERROR_MEMORY_FAILED; on failure nothing is left started.
int library_start() noexcept;

} // namespace nostr::detail
