// Shared by the SHA-256 and SHA-512 code: which compression a test asked for
// (see sha2_force_path in internal/test_seams.hpp).
#pragma once

#include "crypto/sha2_internal.hpp"
#include "internal/test_seams.hpp"

namespace nostr::detail {

sha2_path sha2_forced_path() noexcept;

} // namespace nostr::detail
