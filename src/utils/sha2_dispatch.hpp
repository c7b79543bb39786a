// Shared by the SHA-256 and SHA-512 code: whether a test asked for the portable
// compression (see sha256_force_portable).
#pragma once

namespace nostr::detail {

bool sha2_portable_forced() noexcept;

} // namespace nostr::detail
