// The class of a kind, for the kind rules and the proof-of-work checks.
#pragma once

namespace nostr::detail {

// A NOSTR_KIND_* class, or NOSTR_ERROR_INVALID_INPUT outside 0..65535.
int kind_class(long kind) noexcept;

} // namespace nostr::detail
