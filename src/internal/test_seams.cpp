/*
 * Passes one flag to three modules' switches, so they change together.
 */
#include "internal/test_seams.hpp"

namespace nostr::detail {

void use_portable_code(bool on) noexcept {
    escape_use_portable(on);
    filter_use_portable(on);
    sha2_use_portable(on);
}

} // namespace nostr::detail
